// What the application handle holds of the desktop shell's facilities: start
// at login and notifications as plain functions, the self-updater by name
// only; and the running program's file, which start at login, the restart and
// the self-updater all name. The facilities themselves live in integracion/
// and actualizacion/; the handle, the hooks and the commands need no more
// than this.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// The start-at-login facility: whether its entry exists, making it (an
// existing one keeps what the user made of it and only starts this program
// from where it is now) and removing it. Each operation may fail.
struct Autoinicio {
  std::function<Resultado<bool>()> activo;
  std::function<Resultado<void>()> activar;
  std::function<Resultado<void>()> desactivar;
  // Whether the existing entry starts this program, and only while it is
  // there (its Exec names this program's file anywhere in the line, and its
  // TryExec names it). Empty: the facility cannot tell, and an existing entry
  // counts as right.
  std::function<Resultado<bool>()> apunta_al_programa = nullptr;
};

// Brings the entry in line with `iniciar_con_sesion`: asks whether it is
// enabled and enables or disables it when the answer differs. When the
// question fails, enables it for true and leaves everything as it is for
// false. An enabled entry that should stay enabled but starts another
// program (the program moved) or lacks TryExec (written by an earlier
// release) is enabled again, which for an existing entry changes only where
// it starts the program from. Every failure is ignored.
void sincronizar_autoinicio(const Autoinicio& autoinicio, bool iniciar_con_sesion);

// Shows a notification with exactly this title and body. Best effort: every
// failure is swallowed.
using Notificador = std::function<void(const std::string& titulo, const std::string& cuerpo)>;

// The self-updater (actualizacion/actualizador.h).
struct Actualizador;

// Whether APPIMAGE names this program's own file. The AppImage runtime passes
// APPIMAGE and APPDIR (where it mounted the image) on to every program it
// starts, and those to theirs, so APPIMAGE alone may name another program's
// image. It counts only when the running executable `ejecutable` lies inside
// APPDIR: both absolute, compared path element by element (a trailing slash
// in APPDIR is no element; "/tmp/.mount_ab" does not hold
// "/tmp/.mount_abc/..."), the root never counting as a mount. The caller
// passes APPDIR and the executable with their links resolved.
std::optional<std::filesystem::path> appimage_propio(std::optional<std::string_view> appimage,
                                                     std::optional<std::string_view> appdir,
                                                     const std::filesystem::path& ejecutable);

// The running program's AppImage file: appimage_propio of the environment's
// APPIMAGE and APPDIR (its links resolved) and /proc/self/exe; none when the
// program does not run from inside an AppImage.
std::optional<std::filesystem::path> appimage_en_ejecucion();

// The file a new start must run: the AppImage when there is one (the
// executable inside it lives only while it is mounted), else this
// executable.
Resultado<std::filesystem::path> programa_en_ejecucion();

}  // namespace vurmo
