// Reading whole files.
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.h"

namespace vurmo {

// The file's bytes. Fails with Archivos carrying the system error (missing
// file, no permission, a folder, a read error). With `seguir_enlace` false, a
// symbolic link at `archivo` itself fails (ELOOP) instead of being followed.
Resultado<std::string> leer_archivo_completo(const std::filesystem::path& archivo, bool seguir_enlace = true);

// True when the entry can be looked at, links followed (a dangling link, a
// missing entry or one behind an unreadable folder is not there).
bool existe(const std::filesystem::path& ruta);

}  // namespace vurmo
