// Reading one file out of a gzip-compressed tar archive, in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// The bytes of the first regular file in the gzip-compressed tar archive
// `gz` whose name has the extension `extension` (".AppImage", compared
// exactly); none when no entry has it. Long names in the GNU and the POSIX
// (pax) forms count. Fails with Mensaje when the compression or the archive
// is damaged before such an entry is found.
Resultado<std::optional<std::string>> archivo_de_tar_gz(std::string_view gz, std::string_view extension);

}  // namespace vurmo
