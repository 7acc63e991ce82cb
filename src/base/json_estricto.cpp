/*
 * A strict JSON reader that walks a byte view with one index and reads values on demand through
 * typed methods (texto, u32, u64, booleano, nulo, lista, mapa, registro, valor, ignorar), which a
 * caller composes inside the callback given to leer_documento. Every error is thrown as an
 * ErrorLectura, with or without a byte position. posicionar and leer_documento fill in a missing
 * position, and leer_documento turns the error into a Formato failure that names a line and
 * column. Numbers are sorted into unsigned, signed or double and built from a significand and a
 * decimal exponent. Values found where another kind was wanted are quoted in the messages through
 * flotante and cadena_citada.
 */
#include "base/json_estricto.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/texto_unicode.h"

namespace vurmo::json {
namespace {

// The reader's fixed texts.
constexpr const char* kEofValor = "EOF while parsing a value";
constexpr const char* kEofLista = "EOF while parsing a list";
constexpr const char* kEofObjeto = "EOF while parsing an object";
constexpr const char* kEofCadena = "EOF while parsing a string";
constexpr const char* kDosPuntos = "expected `:`";
constexpr const char* kComaOCorchete = "expected `,` or `]`";
constexpr const char* kComaOLlave = "expected `,` or `}`";
constexpr const char* kIdent = "expected ident";
constexpr const char* kValor = "expected value";
constexpr const char* kEscape = "invalid escape";
constexpr const char* kNumero = "invalid number";
constexpr const char* kFueraDeRango = "number out of range";
constexpr const char* kCodigoInvalido = "invalid unicode code point";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kClave = "key must be a string";
constexpr const char* kSurrogado = "lone leading surrogate in hex escape";
constexpr const char* kComaFinal = "trailing comma";
constexpr const char* kSobrante = "trailing characters";
constexpr const char* kFinHex = "unexpected end of hex escape";
constexpr const char* kRecursion = "recursion limit exceeded";

// Thrown inside one document and caught by leer_documento. An error without a
// position (a record's own complaint: wrong type, missing or repeated member)
// takes the position where the innermost value being read ends, as serde_json
// does.
struct ErrorLectura {
  std::string texto;
  // Byte offset into the document. An empty one is filled in later, by posicionar or by
  // leer_documento, with the index reached at that moment.
  std::optional<std::size_t> indice;
};

bool es_digito(int c) { return c >= '0' && c <= '9'; }

// The bytes the bulk scans in cadena and saltar_cadena must stop at. Every other byte, including
// each byte of a multibyte UTF-8 sequence, is copied or skipped as part of a run.
bool necesita_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// 1e0 … 1e308, each the correctly rounded double.
const std::array<double, 309>& potencias_de_diez() {
  // Built once, on first use, as a function-local static. Each entry is whatever strtod makes of
  // the text "1e<i>".
  static const std::array<double, 309> tabla = [] {
    std::array<double, 309> t{};
    for (int i = 0; i <= 308; ++i) t[i] = std::strtod(("1e" + std::to_string(i)).c_str(), nullptr);
    return t;
  }();
  return tabla;
}

// A float written the way the messages show it: the shortest digits that read
// back as the same double, in plain notation for magnitudes from 1e-5 to 1e16
// and in exponent notation beyond ("1.5", "3000.0", "1e20", "1e-7").
std::string flotante(double f) {
  // The sign comes from signbit, so -0.0 is shown as "-0.0".
  std::string s = std::signbit(f) ? "-" : "";
  if (f == 0) return s + "0.0";
  char buf[64];
  // Scientific to_chars with no precision gives the shortest digits that read back as the same
  // double. For example, 3000.0 gives "3e+03".
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  (void)ec;
  std::string_view cientifico(buf, static_cast<std::size_t>(fin - buf));
  const auto e = cientifico.find('e');
  std::string digitos;
  // Drops the point from the mantissa: "1.5e+00" gives the digits "15".
  for (char c : cientifico.substr(0, e))
    if (c != '.') digitos += c;
  int exp10 = 0;
  std::string_view pexp = cientifico.substr(e + 1);
  if (!pexp.empty() && pexp.front() == '+') pexp.remove_prefix(1);
  std::from_chars(pexp.data(), pexp.data() + pexp.size(), exp10);
  const int largo = static_cast<int>(digitos.size());
  // kk is where the decimal point falls after the first digit, and k is how many zeros must follow
  // the digits. For 3000.0: digits "3", exp10 3, kk 4, k 3, so the result is "3000.0".
  const int kk = exp10 + 1;
  const int k = kk - largo;
  if (k >= 0 && kk <= 16) {
    s += digitos + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    s += digitos.substr(0, static_cast<std::size_t>(kk)) + "." + digitos.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    s += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digitos;
  } else if (largo == 1) {
    s += digitos + "e" + std::to_string(kk - 1);
  } else {
    s += digitos.substr(0, 1) + "." + digitos.substr(1) + "e" + std::to_string(kk - 1);
  }
  return s;
}

// Combining marks: shown escaped so that they cannot merge with the quote.
bool extiende_grafema(std::uint32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5BD) ||
         (c >= 0x610 && c <= 0x61A) || (c >= 0x64B && c <= 0x65F) || c == 0x200C ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20F0) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Control, format, separator and private-use characters.
bool invisible(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
         c == 0x6DD || c == 0x70F || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xE0000 && c <= 0xE0FFF) || c >= 0xF0000;
}

