// Desktop notifications through libnotify and the desktop's notification
// service, behind the handle's `Notificador` (app/facilidades.h).
#pragma once

#include <string>

#include "app/facilidades.h"

namespace vurmo {

// The desktop's notifier, sending as `nombre_aplicacion`. Returns at once and
// may be called from any thread: one worker thread hands the notifications to
// the service in the order they came, so a slow or absent service never holds
// the caller (the window's event loop among them). No icon, sound, action or
// time-out of the program's own is set.
Notificador notificador_del_escritorio(std::string nombre_aplicacion);

}  // namespace vurmo
