// Text helpers: UTF-8 validity, lossy decoding, Unicode white space, splitting,
// hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurmo {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool es_utf8(std::string_view bytes);

// Decodes the code point that starts at byte `i` and moves `i` past it. On an
// ill-formed sequence returns nothing and moves `i` past that maximal
// ill-formed subpart.
std::optional<char32_t> decodificar_utf8(std::string_view texto, std::size_t& i);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD
// (one replacement per maximal ill-formed subpart).
std::string utf8_con_reemplazo(std::string_view bytes);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, not a surrogate).
void anadir_utf8(std::string& destino, std::uint32_t cp);

// Only A-Z changed to a-z; every other byte kept.
std::string minusculas_ascii(std::string_view texto);

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for anything else,
// a byte above 0x7F passed as a negative char included.
constexpr int valor_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for the code points of Unicode's White_Space property. U+FEFF (the
// byte-order mark) is not white space.
bool es_blanco_unicode(char32_t c);

// The text without Unicode white space at either end.
std::string_view recortar(std::string_view texto);
// The text without Unicode white space at its start.
std::string_view recortar_inicio(std::string_view texto);

// The pieces between every occurrence of `separador`, empty ones included
// ("a,,b" gives three pieces; "" gives one empty piece).
std::vector<std::string_view> dividir(std::string_view texto, char separador);

// The non-empty pieces of the text between runs of Unicode white space.
std::vector<std::string_view> dividir_en_blancos(std::string_view texto);

}  // namespace vurmo
