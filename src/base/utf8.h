// Strict UTF-8 checks shared by every reader of downloaded or stored text.
#pragma once

#include <string_view>

namespace vurmo {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate
// code points (U+D800..U+DFFF), nothing above U+10FFFF and no truncated
// sequence. The empty string is valid; a byte-order mark is just a character.
bool es_utf8(std::string_view bytes);

}  // namespace vurmo
