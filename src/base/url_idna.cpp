#include "base/url_idna.h"

#include <idn2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vurmo::url_interno {
namespace {

using Texto32 = std::u32string;

bool es_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool es_ascii(const Texto32& s) {
  for (char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool empieza_xn(std::string_view etiqueta) {
  return etiqueta.size() >= 4 && minuscula(etiqueta[0]) == 'x' && minuscula(etiqueta[1]) == 'n' &&
         etiqueta[2] == '-' && etiqueta[3] == '-';
}

// The input is valid UTF-8: the URL parser repaired it before.
Texto32 a_utf32(std::string_view s) {
  Texto32 r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    r.push_back(cp);
    i += n + 1;
  }
  return r;
}

void agregar_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string a_utf8(const Texto32& s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) agregar_utf8(r, c);
  return r;
}

// ---- Punycode (RFC 3492) ----

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kSesgoInicial = 72,
                        kNInicial = 128;
constexpr std::uint32_t kMaximo = 0xFFFFFFFFu;

std::uint32_t adaptar(std::uint32_t delta, std::uint32_t puntos, bool primera) {
  delta = primera ? delta / kDamp : delta / 2;
  delta += delta / puntos;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint32_t umbral(std::uint32_t k, std::uint32_t sesgo) {
  if (k <= sesgo) return kTmin;
  if (k >= sesgo + kTmax) return kTmax;
  return k - sesgo;
}

char digito_puny(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::string> punycode_codificar(const Texto32& entrada) {
  std::string salida;
  for (char32_t c : entrada)
    if (c < 0x80) salida += static_cast<char>(c);
  const std::uint32_t basicos = static_cast<std::uint32_t>(salida.size());
  std::uint32_t h = basicos;
  if (basicos > 0) salida += '-';
  std::uint32_t n = kNInicial, delta = 0, sesgo = kSesgoInicial;
  while (h < entrada.size()) {
    std::uint32_t m = kMaximo;
    for (char32_t c : entrada)
      if (c >= n && c < m) m = c;
    if (m - n > (kMaximo - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : entrada) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          std::uint32_t t = umbral(k, sesgo);
          if (q < t) break;
          salida += digito_puny(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        salida += digito_puny(q);
        sesgo = adaptar(delta, h + 1, h == basicos);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return salida;
}

std::optional<Texto32> punycode_decodificar(std::string_view entrada) {
  Texto32 salida;
  std::size_t b = entrada.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) salida.push_back(static_cast<unsigned char>(entrada[j]));
  std::uint32_t n = kNInicial, i = 0, sesgo = kSesgoInicial;
  for (std::size_t pos = b > 0 ? b + 1 : 0; pos < entrada.size();) {
    const std::uint32_t i_anterior = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= entrada.size()) return std::nullopt;
      char c = minuscula(entrada[pos++]);
      std::uint32_t d;
      if (c >= 'a' && c <= 'z') d = static_cast<std::uint32_t>(c - 'a');
      else if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0') + 26;
      else return std::nullopt;
      if (d > (kMaximo - i) / w) return std::nullopt;
      i += d * w;
      std::uint32_t t = umbral(k, sesgo);
      if (d < t) break;
      if (w > kMaximo / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto largo = static_cast<std::uint32_t>(salida.size() + 1);
    sesgo = adaptar(i - i_anterior, largo, i_anterior == 0);
    if (i / largo > kMaximo - n) return std::nullopt;
    n += i / largo;
    i %= largo;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
    salida.insert(salida.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return salida;
}

// ---- libidn2 ----
//
// libidn2 offers two lookups, and neither is the processing a URL needs:
//  - non-transitional: UTS #46 mapping, then the IDNA2008 checks, which refuse
//    what UTS #46 keeps valid (symbols such as U+2603), and the hyphen and DNS
//    length checks, which a URL does not apply;
//  - transitional: UTS #46 mapping and validity only, but it maps the four
//    deviation characters away (ß to "ss") and checks neither joiners nor bidi.
// So the mapping comes from the transitional lookup with the deviation
// characters and hyphens hidden from it, and the joiner and bidi rules from
// the non-transitional lookup on the mapped label, with the characters that
// only IDNA2008 refuses replaced by a stand-in of the same behaviour.

int lookup(const Texto32& texto, int modo, std::string& salida) {
  uint8_t* r = nullptr;
  const std::string utf8 = a_utf8(texto);
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), &r, IDN2_NFC_INPUT | modo);
  if (rc == IDN2_OK) {
    salida.assign(reinterpret_cast<const char*>(r));
    idn2_free(r);
  }
  return rc;
}

bool por_longitud(int rc) {
  return rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

bool es_punto(char32_t c) { return c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61'; }

bool es_guion(char32_t c) { return c == U'-' || c == U'\uFE63' || c == U'\uFF0D'; }  // the last two map to '-'

bool es_desviacion(char32_t c) { return c == U'\u00DF' || c == U'\u03C2' || c == U'\u200C' || c == U'\u200D'; }

// libidn2's ASCII output back to Unicode: its A-labels decoded.
std::optional<Texto32> desde_ascii(std::string_view ascii) {
  Texto32 r;
  std::size_t ini = 0;
  while (true) {
    std::size_t fin = ascii.find('.', ini);
    std::string_view parte = ascii.substr(ini, fin == std::string_view::npos ? fin : fin - ini);
    if (empieza_xn(parte)) {
      auto u = punycode_decodificar(parte.substr(4));
      if (!u) return std::nullopt;
      r += *u;
    } else {
      for (char c : parte) r.push_back(static_cast<unsigned char>(minuscula(c)));
    }
    if (fin == std::string_view::npos) return r;
    r.push_back(U'.');
    ini = fin + 1;
  }
}

// A modifier letter that is valid everywhere, bidi class ON, non-joining and
// never composed: it stands in for what would trip IDNA2008-only checks.
constexpr char32_t kNeutro = U'\u02B9';

// Mapping through the transitional lookup, which sees no hyphen or deviation
// character here: they are hidden already.
std::optional<Texto32> mapear_oculta(const Texto32& etiqueta);

// Whether a label can be cut before position i (i > 0) and each half mapped on
// its own with the same outcome: the code point there is valid alone (so no
// combining mark) and does not compose under NFC with the one before it.
bool corte_seguro(const Texto32& etiqueta, std::size_t i) {
  const char32_t c = etiqueta[i];
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return true;
  auto sola = mapear_oculta(Texto32{c});
  if (!sola) return false;
  // kNeutro in front keeps a combining mark before the cut from being leading.
  auto antes = mapear_oculta(Texto32{kNeutro, etiqueta[i - 1]});
  auto juntas = mapear_oculta(Texto32{kNeutro, etiqueta[i - 1], c});
  return antes && juntas && *juntas == *antes + *sola;
}

std::optional<Texto32> mapear_oculta(const Texto32& etiqueta) {
  std::string ascii;
  const int rc = lookup(etiqueta, IDN2_TRANSITIONAL, ascii);
  if (rc == IDN2_OK) return desde_ascii(ascii);
  if (!por_longitud(rc) || etiqueta.size() < 2) return std::nullopt;
  // Valid, but too long for libidn2's DNS limits to give it back: map it in
  // two pieces, cut at the safe point nearest the middle.
  const std::size_t medio = etiqueta.size() / 2;
  for (std::size_t d = 0; d < medio; ++d) {
    for (std::size_t corte : {medio + d, medio - d}) {
      if (corte == 0 || corte >= etiqueta.size() || !corte_seguro(etiqueta, corte)) continue;
      auto izquierda = mapear_oculta(etiqueta.substr(0, corte));
      auto derecha = izquierda ? mapear_oculta(etiqueta.substr(corte)) : std::nullopt;
      if (!derecha) return std::nullopt;
      return *izquierda + *derecha;
    }
  }
  return std::nullopt;
}

// UTS #46 mapping, normalization and validity of one label, without the hyphen
// checks: the mapped label, which may hold dots where a code point mapped to one.
std::optional<Texto32> mapear(const Texto32& etiqueta) {
  // Each hidden character gets its own stand-in: a CJK ideograph, valid and
  // never composed. A stand-in must not also come out of mapping another code
  // point (compatibility ideographs map to such ideographs): then another set.
  for (char32_t libre = U'\u4E00'; libre < U'\u9F00'; libre += 0x80) {
    Texto32 original, sustituto;
    Texto32 oculta = etiqueta;
    std::size_t ocultos = 0;
    for (char32_t& c : oculta) {
      if (!es_guion(c) && !es_desviacion(c)) continue;
      const char32_t clave = es_guion(c) ? U'-' : c;
      std::size_t i = original.find(clave);
      if (i == Texto32::npos) {
        while (etiqueta.find(libre) != Texto32::npos) ++libre;
        original.push_back(clave);
        sustituto.push_back(libre++);
        i = original.size() - 1;
      }
      c = sustituto[i];
      ++ocultos;
    }
    auto r = mapear_oculta(oculta);
    if (!r) return std::nullopt;
    std::size_t vistos = 0;
    for (char32_t& c : *r) {
      const std::size_t i = sustituto.find(c);
      if (i == Texto32::npos) continue;
      c = original[i];
      ++vistos;
    }
    if (vistos == ocultos) return r;
  }
  return std::nullopt;
}

bool solo_idna2008_lo_rechaza(char32_t c) {
  std::string ascii;
  const int rc = lookup(Texto32{kNeutro, c}, IDN2_NONTRANSITIONAL, ascii);
  return rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED;
}

// The stand-in for a character only IDNA2008 refuses, keeping the bidi
// direction of its script: a non-joining Arabic letter (AL) in the Arabic-script
// blocks, a Hebrew letter (R) in the other right-to-left blocks, else kNeutro.
char32_t sustituto_idna2008(char32_t c) {
  const bool al = (c >= 0x0600 && c <= 0x07BF) || (c >= 0x0860 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
                  (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10D00 && c <= 0x10D3F) ||
                  (c >= 0x10F30 && c <= 0x10F6F) || (c >= 0x1EC70 && c <= 0x1ECBF) ||
                  (c >= 0x1EE00 && c <= 0x1EEFF);
  if (al) return U'\u0621';
  const bool r = (c >= 0x0590 && c <= 0x05FF) || (c >= 0x07C0 && c <= 0x085F) || (c >= 0xFB1D && c <= 0xFB4F) ||
                 (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
  return r ? U'\u05D0' : kNeutro;
}

// The code point libidn2's IDNA2008 checks are shown in place of c.
char32_t para_idna2008(char32_t c) {
  if (c == U'-' || c == U'\u00B7' || c == U'\u0375' || c == U'\u30FB')
    return kNeutro;  // hyphen rules and IDNA2008 context rules do not apply
  if (c == U'\u05F3' || c == U'\u05F4') return U'\u05D0';  // Hebrew punctuation with a context rule; also bidi R
  if (c >= 0x80 && solo_idna2008_lo_rechaza(c)) return sustituto_idna2008(c);
  return c;
}

Texto32 para_idna2008(const Texto32& etiqueta) {
  Texto32 r = etiqueta;
  for (char32_t& c : r) c = para_idna2008(c);
  return r;
}

// CheckJoiners, and CheckBidi within the label, on a mapped, valid, non-ASCII label.
bool contexto_valido(const Texto32& etiqueta) {
  std::string ascii;
  const int rc = lookup(para_idna2008(etiqueta), IDN2_NONTRANSITIONAL, ascii);
  // The length limits come after the joiner and bidi checks, so they passed.
  return rc == IDN2_OK || por_longitud(rc);
}

// A right-to-left label: one with a code point of bidi class R, AL or AN.
// libidn2 applies the bidi rule to exactly those labels, and the rule refuses
// one that starts with kNeutro (class ON).
bool es_rtl(const Texto32& etiqueta) {
  if (es_ascii(etiqueta)) return false;
  std::string ascii;
  return lookup(kNeutro + para_idna2008(etiqueta), IDN2_NONTRANSITIONAL, ascii) == IDN2_BIDI;
}

// Bidi class L: between two Hebrew letters it breaks the right-to-left rule.
bool es_clase_l(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  std::string ascii;
  return lookup(Texto32{U'\u05D0', para_idna2008(c), U'\u05D0'}, IDN2_NONTRANSITIONAL, ascii) == IDN2_BIDI;
}

bool es_marca(char32_t c) {
  std::string ascii;
  return c >= 0x80 && lookup(Texto32{c}, IDN2_TRANSITIONAL, ascii) == IDN2_LEADING_COMBINING;
}

// In a domain with a right-to-left label, each left-to-right label must start
// with a letter of class L and end with one of class L or a digit (EN), marks aside.
bool ltr_valida_en_dominio_bidi(const Texto32& etiqueta) {
  if (etiqueta.empty()) return true;
  if (!es_clase_l(etiqueta.front())) return false;
  std::size_t fin = etiqueta.size();
  while (fin > 1 && es_marca(etiqueta[fin - 1])) --fin;
  const char32_t ultima = etiqueta[fin - 1];
  return es_clase_l(ultima) || (ultima >= U'0' && ultima <= U'9') || (ultima >= U'\u06F0' && ultima <= U'\u06F9');
}

// An A-label ("xn--…", lower case) must decode to a non-empty, non-ASCII label
// that is already mapped, normalized and valid.
bool alabel_valida(std::string_view etiqueta) {
  auto u = punycode_decodificar(etiqueta.substr(4));
  if (!u || u->empty() || es_ascii(*u)) return false;
  if (u->size() >= 4 && empieza_xn(a_utf8(u->substr(0, 4)))) return false;
  auto mapeada = mapear(*u);
  return mapeada && *mapeada == *u && contexto_valido(*u);
}

// libidn2's mapping table is older than the current UTS #46 one. These are the
// later changes that matter: capitals that were refused and now map to their
// lower case, ẞ that now maps to ß rather than "ss", five CJK compatibility
// ideographs that now map to their canonical forms, and fillers and format
// characters that are now ignored rather than refused.
Texto32 al_dia(const Texto32& texto) {
  Texto32 r;
  r.reserve(texto.size());
  for (char32_t c : texto) {
    if (c == U'\u1E9E') r.push_back(U'\u00DF');
    else if (c == U'\u04C0') r.push_back(U'\u04CF');
    else if ((c >= U'\u10A0' && c <= U'\u10C5') || c == U'\u10C7' || c == U'\u10CD') r.push_back(c + 0x1C60);
    else if (c == U'\u2132') r.push_back(U'\u214E');
    else if (c == U'\u2183') r.push_back(U'\u2184');
    else if (c == U'\U0002F868') r.push_back(U'\u36FC');  // five CJK compatibility ideographs
    else if (c == U'\U0002F874') r.push_back(U'\u5F53');
    else if (c == U'\U0002F91F') r.push_back(U'\U000243AB');
    else if (c == U'\U0002F95F') r.push_back(U'\u7AEE');
    else if (c == U'\U0002F9BF') r.push_back(U'\u45D7');
    else if (c == U'\u115F' || c == U'\u1160' || c == U'\u17B4' || c == U'\u17B5' || c == U'\u3164' ||
             c == U'\uFFA0' || (c >= U'\U0001D173' && c <= U'\U0001D17A'))
      continue;
    else r.push_back(c);
  }
  return r;
}

// One label after mapping, to ASCII.
std::optional<std::string> etiqueta_a_ascii(const Texto32& etiqueta) {
  if (es_ascii(etiqueta)) {
    std::string ascii = a_utf8(etiqueta);
    for (char& c : ascii) c = minuscula(c);
    if (empieza_xn(ascii) && !alabel_valida(ascii)) return std::nullopt;
    return ascii;
  }
  if (etiqueta.size() >= 4 && empieza_xn(a_utf8(etiqueta.substr(0, 4)))) return std::nullopt;
  if (!contexto_valido(etiqueta)) return std::nullopt;
  auto codigo = punycode_codificar(etiqueta);
  if (!codigo) return std::nullopt;
  return "xn--" + *codigo;
}

}  // namespace

std::optional<std::string> dominio_a_ascii(std::string_view dominio) {
  // The URL Standard's fast path: an ASCII domain without A-labels is only lower-cased.
  if (es_ascii(dominio)) {
    bool con_alabel = false;
    for (std::size_t ini = 0; ini <= dominio.size();) {
      std::size_t fin = dominio.find('.', ini);
      if (fin == std::string_view::npos) fin = dominio.size();
      if (empieza_xn(dominio.substr(ini, fin - ini))) con_alabel = true;
      ini = fin + 1;
    }
    if (!con_alabel) {
      std::string r(dominio);
      for (char& c : r) c = minuscula(c);
      return r;
    }
  }
  // libidn2 reads up to the first NUL, and a NUL makes the host invalid anyway.
  if (dominio.find('\0') != std::string_view::npos) return std::nullopt;

  const Texto32 todo = al_dia(a_utf32(dominio));

  // Label by label, so that no DNS length limit applies to the whole.
  std::vector<Texto32> etiquetas;
  std::size_t ini = 0;
  while (true) {
    std::size_t fin = ini;
    while (fin < todo.size() && !es_punto(todo[fin])) ++fin;
    const Texto32 etiqueta = todo.substr(ini, fin - ini);
    auto mapeada = es_ascii(etiqueta) ? std::optional<Texto32>(etiqueta) : mapear(etiqueta);
    if (!mapeada) return std::nullopt;
    // The mapping may have made dots: each resulting label stands alone.
    for (std::size_t a = 0;;) {
      const std::size_t b = mapeada->find(U'.', a);
      etiquetas.push_back(mapeada->substr(a, b == Texto32::npos ? b : b - a));
      if (b == Texto32::npos) break;
      a = b + 1;
    }
    if (fin == todo.size()) break;
    ini = fin + 1;
  }

  std::string salida;
  std::vector<Texto32> unicode;  // each label as checked: A-labels decoded
  for (const Texto32& etiqueta : etiquetas) {
    auto ascii = etiqueta_a_ascii(etiqueta);
    if (!ascii) return std::nullopt;
    if (&etiqueta != &etiquetas.front()) salida += '.';
    salida += *ascii;
    unicode.push_back(empieza_xn(*ascii) ? *punycode_decodificar(std::string_view(*ascii).substr(4)) : etiqueta);
  }
  // CheckBidi across labels: once one label is right-to-left, the others must
  // satisfy the bidi rule's left-to-right part too.
  bool bidi = false;
  std::vector<bool> rtl;
  for (const Texto32& u : unicode) {
    rtl.push_back(es_rtl(u));
    bidi = bidi || rtl.back();
  }
  for (std::size_t i = 0; bidi && i < unicode.size(); ++i)
    if (!rtl[i] && !ltr_valida_en_dominio_bidi(unicode[i])) return std::nullopt;
  return salida;
}

}  // namespace vurmo::url_interno
