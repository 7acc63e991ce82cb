#include "base/utf8.h"

namespace vurmo {

bool es_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte carries the overlong, surrogate and
    // upper-limit rules (Unicode's table of well-formed byte sequences).
    std::size_t largo;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      largo = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      largo = 3;
      if (b0 == 0xE0) min2 = 0xA0;  // overlong below U+0800
      if (b0 == 0xED) max2 = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      largo = 4;
      if (b0 == 0xF0) min2 = 0x90;  // overlong below U+10000
      if (b0 == 0xF4) max2 = 0x8F;  // above U+10FFFF
    } else {
      return false;  // continuation byte, C0/C1 overlongs, F5..FF
    }
    if (n - i < largo) return false;
    const unsigned char b1 = byte(i + 1);
    if (b1 < min2 || b1 > max2) return false;
    for (std::size_t k = 2; k < largo; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    i += largo;
  }
  return true;
}

}  // namespace vurmo
