// What the apply phase's rename hook and the undo's step hook do in this
// test program.
#pragma once

#include <filesystem>

#include "base/resultado.h"

namespace vurmo::prueba {

using GanchoRenombre = Resultado<void> (*)(const std::filesystem::path& origen,
                                           const std::filesystem::path& destino);
// Null: every rename goes ahead.
extern GanchoRenombre gancho_renombre;

using GanchoDeshacer = Resultado<void> (*)(const std::filesystem::path& ruta);
// Null: every step of an undo goes ahead.
extern GanchoDeshacer gancho_deshacer;

}  // namespace vurmo::prueba