// A found string as the messages quote it: between double quotes, with
// \" \\ \n \r \t \0 and \u{…} for characters that would not show.
std::string cadena_citada(std::string_view s) {
  std::string r = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte's top bits. It is clipped to what is left of
    // the string, so the loop below never reads past its end.
    std::size_t largo = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    largo = std::min(largo, s.size() - i);
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = largo == 1 ? b : b & (0xFF >> (largo + 1));
    for (std::size_t k = 1; k < largo; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    switch (cp) {
      case 0:
        r += "\\0";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '"':
        r += "\\\"";
        break;
      default:
        if (extiende_grafema(cp) || invisible(cp)) {
          char hex[16];
          auto [fin, ec] = std::to_chars(hex, hex + sizeof hex, cp, 16);
          (void)ec;
          r += "\\u{" + std::string(hex, fin) + "}";
        } else {
          // Every other character keeps its original bytes.
          r.append(s.substr(i, largo));
        }
    }
    i += largo;
  }
  return r + "\"";
}

std::string entero_citado(std::string_view cifras) { return "integer `" + std::string(cifras) + "`"; }

// True when a * 10 + b would go past the 64-bit maximum 18446744073709551615. With a =
// 1844674407370955161, b = 6 overflows and b = 5 does not.
bool desborda_u64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t c = std::numeric_limits<std::uint64_t>::max();
  return a >= c / 10 && (a > c / 10 || b > c % 10);
}

// The same test for int32: the maximum is 2147483647, so a = 214748364 overflows with b = 8 and
// not with b = 7.
bool desborda_i32(std::int32_t a, std::int32_t b) {
  constexpr std::int32_t c = std::numeric_limits<std::int32_t>::max();
  return a >= c / 10 && (a > c / 10 || b > c % 10);
}

