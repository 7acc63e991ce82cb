#include "base/utf8.h"

namespace vurmo {

bool es_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* fin = p + bytes.size();
  while (p < fin) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte: that is
    // where overlong forms, surrogates and code points past U+10FFFF are cut.
    int seguidos;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      seguidos = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      seguidos = 2;
      if (b == 0xE0) min2 = 0xA0;
      if (b == 0xED) max2 = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      seguidos = 3;
      if (b == 0xF0) min2 = 0x90;
      if (b == 0xF4) max2 = 0x8F;
    } else {
      return false;  // 0x80..0xC1 cannot start a character, 0xF5..0xFF never appear
    }
    if (fin - p <= seguidos) return false;
    if (p[1] < min2 || p[1] > max2) return false;
    for (int i = 2; i <= seguidos; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += seguidos + 1;
  }
  return true;
}

}  // namespace vurmo
