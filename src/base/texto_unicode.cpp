/*
 * Every reader here walks UTF-8 through one decoder. It checks each sequence against the
 * well-formed byte ranges and reports how many bytes it consumed, whether the sequence was valid
 * or not. Validation, lossy repair, trimming and white-space splitting all step by that count. As
 * a result, one ill-formed run counts as a single non-blank unit. anadir_utf8 encodes in the other
 * direction.
 */
#include "base/texto_unicode.h"

#include <cstdint>

namespace vurmo {

namespace {

struct Decodificado {
  char32_t punto = 0;
  std::size_t largo = 1;  // bytes consumed
  bool valido = false;    // when false, `largo` bytes form one ill-formed subpart
};

// Decodes the code point that starts at `i`, following the well-formed byte
// sequences of the Unicode standard (table 3-7).
Decodificado decodificar(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t total;
  std::uint8_t min2 = 0x80, max2 = 0xBF;
  char32_t punto;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    total = 2;
    punto = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    total = 3;
    punto = b0 & 0x0F;
    // E0 needs a second byte of at least A0, which excludes overlong forms. ED caps the second
    // byte at 9F, which rejects the surrogates D800-DFFF.
    if (b0 == 0xE0) min2 = 0xA0;
    if (b0 == 0xED) max2 = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    total = 4;
    punto = b0 & 0x07;
    // F0 needs at least 90 to exclude overlong forms, and F4 allows at most 8F to stay below
    // U+110000.
    if (b0 == 0xF0) min2 = 0x90;
    if (b0 == 0xF4) max2 = 0x8F;
  } else {
    // This branch takes continuation bytes 80-BF, C0 and C1, and F5-FF. Each counts as a one-byte
    // ill-formed subpart.
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < total; ++k) {
    // When the text ends mid-sequence, the lead byte and the continuations seen so far form the
    // subpart.
    if (i + k >= s.size()) return {0, k, false};
    const std::uint8_t bk = b(i + k);
    const std::uint8_t lo = k == 1 ? min2 : 0x80;
    const std::uint8_t hi = k == 1 ? max2 : 0xBF;
    // The offending byte is not consumed, so it starts the next decode. For example, E2 82 41
    // gives largo 2, and the 41 then decodes as 'A'.
    if (bk < lo || bk > hi) return {0, k, false};
    // Six payload bits are added per continuation byte. For example, C3 A9 gives 0x03, then
    // (0x03<<6)|0x29 = 0xE9.
    punto = (punto << 6) | (bk & 0x3F);
  }
  return {punto, total, true};
}

}  // namespace

// i must be below texto.size(), because decodificar reads the byte at i before any check.
std::optional<char32_t> decodificar_utf8(std::string_view texto, std::size_t& i) {
  const Decodificado d = decodificar(texto, i);
  i += d.largo;
  if (!d.valido) return std::nullopt;
  return d.punto;
}

std::string minusculas_ascii(std::string_view texto) {
  std::string out(texto);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool es_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decodificado d = decodificar(bytes, i);
    if (!d.valido) return false;
    i += d.largo;
  }
  return true;
}

std::string utf8_con_reemplazo(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decodificado d = decodificar(bytes, i);
    if (d.valido)
      r.append(bytes.substr(i, d.largo));
    else
      r.append("\xEF\xBF\xBD");
    // Stepping by largo after a replacement emits one U+FFFD per maximal subpart.
    i += d.largo;
  }
  return r;
}

bool es_blanco_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool blanco_en(std::string_view s, std::size_t i, std::size_t& largo) {
  const Decodificado d = decodificar(s, i);
  largo = d.largo;
  return d.valido && es_blanco_unicode(d.punto);
}

}  // namespace

std::string_view recortar_inicio(std::string_view texto) {
  std::size_t i = 0, largo = 0;
  while (i < texto.size() && blanco_en(texto, i, largo)) i += largo;
  return texto.substr(i);
}

std::string_view recortar(std::string_view texto) {
  texto = recortar_inicio(texto);
  std::size_t fin = 0, largo = 0;
  for (std::size_t i = 0; i < texto.size(); i += largo) {
    // fin tracks the end of the last non-blank unit, so trailing blanks are dropped. All-blank
    // text leaves fin at 0 and gives an empty view.
    if (!blanco_en(texto, i, largo)) fin = i + largo;
  }
  return texto.substr(0, fin);
}

// The pieces are views into texto and stay valid only while it does.
std::vector<std::string_view> dividir(std::string_view texto, char separador) {
  std::vector<std::string_view> piezas;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = texto.find(separador, inicio);
    if (fin == std::string_view::npos) {
      piezas.push_back(texto.substr(inicio));
      return piezas;
    }
    piezas.push_back(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
}

std::vector<std::string_view> dividir_en_blancos(std::string_view texto) {
  std::vector<std::string_view> piezas;
  std::size_t inicio = 0, largo = 0;
  bool en_pieza = false;
  for (std::size_t i = 0; i < texto.size(); i += largo) {
    const bool blanco = blanco_en(texto, i, largo);
    // A piece ends at the first blank after it. A run of blanks adds nothing, so no piece is ever
    // empty.
    if (blanco && en_pieza) {
      piezas.push_back(texto.substr(inicio, i - inicio));
      en_pieza = false;
    } else if (!blanco && !en_pieza) {
      inicio = i;
      en_pieza = true;
    }
  }
  if (en_pieza) piezas.push_back(texto.substr(inicio));
  return piezas;
}

// The ranges below 0x80, 0x800 and 0x10000 pick 1, 2 or 3 bytes, and anything else takes 4. For
// example, 0xE9 becomes C3 A9.
void anadir_utf8(std::string& d, std::uint32_t cp) {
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