// Adds in 64 bits and then clamps, so an exponent that is already near the int32 limit, plus the
// count of digits dropped, stays at the limit instead of wrapping.
std::int32_t sumar_saturado(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// A JSON number as the reader classifies it: unsigned when written without
// sign, fraction or exponent and within 64 bits; signed when negative and
// within 64 bits; otherwise a double.
struct Lector::Numero {
  // tipo says which of u, i or f holds the value; the other two stay zero.
  enum Tipo { U64, I64, F64 } tipo;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // How a message names it.
  std::string inesperado() const {
    switch (tipo) {
      case U64:
        return entero_citado(std::to_string(u));
      case I64:
        return entero_citado(std::to_string(i));
      case F64:
        break;
    }
    return "floating point `" + flotante(f) + "`";
  }
};

// ---- bytes -----------------------------------------------------------------

std::optional<unsigned char> Lector::peek() const {
  if (i_ < d_.size()) return static_cast<unsigned char>(d_[i_]);
  return std::nullopt;
}

// At the end of the input this gives 0. No test in the reader matches 0, so the end reads as "not
// a digit, sign, point or bracket".
unsigned char Lector::peek_or_null() const { return peek().value_or(0); }

std::optional<unsigned char> Lector::next() {
  auto c = peek();
  if (c) ++i_;
  return c;
}

// Skips only space, LF, tab and CR. It answers the first other byte without consuming it, or
// nothing at the end of the input.
std::optional<unsigned char> Lector::espacios() {
  for (;;) {
    auto c = peek();
    if (c && (*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r')) {
      ++i_;
      continue;
    }
    return c;
  }
}

// Syntax errors point either right after the last byte read (error) or at the
// byte just looked at (peek_error), as serde_json's do.
void Lector::error(const char* codigo) const { throw ErrorLectura{codigo, i_}; }

// Clamped to the document's length, so looking past the last byte points at the end of the
// document.
void Lector::peek_error(const char* codigo) const { throw ErrorLectura{codigo, std::min(d_.size(), i_ + 1)}; }

void Lector::error_propio(std::string texto) { throw ErrorLectura{std::move(texto), std::nullopt}; }

template <class F>
auto Lector::posicionar(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (ErrorLectura& e) {
    if (!e.indice) e.indice = i_;
    throw;
  }
}

// Matches the rest of a literal after its first byte. Each byte is consumed before it is compared,
// so a mismatch points just after the wrong byte, and the end of the input gives "EOF while
// parsing a value".
void Lector::ident(const char* resto) {
  for (const char* p = resto; *p; ++p) {
    auto c = next();
    if (!c) error(kEofValor);
    if (*c != static_cast<unsigned char>(*p)) error(kIdent);
  }
}

// ---- strings ---------------------------------------------------------------

std::string Lector::cadena() {
  // Called with the opening quote already consumed. Plain runs are appended in one piece when a
  // quote or backslash ends them. UTF-8 is checked on the whole decoded text, so raw invalid bytes
  // fail as "invalid unicode code point" with the position just after the closing quote.
  std::string s;
  std::size_t inicio = i_;
  for (;;) {
    while (i_ < d_.size() && !necesita_escape(static_cast<unsigned char>(d_[i_]))) ++i_;
    if (i_ == d_.size()) error(kEofCadena);
    const char c = d_[i_];
    if (c == '"') {
      s.append(d_.substr(inicio, i_ - inicio));
      ++i_;
      if (!es_utf8(s)) error(kCodigoInvalido);
      return s;
    }
    if (c == '\\') {
      s.append(d_.substr(inicio, i_ - inicio));
      ++i_;
      escape(s);
      // The next plain run starts after the escape sequence that was just decoded.
      inicio = i_;
      continue;
    }
    // Stepping past the raw control byte first makes the error point just after it.
    ++i_;
    error(kControl);
  }
}

std::uint16_t Lector::hex4() {
  // With fewer than four bytes left, the index jumps to the end, so the error points at the end of
  // the document.
  if (i_ + 4 > d_.size()) {
    i_ = d_.size();
    error(kEofCadena);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    // Each byte is consumed before it is checked, so a non-hex byte (a negative valor_hex) is
    // reported just after itself.
    const int v = valor_hex(static_cast<unsigned char>(d_[i_]));
    ++i_;
    if (v < 0) error(kEscape);
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

void Lector::escape(std::string& s) {
  auto c = next();
  if (!c) error(kEofCadena);
  switch (*c) {
    case '"':
      s += '"';
      return;
    case '\\':
      s += '\\';
      return;
    case '/':
      s += '/';
      return;
    case 'b':
      s += '\b';
      return;
    case 'f':
      s += '\f';
      return;
    case 'n':
      s += '\n';
      return;
    case 'r':
      s += '\r';
      return;
    case 't':
      s += '\t';
      return;
    case 'u':
      break;
    default:
      error(kEscape);
  }
  const std::uint16_t n1 = hex4();
  // A trailing surrogate may not come first. A code unit outside D800–DFFF is appended as is.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) error(kSurrogado);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    anadir_utf8(s, n1);
    return;
  }
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const unsigned char esperado : {'\\', 'u'}) {
    auto p = peek();
    if (!p) error(kEofCadena);
    ++i_;
    if (*p != esperado) error(kFinHex);
  }
  const std::uint16_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) error(kSurrogado);
  anadir_utf8(s, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

// Follows the same grammar as cadena without building anything. It checks only the shape of
// escapes, not surrogate pairing or UTF-8.
void Lector::saltar_cadena() {
  for (;;) {
    while (i_ < d_.size() && !necesita_escape(static_cast<unsigned char>(d_[i_]))) ++i_;
    if (i_ == d_.size()) error(kEofCadena);
    const char c = d_[i_];
    if (c == '"') {
      ++i_;
      return;
    }
    if (c != '\\') error(kControl);
    ++i_;
    saltar_escape();
  }
}

void Lector::saltar_escape() {
  auto c = next();
  if (!c) error(kEofCadena);
  switch (*c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return;
    case 'u':
      hex4();
      return;
    default:
      error(kEscape);
  }
}

// ---- numbers ---------------------------------------------------------------

Lector::Numero Lector::entero(bool positivo) {
  auto c = next();
  if (!c) error(kEofValor);
  if (*c == '0') {
    if (es_digito(peek_or_null())) peek_error(kNumero);
    return numero_tras_digitos(positivo, 0);
  }
  if (!es_digito(*c)) error(kNumero);
  std::uint64_t sig = *c - '0';
  for (;;) {
    const unsigned char d = peek_or_null();
    if (!es_digito(d)) return numero_tras_digitos(positivo, sig);
    const std::uint64_t digito = d - '0';
    if (desborda_u64(sig, digito)) return Numero{Numero::F64, 0, 0, entero_largo(positivo, sig)};
    ++i_;
    sig = sig * 10 + digito;
  }
}

Lector::Numero Lector::numero_tras_digitos(bool positivo, std::uint64_t sig) {
  const unsigned char c = peek_or_null();
  if (c == '.') return Numero{Numero::F64, 0, 0, decimal(positivo, sig, 0)};
  if (c == 'e' || c == 'E') return Numero{Numero::F64, 0, 0, exponente(positivo, sig, 0)};
  if (positivo) return Numero{Numero::U64, sig, 0, 0};
  // This is the two's-complement negation of the magnitude. sig 5 gives -5. sig
  // 9223372036854775808 gives the int64 minimum. sig 0 and sig 9223372036854775809 both come out
  // non-negative and so go to the double branch.
  const auto negado = static_cast<std::int64_t>(std::uint64_t{0} - sig);
  // "-0" and values below the signed range read as doubles.
  if (negado >= 0) return Numero{Numero::F64, 0, 0, -static_cast<double>(sig)};
  return Numero{Numero::I64, 0, negado, 0};
}

// Each digit past the full significand is dropped but raises the decimal exponent by one.
double Lector::entero_largo(bool positivo, std::uint64_t sig) {
  std::int32_t exp = 0;
  for (;;) {
    const unsigned char c = peek_or_null();
    if (es_digito(c)) {
      ++i_;
      ++exp;
    } else if (c == '.') {
      return decimal(positivo, sig, exp);
    } else if (c == 'e' || c == 'E') {
      return exponente(positivo, sig, exp);
    } else {
      return desde_partes(positivo, sig, exp);
    }
  }
}

// Each fraction digit joins the significand and lowers the exponent by one. For "1.25":
// significand 125, exponent -2. A point with no digit after it fails at the next byte, with
// "invalid number", or with "EOF while parsing a value" at the end.
double Lector::decimal(bool positivo, std::uint64_t sig, std::int32_t exp) {
  ++i_;  // '.'
  std::int32_t tras_punto = 0;
  while (es_digito(peek_or_null())) {
    const std::uint64_t digito = peek_or_null() - '0';
    // Once the significand is full, later fraction digits are skipped and leave the exponent as it
    // is.
    if (desborda_u64(sig, digito)) {
      // Further digits cannot change the double; skip them.
      while (es_digito(peek_or_null())) ++i_;
      const unsigned char c = peek_or_null();
      if (c == 'e' || c == 'E') return exponente(positivo, sig, exp + tras_punto);
      return desde_partes(positivo, sig, exp + tras_punto);
    }
    ++i_;
    sig = sig * 10 + digito;
    --tras_punto;
  }
  if (tras_punto == 0) peek() ? peek_error(kNumero) : peek_error(kEofValor);
  const unsigned char c = peek_or_null();
  if (c == 'e' || c == 'E') return exponente(positivo, sig, exp + tras_punto);
  return desde_partes(positivo, sig, exp + tras_punto);
}

// A sign is optional and at least one digit is required. inicial is the exponent carried over from
// the significand's digits, and the written exponent is added to it with saturation.
double Lector::exponente(bool positivo, std::uint64_t sig, std::int32_t inicial) {
  ++i_;  // 'e'
  bool exp_positivo = true;
  if (peek_or_null() == '+') {
    ++i_;
  } else if (peek_or_null() == '-') {
    ++i_;
    exp_positivo = false;
  }
  auto c = next();
  if (!c) error(kEofValor);
  if (!es_digito(*c)) error(kNumero);
  std::int32_t exp = *c - '0';
  while (es_digito(peek_or_null())) {
    const std::int32_t digito = peek_or_null() - '0';
    ++i_;
    // The exponent does not fit in 32 bits. A nonzero significand with a positive exponent is out
    // of range; otherwise the value is zero with the number's sign, e.g. "1e-9999999999" reads as
    // 0.0.
    if (desborda_i32(exp, digito)) {
      if (sig != 0 && exp_positivo) error(kFueraDeRango);
      while (es_digito(peek_or_null())) ++i_;
      return positivo ? 0.0 : -0.0;
    }
    exp = exp * 10 + digito;
  }
  return desde_partes(positivo, sig, sumar_saturado(inicial, exp_positivo ? exp : -std::int64_t{exp}));
}

// When |e| ≤ 308, it multiplies or divides once by the table entry. A larger negative exponent
// first divides by 1e308 and adds 308 until it fits, so 1e-330 is divided by 1e308 and then by
// 1e22. A larger positive exponent fails at once unless the value is zero, and so does a product
// that reaches infinity, such as 2e308.
double Lector::desde_partes(bool positivo, std::uint64_t sig, std::int32_t exp) {
  const auto& pot = potencias_de_diez();
  double f = static_cast<double>(sig);
  std::int64_t e = exp;
  for (;;) {
    const std::int64_t a = e < 0 ? -e : e;
    if (a <= 308) {
      if (e >= 0) {
        f *= pot[static_cast<std::size_t>(a)];
        if (std::isinf(f)) error(kFueraDeRango);
      } else {
        f /= pot[static_cast<std::size_t>(a)];
      }
      break;
    }
    if (f == 0) break;
    if (e >= 0) error(kFueraDeRango);
    f /= 1e308;
    e += 308;
  }
  return positivo ? f : -f;
}

// Checks a number's grammar without converting it, so it never fails as out of range. Called with
// any '-' already consumed; bytes are consumed before they are checked.
void Lector::saltar_numero() {
  auto primero = peek();
  if (primero) ++i_;
  const unsigned char c = primero.value_or(0);
  if (c == '0') {
    if (es_digito(peek_or_null())) peek_error(kNumero);
  } else if (es_digito(c)) {
    while (es_digito(peek_or_null())) ++i_;
  } else {
    error(kNumero);
  }
  if (peek_or_null() == '.') {
    ++i_;
    bool alguno = false;
    while (es_digito(peek_or_null())) ++i_, alguno = true;
    if (!alguno) peek_error(kNumero);
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    ++i_;
    if (peek_or_null() == '+' || peek_or_null() == '-') ++i_;
    auto d = peek();
    if (d) ++i_;
    if (!es_digito(d.value_or(0))) error(kNumero);
    while (es_digito(peek_or_null())) ++i_;
  }
}

// ---- values ----------------------------------------------------------------

// The value here is not of the wanted kind: read it whole when it is a
// scalar (so the message can show it), and complain.
void Lector::tipo_invalido(std::string_view esperado) {
  // A scalar is read whole, so its text can be quoted and the error points after it; a malformed
  // scalar fails with its own syntax error instead. A bracket is not consumed, so "sequence" or
  // "map" points at the bracket.
  std::string encontrado;
  switch (peek_or_null()) {
    case 'n':
      ++i_;
      ident("ull");
      encontrado = "null";
      break;
    case 't':
      ++i_;
      ident("rue");
      encontrado = "boolean `true`";
      break;
    case 'f':
      ++i_;
      ident("alse");
      encontrado = "boolean `false`";
      break;
    case '-':
      ++i_;
      encontrado = entero(false).inesperado();
      break;
    case '"':
      ++i_;
      encontrado = "string " + cadena_citada(cadena());
      break;
    case '[':
      encontrado = "sequence";
      break;
    case '{':
      encontrado = "map";
      break;
    default:
      if (!es_digito(peek_or_null())) peek_error(kValor);
      encontrado = entero(true).inesperado();
  }
  // For example, u32 at `"abc"` gives `invalid type: string "abc", expected u32`.
  throw ErrorLectura{"invalid type: " + encontrado + ", expected " + std::string(esperado), i_};
}

std::string Lector::texto() {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  if (*c != '"') tipo_invalido("a string");
  ++i_;
  return cadena();
}

bool Lector::booleano() {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  if (*c == 't') {
    ++i_;
    ident("rue");
    return true;
  }
  if (*c == 'f') {
    ++i_;
    ident("alse");
    return false;
  }
  tipo_invalido("a boolean");
}

std::uint32_t Lector::u32() {
  return static_cast<std::uint32_t>(sin_signo(std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint64_t Lector::u64() { return sin_signo(std::numeric_limits<std::uint64_t>::max(), "u64"); }

// Reads any number, then judges it. 4294967296 for u32 gives "invalid value: integer `4294967296`,
// expected u32", -1 gives "invalid value: integer `-1`", and 1.5 or -0 gives "invalid type:
// floating point …". posicionar places these errors just after the number.
std::uint64_t Lector::sin_signo(std::uint64_t maximo, const char* esperado) {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  return posicionar([&]() -> std::uint64_t {
    Numero n{Numero::U64};
    if (*c == '-') {
      ++i_;
      n = entero(false);
    } else if (es_digito(*c)) {
      n = entero(true);
    } else {
      tipo_invalido(esperado);
    }
    if (n.tipo == Numero::U64 && n.u <= maximo) return n.u;
    const char* clase = n.tipo == Numero::F64 ? "invalid type: " : "invalid value: ";
    error_propio(clase + n.inesperado() + ", expected " + esperado);
  });
}

// Consumes nothing unless the next byte is 'n'; after that, anything but "null" is a syntax error.
bool Lector::nulo() {
  auto c = espacios();
  if (!c || *c != 'n') return false;
  ++i_;
  ident("ull");
  return true;
}

void Lector::entrar() {
  // The depth counts down; reaching zero fails pointing just past the opening bracket, before it
  // is consumed.
  if (--profundidad_ == 0) peek_error(kRecursion);
}

// Steps over the comma before the next element or member. Answers the byte
// that starts it, or nothing at the closing bracket.
std::optional<unsigned char> Lector::separador(bool& primero, unsigned char cierre, const char* eof,
                                               const char* coma_o_cierre) {
  auto c = espacios();
  if (!c) peek_error(eof);
  if (*c == cierre) return std::nullopt;
  if (*c == ',' && !primero) {
    ++i_;
    c = espacios();
  } else if (primero) {
    primero = false;
  } else {
    peek_error(coma_o_cierre);
  }
  if (!c) peek_error(kEofValor);
  if (*c == cierre) peek_error(kComaFinal);
  return c;
}

bool Lector::siguiente_elemento(bool& primero) {
  return separador(primero, ']', kEofLista, kComaOCorchete).has_value();
}

std::optional<std::string> Lector::siguiente_clave(bool& primero) {
  auto c = separador(primero, '}', kEofObjeto, kComaOLlave);
  if (!c) return std::nullopt;
  // An object member must start with a quoted key.
  if (*c != '"') peek_error(kClave);
  ++i_;
  return cadena();
}

void Lector::dos_puntos() {
  auto c = espacios();
  if (!c) peek_error(kEofObjeto);
  if (*c != ':') peek_error(kDosPuntos);
  ++i_;
}

// Also runs after a record read from a list: with "[1,2,3]" and two fields, it consumes the ','
// and fails at '3' as "trailing characters", or as "trailing comma" for "[1,2,]".
void Lector::fin_lista() {
  auto c = espacios();
  if (!c) peek_error(kEofLista);
  if (*c == ']') {
    ++i_;
    return;
  }
  if (*c == ',') {
    ++i_;
    auto d = espacios();
    if (d && *d == ']') peek_error(kComaFinal);
  }
  peek_error(kSobrante);
}

void Lector::fin_objeto() {
  auto c = espacios();
  if (!c) peek_error(kEofObjeto);
  if (*c == '}') {
    ++i_;
    return;
  }
  peek_error(*c == ',' ? kComaFinal : kSobrante);
}

// Runs the reading of a container's content; when it fails, the closing
// bracket is still looked for (and its own error dropped) before the failure's
// position is taken, as serde_json does.
template <class Contenido, class Cierre>
void Lector::contenedor(Contenido&& contenido, Cierre cierre) {
  entrar();
  ++i_;
  try {
    contenido();
  } catch (ErrorLectura&) {
    try {
      (this->*cierre)();
    } catch (ErrorLectura&) {
    }
    throw;
  }
  salir();
  (this->*cierre)();
}

// The callback must read exactly one value each time it is called.
void Lector::lista(const std::function<void(Lector&)>& elemento) {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  posicionar([&] {
    if (*c != '[') tipo_invalido("a sequence");
    contenedor(
        [&] {
          bool primero = true;
          while (siguiente_elemento(primero)) elemento(*this);
        },
        &Lector::fin_lista);
  });
}

// Each key reaches the callback as found, repeats included, with the colon already consumed.
void Lector::mapa(const std::function<void(Lector&, std::string)>& entrada) {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  posicionar([&] {
    if (*c != '{') tipo_invalido("a map");
    contenedor(
        [&] {
          bool primero = true;
          while (auto clave = siguiente_clave(primero)) {
            dos_puntos();
            entrada(*this, std::move(*clave));
          }
        },
        &Lector::fin_objeto);
  });
}

// Unknown keys are skipped with ignorar. A repeated known field fails before its second value is
// read. A field is marked seen only after it has been read. Missing required fields are reported
// before the closing brace is checked. In list form, the fields are read in declared order; for a
// record X with three fields, "[1]" gives "invalid length 1, expected struct X with 3 elements" if
// a later field is required.
void Lector::registro(std::string_view nombre, std::initializer_list<Campo> campos, bool admite_lista) {
  const std::string esperado = "struct " + std::string(nombre);
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  const Campo* const primero_campo = campos.begin();
  const std::size_t n = campos.size();
  posicionar([&] {
    if (*c == '{') {
      contenedor(
          [&] {
            std::vector<bool> visto(n, false);
            bool primero = true;
            while (auto clave = siguiente_clave(primero)) {
              const Campo* campo = std::find_if(campos.begin(), campos.end(),
                                                [&](const Campo& f) { return f.nombre == *clave; });
              if (campo == campos.end()) {
                dos_puntos();
                ignorar();
                continue;
              }
              const auto k = static_cast<std::size_t>(campo - primero_campo);
              if (visto[k]) error_propio("duplicate field `" + std::string(campo->nombre) + "`");
              dos_puntos();
              campo->leer(*this);
              visto[k] = true;
            }
            for (std::size_t k = 0; k < n; ++k)
              if (!visto[k] && primero_campo[k].requerido)
                error_propio("missing field `" + std::string(primero_campo[k].nombre) + "`");
          },
          &Lector::fin_objeto);
    } else if (*c == '[' && admite_lista) {
      contenedor(
          [&] {
            bool primero = true;
            std::size_t k = 0;
            for (; k < n && siguiente_elemento(primero); ++k) primero_campo[k].leer(*this);
            for (; k < n; ++k)
              if (primero_campo[k].requerido)
                error_propio("invalid length " + std::to_string(k) + ", expected " + esperado + " with " +
                             std::to_string(n) + (n == 1 ? " element" : " elements"));
          },
          &Lector::fin_lista);
    } else {
      tipo_invalido(esperado);
    }
  });
}

// Nesting passes through lista and mapa, so the depth limit applies. In an object, a repeated key
// keeps the last value, through nlohmann's operator[].
nlohmann::json Lector::valor() {
  auto c = espacios();
  if (!c) peek_error(kEofValor);
  return posicionar([&]() -> nlohmann::json {
    switch (*c) {
      case 'n':
        ++i_;
        ident("ull");
        return nullptr;
      case 't':
        ++i_;
        ident("rue");
        return true;
      case 'f':
        ++i_;
        ident("alse");
        return false;
      case '"':
        ++i_;
        return cadena();
      case '[': {
        auto elementos = nlohmann::json::array();
        lista([&elementos](Lector& l) { elementos.push_back(l.valor()); });
        return elementos;
      }
      case '{': {
        auto objeto = nlohmann::json::object();
        mapa([&objeto](Lector& l, std::string clave) { objeto[std::move(clave)] = l.valor(); });
        return objeto;
      }
      default:
        break;
    }
    const bool negativo = *c == '-';
    if (negativo) {
      ++i_;
    } else if (!es_digito(*c)) {
      peek_error(kValor);
    }
    const Numero n = entero(!negativo);
    switch (n.tipo) {
      case Numero::U64:
        return n.u;
      case Numero::I64:
        return n.i;
      case Numero::F64:
        break;
    }
    return n.f;
  });
}

// Skips one value without building it and without a nesting limit: an
// explicit stack of the open brackets stands in for recursion.
void Lector::ignorar() {
  std::string abiertos;
  std::optional<unsigned char> envolvente;
  for (;;) {
    auto c = espacios();
    if (!c) peek_error(kEofValor);
    std::optional<unsigned char> marco;
    switch (*c) {
      case 'n':
        ++i_;
        ident("ull");
        break;
      case 't':
        ++i_;
        ident("rue");
        break;
      case 'f':
        ++i_;
        ident("alse");
        break;
      case '-':
        ++i_;
        saltar_numero();
        break;
      case '"':
        ++i_;
        saltar_cadena();
        break;
      case '[':
      case '{':
        // The container being left for a nested one is pushed, so its comma or close is checked
        // after the nested one ends.
        if (envolvente) abiertos += static_cast<char>(*envolvente);
        envolvente.reset();
        ++i_;
        marco = *c;
        break;
      default:
        if (!es_digito(*c)) peek_error(kValor);
        saltar_numero();
    }
    bool acepta_coma;
    unsigned char actual;
    if (marco) {
      acepta_coma = false;
      actual = *marco;
    } else if (envolvente) {
      acepta_coma = true;
      actual = *envolvente;
      envolvente.reset();
    } else if (!abiertos.empty()) {
      acepta_coma = true;
      actual = static_cast<unsigned char>(abiertos.back());
      abiertos.pop_back();
    } else {
      return;
    }
    for (;;) {
      auto d = espacios();
      if (!d) peek_error(actual == '[' ? kEofLista : kEofObjeto);
      if (*d == ',' && acepta_coma) {
        ++i_;
        break;
      }
      const bool cierra = (*d == ']' && actual == '[') || (*d == '}' && actual == '{');
      // A new container not closed at once goes on to read its first element; in any other
      // container, only a comma or its own close may follow.
      if (!cierra) {
        if (acepta_coma) peek_error(actual == '[' ? kComaOCorchete : kComaOLlave);
        break;
      }
      ++i_;
      if (abiertos.empty()) return;
      actual = static_cast<unsigned char>(abiertos.back());
      abiertos.pop_back();
      acepta_coma = true;
    }
    if (actual == '{') {
      auto d = espacios();
      if (!d) peek_error(kEofObjeto);
      if (*d != '"') peek_error(kClave);
      ++i_;
      saltar_cadena();
      d = espacios();
      if (!d) peek_error(kEofObjeto);
      if (*d != ':') peek_error(kDosPuntos);
      ++i_;
    }
    envolvente = actual;
  }
}

// Any byte other than whitespace after the value is "trailing characters".
void Lector::fin() {
  if (espacios()) peek_error(kSobrante);
}

Resultado<void> leer_documento(std::string_view datos, const std::function<void(Lector&)>& leer) {
  Lector l(datos);
  try {
    leer(l);
    l.fin();
    return {};
  } catch (ErrorLectura& e_original) {
    ErrorLectura e = std::move(e_original);
    // A root record that is complete as text but lacks a field is followed by
    // nothing else only in a well-formed document: text after it is reported
    // first, as "trailing characters".
    if (e.texto.rfind("missing field", 0) == 0 && l.profundidad_ == 127 && l.i_ > 0 && datos[l.i_ - 1] == '}') {
      try {
        l.fin();
      } catch (ErrorLectura& sobrante) {
        e = std::move(sobrante);
      }
    }
    const std::size_t indice = e.indice.value_or(l.i_);
    const std::string_view antes = datos.substr(0, indice);
    const std::size_t linea = 1 + static_cast<std::size_t>(std::count(antes.begin(), antes.end(), '\n'));
    const std::size_t salto = antes.rfind('\n');
    const std::size_t columna = salto == std::string_view::npos ? indice : indice - salto - 1;
    return Fallo::formato(e.texto + " at line " + std::to_string(linea) + " column " +
                          std::to_string(columna));
  }
}

Resultado<nlohmann::json> leer_valor(std::string_view datos) {
  nlohmann::json valor;
  VURMO_EXIGIR(leer_documento(datos, [&valor](Lector& l) { valor = l.valor(); }));
  return valor;
}

// Each overload reads one value with the matching typed method, so its range rules and messages
// apply.
void leer_json(Lector& l, std::string& v) { v = l.texto(); }
void leer_json(Lector& l, std::uint32_t& v) { v = l.u32(); }
void leer_json(Lector& l, std::uint64_t& v) { v = l.u64(); }
void leer_json(Lector& l, bool& v) { v = l.booleano(); }

}  // namespace vurmo::json
