// Small text helpers shared by the installer: UTF-8 decoding and ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vurmo {

// Decodes the code point that starts at texto[i] and moves i past it. On an
// ill-formed sequence it returns nothing and moves i past the longest prefix
// that could have begun a valid sequence (at least one byte), as the Unicode
// recommended practice for U+FFFD substitution does.
std::optional<char32_t> decodificar_utf8(std::string_view texto, size_t& i);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_con_reemplazo(std::string_view texto);

// A-Z become a-z; every other byte is kept, so UTF-8 stays intact.
std::string minusculas_ascii(std::string_view texto);

}  // namespace vurmo
