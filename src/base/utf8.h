// Strict UTF-8 validation.
#pragma once

#include <string_view>

namespace vurmo {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no stray or missing continuation
// bytes. The empty text is UTF-8.
bool es_utf8(std::string_view bytes);

}  // namespace vurmo
