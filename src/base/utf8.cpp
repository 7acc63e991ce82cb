/*
 * Checks and writes UTF-8 by hand. es_utf8 reads the sequence length from each lead byte, folds in
 * six bits per continuation byte, and only then judges the decoded value. anadir_utf8 is the
 * reverse and picks one to four bytes by the size of the value.
 */
#include "base/utf8.h"

namespace vurmo {

bool es_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t largo;
    std::uint32_t minimo;
    std::uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      largo = 2, minimo = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      largo = 3, minimo = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      largo = 4, minimo = 0x10000, cp = b & 0x07;
    } else {
      // Bytes 0x80 to 0xBF can only follow a lead byte, and 0xF8 to 0xFF are never leads, so
      // either one here ends the check.
      return false;
    }
    if (n - i < largo) return false;
    for (std::size_t k = 1; k < largo; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // For example, C0 80 decodes to 0, which is below minimo 0x80, so it is overlong. ED A0 80
    // gives 0xD800, a surrogate. F4 90 80 80 gives 0x110000.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += largo;
  }
  return true;
}

void anadir_utf8(std::string& d, std::uint32_t cp) {
  // For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) is 0xC3, and 0x80|(0xE9&0x3F) is
  // 0xA9.
  if (cp < 0x80) {
    d += static_cast<char>(cp);
  } else if (cp < 0x800) {
    d += static_cast<char>(0xC0 | (cp >> 6));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    d += static_cast<char>(0xE0 | (cp >> 12));
    d += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    d += static_cast<char>(0xF0 | (cp >> 18));
    d += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    d += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vurmo
