/*
 * Decodes UTF-8 one code point at a time under the strict well-formedness rules, and builds on
 * that decoder a repairing copy that swaps each ill-formed run for U+FFFD; a separate helper
 * lowercases ASCII letters only.
 */
#include "instalador/texto.h"

namespace vurmo {

std::optional<char32_t> decodificar_utf8(std::string_view texto, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(texto[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t largo;
  char32_t cp;
  // The bounds of the second byte narrow for some lead bytes: they rule out
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char min2 = 0x80, max2 = 0xBF;
  // Continuation bytes 80-BF, the lead bytes C0 and C1, and F5-FF all reach the last branch and
  // are refused after consuming one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) min2 = 0xA0;
    if (b0 == 0xED) max2 = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) min2 = 0x90;
    if (b0 == 0xF4) max2 = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  size_t k = i + 1;
  for (size_t n = 1; n < largo; ++n, ++k) {
    const unsigned char lo = n == 1 ? min2 : 0x80;
    const unsigned char hi = n == 1 ? max2 : 0xBF;
    if (k >= texto.size() || byte(k) < lo || byte(k) > hi) {
      // i stops at the first bad byte, not past it, so that byte is read again as a possible lead:
      // E2 41 consumes only E2, then 41 decodes as 'A'.
      i = k;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  return cp;
}

std::string utf8_con_reemplazo(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  size_t i = 0;
  while (i < texto.size()) {
    const size_t inicio = i;
    if (decodificar_utf8(texto, i))
      out.append(texto.substr(inicio, i - inicio));
    else
      out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string minusculas_ascii(std::string_view texto) {
  std::string out(texto);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vurmo
