// UTF-8 checks shared by the readers of downloaded and local text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vurmo {

// True when `s` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence.
bool es_utf8(std::string_view s);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, not a surrogate).
void anadir_utf8(std::string& destino, std::uint32_t cp);

}  // namespace vurmo
