// What the minisign fuzz target and the program that makes its seeds share.
#pragma once

#include <string_view>

namespace vurmo::fuzz {

// The file every seed's signature signs.
inline constexpr std::string_view kArchivoFirmado = "{\"formato\": 1, \"perfiles\": []}\n";

}  // namespace vurmo::fuzz
