#include "base/url_idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace vurmo::url_interno {
namespace {

using Texto16 = std::u16string;

bool es_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool es_ascii(const Texto16& s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool empieza_xn(std::string_view etiqueta) {
  return etiqueta.size() >= 4 && minuscula(etiqueta[0]) == 'x' && minuscula(etiqueta[1]) == 'n' &&
         etiqueta[2] == '-' && etiqueta[3] == '-';
}

// The URL Standard's "domain to ASCII" sets CheckBidi and CheckJoiners,
// nontransitional processing and no STD3 rules, and turns CheckHyphens and
// VerifyDnsLength off: the errors those two would report are not errors here.
constexpr uint32_t kErroresPermitidos = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* procesador() {
  struct Cerrar {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  static const std::unique_ptr<UIDNA, Cerrar> idna = [] {
    UErrorCode e = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &e);
    return std::unique_ptr<UIDNA, Cerrar>(U_SUCCESS(e) ? p : nullptr);
  }();
  return idna.get();
}

// Calls an ICU function that writes UTF-16 into a buffer, growing the buffer
// once when ICU reports it short.
template <class Funcion>
std::optional<Texto16> con_bufer(std::size_t capacidad, Funcion&& f) {
  Texto16 r(capacidad, u'\0');
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = f(reinterpret_cast<UChar*>(r.data()), static_cast<int32_t>(r.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR && vuelta == 0) {
      r.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(e)) return std::nullopt;
    r.resize(static_cast<std::size_t>(n));
    return r;
  }
  return std::nullopt;
}

// UTS #46 processing of one label: to ASCII or to Unicode, nullopt on an error
// the URL Standard keeps.
std::optional<Texto16> procesar_etiqueta(const Texto16& etiqueta, bool a_ascii) {
  if (etiqueta.size() > INT32_MAX / 8) return std::nullopt;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto r = con_bufer(etiqueta.size() * 2 + 8, [&](UChar* dest, int32_t cap, UErrorCode* e) {
    info = UIDNA_INFO_INITIALIZER;
    const auto* fuente = reinterpret_cast<const UChar*>(etiqueta.data());
    const auto largo = static_cast<int32_t>(etiqueta.size());
    return a_ascii ? uidna_labelToASCII(procesador(), fuente, largo, dest, cap, &info, e)
                   : uidna_labelToUnicode(procesador(), fuente, largo, dest, cap, &info, e);
  });
  if (!r || (info.errors & ~kErroresPermitidos) != 0) return std::nullopt;
  return r;
}

// A label of a right-to-left script: one with a code point of bidi class R,
// AL or AN. One such label makes the whole domain subject to the bidi rule.
bool es_rtl(const Texto16& etiqueta) {
  for (std::size_t i = 0; i < etiqueta.size();) {
    UChar32 c;
    U16_NEXT(etiqueta.data(), i, etiqueta.size(), c);
    const UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// Whether a left-to-right label passes the bidi rule, as it must in a domain
// with a right-to-left label: ICU judges it beside a one-letter Hebrew label.
bool ltr_valida_en_dominio_bidi(const Texto16& etiqueta) {
  const Texto16 dominio = etiqueta + u".\u05D0";
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto r = con_bufer(dominio.size() * 2 + 8, [&](UChar* dest, int32_t cap, UErrorCode* e) {
    info = UIDNA_INFO_INITIALIZER;
    return uidna_nameToUnicode(procesador(), reinterpret_cast<const UChar*>(dominio.data()),
                               static_cast<int32_t>(dominio.size()), dest, cap, &info, e);
  });
  return r && (info.errors & ~kErroresPermitidos) == 0;
}

std::optional<Texto16> a_utf16(std::string_view s) {
  if (s.size() > INT32_MAX / 2) return std::nullopt;
  return con_bufer(s.size(), [&](UChar* dest, int32_t cap, UErrorCode* e) {
    int32_t n = 0;
    u_strFromUTF8(dest, cap, &n, s.data(), static_cast<int32_t>(s.size()), e);
    return n;
  });
}

// ICU 72 carries the UTS #46 mapping table of Unicode 15.0. These are the
// later changes to it that the URL Standard's test data already expects:
// capitals that were refused and now map to their lower case, ẞ that now
// maps to ß rather than "ss", five CJK compatibility ideographs that now map
// to their canonical forms, and fillers and format characters that are now
// ignored rather than refused. Mapping them first gives what the newer table
// gives; with an ICU that has it, this changes nothing.
Texto16 al_dia(const Texto16& texto) {
  Texto16 r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    UChar32 c;
    U16_NEXT(texto.data(), i, texto.size(), c);
    if (c == 0x1E9E) c = 0x00DF;
    else if (c == 0x04C0) c = 0x04CF;
    else if ((c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD) c += 0x1C60;
    else if (c == 0x2132) c = 0x214E;
    else if (c == 0x2183) c = 0x2184;
    else if (c == 0x2F868) c = 0x36FC;
    else if (c == 0x2F874) c = 0x5F53;
    else if (c == 0x2F91F) c = 0x243AB;
    else if (c == 0x2F95F) c = 0x7AEE;
    else if (c == 0x2F9BF) c = 0x45D7;
    else if (c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x3164 || c == 0xFFA0 ||
             (c >= 0x1D173 && c <= 0x1D17A))
      continue;
    if (c <= 0xFFFF) {
      r.push_back(static_cast<char16_t>(c));
    } else {
      r.push_back(static_cast<char16_t>(U16_LEAD(c)));
      r.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return r;
}

// UTS #46 mapping and normalization of the whole domain: ICU's own data for
// the first two processing steps.
std::optional<Texto16> mapear(const Texto16& texto) {
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* uts46 = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &e);
  if (U_FAILURE(e) || texto.size() > INT32_MAX / 4) return std::nullopt;
  const Texto16 nuevo = al_dia(texto);
  return con_bufer(nuevo.size() + nuevo.size() / 2 + 8, [&](UChar* dest, int32_t cap, UErrorCode* err) {
    return unorm2_normalize(uts46, reinterpret_cast<const UChar*>(nuevo.data()), static_cast<int32_t>(nuevo.size()),
                            dest, cap, err);
  });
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
  if (!procesador()) return std::nullopt;

  // ICU processes a whole domain in place and moves the rest of it at each
  // label it rewrites, which takes seconds on a host of a megabyte with many
  // labels. So the domain is mapped once and its labels are processed one by
  // one: mapping never moves a code point across a dot, and only the bidi
  // rule looks at more than one label, which is checked below.
  auto utf16 = a_utf16(dominio);
  auto mapeado = utf16 ? mapear(*utf16) : std::nullopt;
  if (!mapeado) return std::nullopt;

  std::string salida;
  std::vector<Texto16> unicode;  // each label as checked: A-labels decoded
  bool bidi = false;
  for (std::size_t ini = 0;;) {
    std::size_t fin = mapeado->find(u'.', ini);
    if (fin == Texto16::npos) fin = mapeado->size();
    const Texto16 etiqueta = mapeado->substr(ini, fin - ini);
    // A label becomes ASCII. Its Unicode form, read back from that ASCII one,
    // is what the bidi rule looks at; reading it back also refuses an A-label
    // ICU makes but cannot read (over its length limit), so that every host
    // given out parses again to itself.
    std::optional<Texto16> ascii = es_ascii(etiqueta) ? etiqueta : procesar_etiqueta(etiqueta, true);
    std::optional<Texto16> u = ascii ? procesar_etiqueta(*ascii, false) : std::nullopt;
    if (!u || !es_ascii(*ascii)) return std::nullopt;
    // An A-label may not decode to a label that itself starts with "xn--"
    // (a rule newer than ICU 72).
    if (u->size() >= 4 && (*u)[0] == u'x' && (*u)[1] == u'n' && (*u)[2] == u'-' && (*u)[3] == u'-')
      return std::nullopt;
    if (ini > 0) salida += '.';
    for (char16_t c : *ascii) salida += static_cast<char>(c);
    bidi = bidi || es_rtl(*u);
    unicode.push_back(std::move(*u));
    if (fin == mapeado->size()) break;
    ini = fin + 1;
  }
  for (std::size_t i = 0; bidi && i < unicode.size(); ++i)
    if (!unicode[i].empty() && !es_rtl(unicode[i]) && !ltr_valida_en_dominio_bidi(unicode[i])) return std::nullopt;
  return salida;
}

}  // namespace vurmo::url_interno
