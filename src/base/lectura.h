// Reading whole files.
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.h"

namespace vurmo {

// The file's bytes. Fails with Archivos carrying the system error (missing
// file, no permission, a folder, a read error).
Resultado<std::string> leer_archivo_completo(const std::filesystem::path& archivo);

}  // namespace vurmo
