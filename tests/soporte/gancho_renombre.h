// What the apply phase's rename hook does in this test program.
#pragma once

#include <filesystem>

#include "base/resultado.h"

namespace vurmo::prueba {

using GanchoRenombre = Resultado<void> (*)(const std::filesystem::path& origen,
                                           const std::filesystem::path& destino);
// Null: every rename goes ahead.
extern GanchoRenombre gancho_renombre;

}  // namespace vurmo::prueba
