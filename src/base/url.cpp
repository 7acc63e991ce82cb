/*
 * Turns URL text into a Url by running the WHATWG state machine over it one code point at a time,
 * optionally resolved against a base Url. AnalizadorUrl::parsear first cleans the input with
 * limpiar and breaks the base back into a PartesUrl with partes_de. Each state then fills a
 * working PartesUrl, handing host text to parsear_host and escaping other components with
 * codificar and the encode sets. construir finally writes a single href string and records each
 * component's offsets, which the Url getters return as views. Origin and Origen serialization are
 * derived from those getters.
 */
#include "base/url.h"

#include <array>
#include <vector>

#include "base/texto_unicode.h"
#include "base/url_idna.h"

namespace vurmo {
namespace {

// Texts that parsing failures carry; the header lists them to callers, so rewording one changes
// public behaviour.
constexpr char kHostVacio[] = "empty host";
constexpr char kIdnInvalido[] = "invalid international domain name";
constexpr char kPuertoInvalido[] = "invalid port number";
constexpr char kIpv4Invalida[] = "invalid IPv4 address";
constexpr char kIpv6Invalida[] = "invalid IPv6 address";
constexpr char kCaracterInvalido[] = "invalid domain character";
constexpr char kSinBase[] = "relative URL without a base";
constexpr char kBaseOpaca[] = "relative URL with a cannot-be-a-base base";

// Every failing parser function returns this, so each early return leaves the Resultado holding
// one of the texts above.
Fallo error(const char* texto) { return Fallo::formato(texto); }

// ---- Characters ----

bool es_alfa(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// These helpers classify ASCII only; a byte of 0x80 or more is never a letter, digit or hex digit.
bool es_digito(int c) { return c >= '0' && c <= '9'; }
bool es_hex(int c) { return es_digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Adds 32 only to 'A' through 'Z', so every other byte, including non-ASCII, comes back unchanged.
char minuscula(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Used to recognise "%2e" and similar spellings in any letter case.
bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  return true;
}

// Bytes no host may contain, opaque or not; the opaque-host branch of parsear_host rejects them
// before any encoding.
bool prohibido_en_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A domain is also refused for C0 controls, '%' and DEL; the check runs on the ASCII result of
// domain-to-ASCII, not on the raw input.
bool prohibido_en_dominio(unsigned char c) { return prohibido_en_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- Percent-encoding ----

// Which ASCII bytes a percent-encode set holds; every non-ASCII byte is always encoded.
using Conjunto = std::array<bool, 128>;

// Adds each character of extra to a copy of base, at compile time, so the sets below are built
// without any runtime cost.
constexpr Conjunto con(Conjunto base, std::string_view extra) {
  for (char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

// C0 controls are 0x00 through 0x1F, plus DEL at 0x7F.
constexpr Conjunto control_c0() {
  Conjunto c{};
  for (int i = 0; i < 0x20; ++i) c[i] = true;
  c[0x7F] = true;
  return c;
}

// Each set extends an earlier one, so kUsuario holds everything in kRuta, which holds everything
// in kConsulta, which holds every C0 control.
constexpr Conjunto kControlC0 = control_c0();
constexpr Conjunto kFragmento = con(kControlC0, " \"<>`");
constexpr Conjunto kConsulta = con(kControlC0, " \"#<>");
constexpr Conjunto kConsultaEspecial = con(kConsulta, "'");
constexpr Conjunto kRuta = con(kConsulta, "?^`{}");
constexpr Conjunto kUsuario = con(kRuta, "/:;=@[\\]|");

// Appends c, or "%XY" with uppercase hex, to salida. For example, a space with kRuta gives "%20",
// and the byte 0xC3 always gives "%C3" whatever the set.
void codificar(std::string& salida, unsigned char c, const Conjunto& conjunto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (c >= 0x80 || conjunto[c]) {
    salida += '%';
    salida += kHex[c >> 4];
    salida += kHex[c & 0xF];
  } else {
    salida += static_cast<char>(c);
  }
}

// A '%' not followed by two hex digits is kept literally, so "%zz" and a trailing "%4" pass
// through. The result may hold any bytes, which is why parsear_host repairs it afterwards.
std::string decodificar_porcentajes(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && es_hex(s[i + 1]) && es_hex(s[i + 2])) {
      r += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Replaces each maximal ill-formed UTF-8 subsequence with U+FFFD, as a UTF-8
// decoder with replacement does: the parser works on Unicode scalar values.
std::string reparar_utf8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      r += s[i++];
      continue;
    }
    int faltan = 0;
    // bajo and alto bound only the byte after the lead. E0 and F0 raise the floor to exclude
    // overlong forms, and ED and F4 lower the ceiling to exclude surrogates and values above
    // U+10FFFF.
    unsigned char bajo = 0x80, alto = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      faltan = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      faltan = 2;
      if (b == 0xE0) bajo = 0xA0;
      if (b == 0xED) alto = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      faltan = 3;
      if (b == 0xF0) bajo = 0x90;
      if (b == 0xF4) alto = 0x8F;
    }
    std::size_t j = i + 1;
    // A lead byte outside C2–F4, such as a stray continuation byte, leaves faltan at 0 and so
    // becomes one U+FFFD by itself.
    bool bien = faltan > 0;
    for (int k = 0; bien && k < faltan; ++k, ++j) {
      if (j >= s.size()) { bien = false; break; }
      const auto siguiente = static_cast<unsigned char>(s[j]);
      // The break skips ++j, so the offending byte is not swallowed: it begins the next round and
      // may itself be a valid lead.
      if (siguiente < bajo || siguiente > alto) { bien = false; break; }
      // Only the second byte is restricted; later continuation bytes may take the whole 80–BF
      // range.
      bajo = 0x80;
      alto = 0xBF;
    }
    if (bien) r.append(s.substr(i, j - i));
    else r += "\xEF\xBF\xBD";
    i = j;
  }
  return r;
}

// ---- Hosts ----

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values
// saturate well above 2^32, which is enough to refuse them later.
std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
  // An empty part fails, so "1..2" is not an IPv4 address.
  if (s.empty()) return std::nullopt;
  int base = 10;
  // "0x1F" reads as 31 and "010" as 8. A bare "0x" leaves s empty and yields 0, while "08" fails
  // because 8 is not an octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  std::uint64_t valor = 0;
  for (char c : s) {
    int d;
    if (base == 16 && es_hex(c)) d = valor_hex(c);
    else if (es_digito(c) && c - '0' < base) d = c - '0';
    else return std::nullopt;
    // The cap at 2^40 keeps valor * base from wrapping. Any capped value still fails the size
    // check in parsear_ipv4.
    valor = std::min<std::uint64_t>(valor * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return valor;
}

// A domain whose last label is a number must be an IPv4 address.
bool termina_en_numero(std::string_view dominio) {
  // One trailing dot is ignored, so "a.1." tests "1". A lone empty label, as in an empty string,
  // is not numeric.
  auto partes = dividir(dominio, '.');
  if (partes.back().empty()) {
    if (partes.size() == 1) return false;
    partes.pop_back();
  }
  const std::string_view ultima = partes.back();
  if (!ultima.empty()) {
    bool digitos = true;
    for (char c : ultima) digitos = digitos && es_digito(c);
    // Digit-only labels count even when they are invalid octal, like "09", so that parsear_ipv4
    // then rejects the host instead of treating it as a domain.
    if (digitos) return true;
  }
  return numero_ipv4(ultima).has_value();
}

std::optional<std::uint32_t> parsear_ipv4(std::string_view texto) {
  auto partes = dividir(texto, '.');
  // One trailing empty part is dropped, as in "1.2.3.4.", which leaves four parts.
  if (partes.back().empty() && partes.size() > 1) partes.pop_back();
  if (partes.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numeros;
  for (auto parte : partes) {
    auto n = numero_ipv4(parte);
    if (!n) return std::nullopt;
    numeros.push_back(*n);
  }
  // Every part except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i)
    if (numeros[i] > 255) return std::nullopt;
  // The last part fills the bytes that remain. With three parts it must be below 2^16, so
  // "192.168.1" holds 192 and 168 in the top two bytes and gives 192.168.0.1.
  if (numeros.back() >= (std::uint64_t{1} << (8 * (5 - numeros.size())))) return std::nullopt;
  std::uint64_t ipv4 = numeros.back();
  // Part i goes into byte 3 - i, counting bytes from the low end.
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ipv4 += numeros[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Always four decimal octets, whatever notation the input used.
std::string serializar_ipv4(std::uint32_t v) {
  return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xFF) + '.' + std::to_string((v >> 8) & 0xFF) +
         '.' + std::to_string(v & 0xFF);
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parsear_ipv6(std::string_view s) {
  // pieza is the next piece to fill, and compresion is the piece where "::" stood, or -1 when
  // there was none.
  Ipv6 dir{};
  int pieza = 0;
  int compresion = -1;
  std::size_t p = 0;
  // Reads a byte as unsigned, or -1 past the end, so a check never indexes out of range.
  auto c = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  // A leading colon is allowed only as "::", which counts as one compression at piece 1.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compresion = ++pieza;
  }
  while (c(p) != -1) {
    if (pieza == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" fails.
      if (compresion != -1) return std::nullopt;
      ++p;
      compresion = ++pieza;
      continue;
    }
    unsigned valor = 0;
    int largo = 0;
    // A piece holds at most four hex digits; a fifth digit is caught below as an unexpected
    // character.
    while (largo < 4 && es_hex(c(p))) {
      valor = valor * 16 + static_cast<unsigned>(valor_hex(c(p)));
      ++p;
      ++largo;
    }
    if (c(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (largo == 0) return std::nullopt;
      // A dot means the digits just read were the first IPv4 number, so p rewinds to reread them
      // as decimal; at most six pieces may come before, since the address needs two.
      p -= static_cast<std::size_t>(largo);
      if (pieza > 6) return std::nullopt;
      int vistos = 0;
      while (c(p) != -1) {
        int parte = -1;
        if (vistos > 0) {
          if (c(p) == '.' && vistos < 4) ++p;
          else return std::nullopt;
        }
        if (!es_digito(c(p))) return std::nullopt;
        while (es_digito(c(p))) {
          const int n = c(p) - '0';
          if (parte == -1) parte = n;
          else if (parte == 0) return std::nullopt;
          else parte = parte * 10 + n;
          if (parte > 255) return std::nullopt;
          ++p;
        }
        dir[pieza] = static_cast<std::uint16_t>(dir[pieza] * 0x100 + parte);
        ++vistos;
        // Two decimal numbers share each 16-bit piece, so pieces advance after the second and the
        // fourth.
        if (vistos == 2 || vistos == 4) ++pieza;
      }
      if (vistos != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon cannot end the address; "1:" fails, while "1::" reaches the compression
      // branch instead.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    dir[pieza++] = static_cast<std::uint16_t>(valor);
  }
  if (compresion != -1) {
    int cambios = pieza - compresion;
    pieza = 7;
    // Moves the pieces written after "::" to the end. For "1::2", pieces are [1,2,0,...] with
    // compresion 1, and one swap gives [1,0,0,0,0,0,0,2].
    while (pieza != 0 && cambios > 0) {
      std::swap(dir[pieza], dir[compresion + cambios - 1]);
      --pieza;
      --cambios;
    }
  } else if (pieza != 8) {
    return std::nullopt;
  }
  return dir;
}

std::string serializar_ipv6(const Ipv6& dir) {
  // The first longest run of two or more zero pieces is written "::".
  int compresion = -1, mejor = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && dir[j] == 0) ++j;
    if (j - i > mejor) {
      mejor = j - i;
      compresion = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string r;
  for (int i = 0; i < 8; ++i) {
    if (i == compresion) {
      // A piece before the run has already written its ':', so only ':' is added, unless the run
      // starts the address.
      r += i == 0 ? "::" : ":";
      // Skips the rest of the run. "1::" comes out as "1:" then ":", and nothing follows.
      i += mejor - 1;
      continue;
    }
    bool empezado = false;
    // Lowercase hex with leading zeros dropped, but always at least one digit, so 0 gives "0".
    for (int d = 12; d >= 0; d -= 4) {
      const int n = (dir[i] >> d) & 0xF;
      if (n != 0 || empezado || d == 0) {
        r += kHex[n];
        empezado = true;
      }
    }
    if (i != 7) r += ':';
  }
  return r;
}

// The host parser: the serialized host, or the failure's text.
Resultado<std::string> parsear_host(std::string_view entrada, bool opaco) {
  // Bracketed text is IPv6 only, and the brackets are kept in the serialized host.
  if (!entrada.empty() && entrada[0] == '[') {
    if (entrada.size() < 2 || entrada.back() != ']') return error(kIpv6Invalida);
    auto dir = parsear_ipv6(entrada.substr(1, entrada.size() - 2));
    if (!dir) return error(kIpv6Invalida);
    return "[" + serializar_ipv6(*dir) + "]";
  }
  // Non-special schemes keep the host as written, after rejecting forbidden bytes and escaping
  // only C0 controls and non-ASCII bytes.
  if (opaco) {
    std::string r;
    for (unsigned char c : entrada) {
      if (prohibido_en_host(c)) return error(kCaracterInvalido);
      codificar(r, c, kControlC0);
    }
    return r;
  }
  // Percent escapes are decoded before domain-to-ASCII, so "%41" reaches it as "A"; invalid UTF-8
  // from decoding becomes U+FFFD, which domain-to-ASCII then handles.
  const std::string dominio = reparar_utf8(decodificar_porcentajes(entrada));
  // Forbidden code points are looked for only after domain-to-ASCII: NFC turns
  // '>' followed by U+0338 into U+226F, which is allowed.
  auto ascii = url_interno::dominio_a_ascii(dominio);
  if (!ascii) return error(kIdnInvalido);
  // Mapping can empty a non-empty host, for example when it held only characters that
  // domain-to-ASCII removes.
  if (ascii->empty()) return error(kHostVacio);
  for (unsigned char c : *ascii)
    if (prohibido_en_dominio(c)) return error(kCaracterInvalido);
  if (termina_en_numero(*ascii)) {
    auto v4 = parsear_ipv4(*ascii);
    if (!v4) return error(kIpv4Invalida);
    return serializar_ipv4(*v4);
  }
  return std::move(*ascii);
}

// ---- Schemes ----

bool esquema_especial(std::string_view e) {
  return e == "http" || e == "https" || e == "ws" || e == "wss" || e == "ftp" || e == "file";
}

// A port equal to this default is never stored, so the Url omits it.
std::optional<std::uint16_t> puerto_por_defecto(std::string_view e) {
  if (e == "http" || e == "ws") return 80;
  if (e == "https" || e == "wss") return 443;
  if (e == "ftp") return 21;
  return std::nullopt;
}

// ---- Paths ----

bool es_letra_de_unidad(std::string_view s) { return s.size() == 2 && es_alfa(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool es_letra_de_unidad_normalizada(std::string_view s) { return s.size() == 2 && es_alfa(s[0]) && s[1] == ':'; }

// True for "C:", "c|/x" and "C:?q", but false for "C:x", where the letter is only a path segment.
bool empieza_con_letra_de_unidad(std::string_view s) {
  if (s.size() < 2 || !es_letra_de_unidad(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// buffer already holds encoded text, so a typed ".", "%2e" or "%2E" all count as one dot segment.
bool es_punto(std::string_view s) { return s == "." || iguales_sin_mayusculas(s, "%2e"); }
bool es_doble_punto(std::string_view s) {
  return s == ".." || iguales_sin_mayusculas(s, ".%2e") || iguales_sin_mayusculas(s, "%2e.") ||
         iguales_sin_mayusculas(s, "%2e%2e");
}

}  // namespace

// The URL record while it is being parsed.
struct PartesUrl {
  std::string esquema, usuario, clave;
  std::optional<std::string> host;
  std::optional<std::uint16_t> puerto;
  bool ruta_opaca = false;
  std::string opaca;
  std::vector<std::string> ruta;
  std::optional<std::string> consulta, fragmento;

  void acortar_ruta() {
    if (esquema == "file" && ruta.size() == 1 && es_letra_de_unidad_normalizada(ruta[0])) return;
    if (!ruta.empty()) ruta.pop_back();
  }
};

class AnalizadorUrl {
 public:
  // Runs the state machine below; Url::parsear and Url::unir both lead here.
  static Resultado<Url> parsear(std::string_view entrada, const Url* base);

 private:
  // Rebuilds the mutable record from a finished Url, so a base can be copied from piece by piece.
  static PartesUrl partes_de(const Url& url);
  // Consumes the record and writes the one href string plus its offsets.
  static Url construir(PartesUrl&& partes);
};

PartesUrl AnalizadorUrl::partes_de(const Url& url) {
  PartesUrl p;
  p.esquema = url.esquema();
  p.usuario = url.username();
  p.clave = url.password();
  if (url.tiene_host_) p.host = std::string(url.hostname());
  p.puerto = url.puerto_;
  p.ruta_opaca = url.ruta_opaca_;
  std::string_view ruta = url.pathname();
  if (p.ruta_opaca) {
    p.opaca = ruta;
  } else if (!ruta.empty()) {
    // pathname is "" or begins with '/', so "/a/b" splits into "a" and "b", and "/" into one empty
    // segment.
    for (auto segmento : dividir(ruta.substr(1), '/')) p.ruta.emplace_back(segmento);
  }
  // The fragment is not copied, because no parser state ever takes it from the base.
  if (url.ini_consulta_ != std::string::npos) {
    const std::size_t fin = url.ini_fragmento_ != std::string::npos ? url.ini_fragmento_ : url.href_.size();
    p.consulta = url.href_.substr(url.ini_consulta_ + 1, fin - url.ini_consulta_ - 1);
  }
  return p;
}

Url AnalizadorUrl::construir(PartesUrl&& u) {
  Url r;
  std::string& h = r.href_;
  // Reserves a size estimate; the string still grows if the path or other parts are longer.
  h.reserve(u.esquema.size() + u.usuario.size() + u.clave.size() + u.opaca.size() + 32);
  h = u.esquema;
  r.fin_esquema_ = h.size();
  h += ':';
  // Without a host, every authority offset collapses to just after the colon, so each getter
  // returns "".
  r.ini_usuario_ = r.fin_usuario_ = r.ini_clave_ = r.fin_clave_ = h.size();
  r.ini_host_ = r.fin_host_ = r.ini_puerto_ = r.fin_puerto_ = h.size();
  if (u.host) {
    h += "//";
    r.ini_usuario_ = h.size();
    h += u.usuario;
    r.fin_usuario_ = r.ini_clave_ = r.fin_clave_ = h.size();
    // An empty password writes no ':' and leaves its range empty at the end of the user name.
    if (!u.clave.empty()) {
      h += ':';
      r.ini_clave_ = h.size();
      h += u.clave;
      r.fin_clave_ = h.size();
    }
    if (!u.usuario.empty() || !u.clave.empty()) h += '@';
    r.ini_host_ = h.size();
    h += *u.host;
    r.fin_host_ = r.ini_puerto_ = r.fin_puerto_ = h.size();
    if (u.puerto) {
      h += ':';
      r.ini_puerto_ = h.size();
      h += std::to_string(*u.puerto);
      r.fin_puerto_ = h.size();
    }
  }
  // Without "/." a path starting with an empty segment would read back as a host.
  if (!u.host && !u.ruta_opaca && u.ruta.size() > 1 && u.ruta[0].empty()) h += "/.";
  // pathname starts after any "/." prefix, so the prefix never shows up in pathname or in
  // partes_de.
  r.ini_ruta_ = h.size();
  if (u.ruta_opaca) {
    h += u.opaca;
  } else {
    for (const auto& segmento : u.ruta) {
      h += '/';
      h += segmento;
    }
  }
  r.fin_ruta_ = h.size();
  // ini_consulta_ and ini_fragmento_ point at the '?' and '#' themselves and stay npos when the
  // component is null.
  if (u.consulta) {
    r.ini_consulta_ = h.size();
    h += '?';
    h += *u.consulta;
  }
  if (u.fragmento) {
    r.ini_fragmento_ = h.size();
    h += '#';
    h += *u.fragmento;
  }
  r.puerto_ = u.puerto;
  r.tiene_host_ = u.host.has_value();
  r.especial_ = esquema_especial(u.esquema);
  r.ruta_opaca_ = u.ruta_opaca;
  return r;
}

namespace {

// One state per WHATWG basic URL parser state; each state reads c, may move to another state, and
// may step p back so the next state reads the same character.
enum class Estado {
  InicioEsquema,
  Esquema,
  SinEsquema,
  RelativoOAutoridadEspecial,
  RutaOAutoridad,
  Relativo,
  BarraRelativa,
  BarrasAutoridadEspecial,
  IgnorarBarrasAutoridad,
  Autoridad,
  Host,
  Puerto,
  Archivo,
  BarraArchivo,
  HostArchivo,
  InicioRuta,
  Ruta,
  RutaOpaca,
  Consulta,
  Fragmento,
};

// Stands for the end of input: every state sees it exactly once more after the last character.
constexpr int kFin = -1;

// Cleans the input as the standard asks: valid UTF-8, then no leading or
// trailing C0 control or space and no tab or newline anywhere. The bytes are
// decoded first, as a browser reads the text before parsing it: a newline
// inside a broken sequence ends that sequence rather than joining its halves.
std::string limpiar(std::string_view crudo) {
  // Pure ASCII input skips the repair, and s views the input directly.
  bool ascii = true;
  for (unsigned char c : crudo) ascii = ascii && c < 0x80;
  const std::string reparado = ascii ? std::string() : reparar_utf8(crudo);
  const std::string_view s = ascii ? crudo : std::string_view(reparado);
  // Every byte at or below 0x20 is trimmed from both ends; inside the text only tab, LF and CR are
  // removed.
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
  std::string r;
  r.reserve(b - a);
  for (std::size_t i = a; i < b; ++i) {
    const char c = s[i];
    if (c != '\t' && c != '\n' && c != '\r') r += c;
  }
  return r;
}

}  // namespace

// Steps through the cleaned input one byte at a time, with multibyte UTF-8 handled bytewise, and
// stops on the first failure. buffer collects text that a state finishes later, such as the
// scheme, the user information or a path segment.
Resultado<Url> AnalizadorUrl::parsear(std::string_view entrada_cruda, const Url* url_base) {
  const std::string entrada = limpiar(entrada_cruda);
  const std::string_view in = entrada;
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  std::optional<PartesUrl> base;
  if (url_base) base = partes_de(*url_base);
  PartesUrl url;
  bool especial = false;
  Estado estado = Estado::InicioEsquema;
  std::string buffer;
  // arroba records an '@' already seen, corchetes an open '[' in the host, and clave_vista that a
  // ':' already split user from password.
  bool arroba = false, corchetes = false, clave_vista = false;
  // '?' starts the query and '#' the fragment, from several states alike.
  const auto abrir_consulta_o_fragmento = [&](int c) {
    if (c == '?') {
      url.consulta.emplace();
      estado = Estado::Consulta;
    } else if (c == '#') {
      url.fragmento.emplace();
      estado = Estado::Fragmento;
    }
    // Returns whether c opened one, so callers can tell a real delimiter apart from the end of
    // input.
    return c == '?' || c == '#';
  };
  // Reached only from states entered while a base exists.
  const auto copiar_autoridad = [&] {
    url.usuario = base->usuario;
    url.clave = base->clave;
    url.host = base->host;
    url.puerto = base->puerto;
  };

  // p is signed so a state can set it to -1 to restart at 0. Stepping back at kFin makes p n - 1,
  // so the break below is skipped and the next state sees kFin again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kFin;
    // What follows the current code point.
    const auto resto = [&] { return p + 1 <= n ? in.substr(static_cast<std::size_t>(p + 1)) : std::string_view(); };
    const auto desde_aqui = [&] { return p <= n ? in.substr(static_cast<std::size_t>(p)) : std::string_view(); };
    const bool fin_de_autoridad =
        c == kFin || c == '/' || c == '?' || c == '#' || (especial && c == '\\');

    switch (estado) {
      case Estado::InicioEsquema:
        if (es_alfa(c)) {
          buffer += minuscula(c);
          estado = Estado::Esquema;
        } else {
          estado = Estado::SinEsquema;
          --p;
        }
        break;

      case Estado::Esquema:
        if (es_alfa(c) || es_digito(c) || c == '+' || c == '-' || c == '.') {
          buffer += minuscula(c);
        } else if (c == ':') {
          url.esquema = std::move(buffer);
          buffer.clear();
          especial = esquema_especial(url.esquema);
          if (url.esquema == "file") {
            estado = Estado::Archivo;
          } else if (especial && base && base->esquema == url.esquema) {
            estado = Estado::RelativoOAutoridadEspecial;
          } else if (especial) {
            estado = Estado::BarrasAutoridadEspecial;
          } else if (!resto().empty() && resto()[0] == '/') {
            estado = Estado::RutaOAutoridad;
            ++p;
          } else {
            url.ruta_opaca = true;
            estado = Estado::RutaOpaca;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          estado = Estado::SinEsquema;
          // Rewinds to the first character, so input such as "a b" is reread as relative.
          p = -1;
        }
        break;

      case Estado::SinEsquema:
        if (!base) return error(kSinBase);
        // Against an opaque base such as "mailto:x", only a fragment can be resolved: "#y" gives
        // "mailto:x#y".
        if (base->ruta_opaca && c != '#') return error(kBaseOpaca);
        if (base->ruta_opaca) {
          url.esquema = base->esquema;
          especial = esquema_especial(url.esquema);
          url.ruta_opaca = true;
          url.opaca = base->opaca;
          url.consulta = base->consulta;
          url.fragmento.emplace();
          estado = Estado::Fragmento;
        } else {
          estado = base->esquema == "file" ? Estado::Archivo : Estado::Relativo;
          --p;
        }
        break;

      case Estado::RelativoOAutoridadEspecial:
        if (c == '/' && !resto().empty() && resto()[0] == '/') {
          estado = Estado::IgnorarBarrasAutoridad;
          ++p;
        } else {
          estado = Estado::Relativo;
          --p;
        }
        break;

      case Estado::RutaOAutoridad:
        if (c == '/') {
          estado = Estado::Autoridad;
        } else {
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::Relativo:
        url.esquema = base->esquema;
        especial = esquema_especial(url.esquema);
        if (c == '/' || (especial && c == '\\')) {
          estado = Estado::BarraRelativa;
        } else {
          copiar_autoridad();
          url.ruta = base->ruta;
          url.consulta = base->consulta;
          if (!abrir_consulta_o_fragmento(c) && c != kFin) {
            url.consulta.reset();
            url.acortar_ruta();
            estado = Estado::Ruta;
            --p;
          }
        }
        break;

      case Estado::BarraRelativa:
        if (especial && (c == '/' || c == '\\')) {
          estado = Estado::IgnorarBarrasAutoridad;
        } else if (c == '/') {
          estado = Estado::Autoridad;
        } else {
          copiar_autoridad();
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::BarrasAutoridadEspecial:
        estado = Estado::IgnorarBarrasAutoridad;
        // Accepts "//" directly; otherwise the same character goes to the slash-skipping state,
        // which allows any mix of slashes and backslashes, or none.
        if (c == '/' && !resto().empty() && resto()[0] == '/') ++p;
        else --p;
        break;

      case Estado::IgnorarBarrasAutoridad:
        if (c != '/' && c != '\\') {
          estado = Estado::Autoridad;
          --p;
        }
        break;

      case Estado::Autoridad:
        if (c == '@') {
          // Only the last '@' ends the user information; earlier ones belong to it.
          if (arroba) buffer.insert(0, "%40");
          arroba = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !clave_vista) {
              clave_vista = true;
              continue;
            }
            codificar(clave_vista ? url.clave : url.usuario, b, kUsuario);
          }
          buffer.clear();
        } else if (fin_de_autoridad) {
          if (arroba && buffer.empty()) return error(kHostVacio);
          // Rewinds to the first character after the last '@', so the host state rereads that text
          // and splits host from port itself.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          estado = Estado::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::Host:
        // The colons of a bracketed IPv6 address never start a port.
        if (c == ':' && !corchetes) {
          if (buffer.empty()) return error(kHostVacio);
          VURMO_PROBAR(url.host, parsear_host(buffer, !especial));
          buffer.clear();
          estado = Estado::Puerto;
        } else if (fin_de_autoridad) {
          --p;
          if (especial && buffer.empty()) return error(kHostVacio);
          VURMO_PROBAR(url.host, parsear_host(buffer, !especial));
          buffer.clear();
          estado = Estado::InicioRuta;
        } else {
          if (c == '[') corchetes = true;
          if (c == ']') corchetes = false;
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::Puerto:
        if (es_digito(c)) {
          buffer += static_cast<char>(c);
        } else if (fin_de_autoridad) {
          if (!buffer.empty()) {
            std::uint32_t valor = 0;
            for (char d : buffer) {
              valor = valor * 10 + static_cast<std::uint32_t>(d - '0');
              // The check runs on every digit, so a long port string fails before the 32-bit value
              // can wrap.
              if (valor > 65535) return error(kPuertoInvalido);
            }
            if (puerto_por_defecto(url.esquema) == valor) url.puerto.reset();
            else url.puerto = static_cast<std::uint16_t>(valor);
            buffer.clear();
          }
          estado = Estado::InicioRuta;
          --p;
        } else {
          return error(kPuertoInvalido);
        }
        break;

      case Estado::Archivo:
        url.esquema = "file";
        especial = true;
        // A file URL always has a host, empty unless something below fills it.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          estado = Estado::BarraArchivo;
        } else if (base && base->esquema == "file") {
          url.host = base->host;
          url.ruta = base->ruta;
          url.consulta = base->consulta;
          if (!abrir_consulta_o_fragmento(c) && c != kFin) {
            url.consulta.reset();
            // A drive letter starting the reference replaces the base path instead of appending to
            // it.
            if (!empieza_con_letra_de_unidad(desde_aqui())) url.acortar_ruta();
            else url.ruta.clear();
            estado = Estado::Ruta;
            --p;
          }
        } else {
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::BarraArchivo:
        if (c == '/' || c == '\\') {
          estado = Estado::HostArchivo;
        } else {
          if (base && base->esquema == "file") {
            url.host = base->host;
            if (!empieza_con_letra_de_unidad(desde_aqui()) && !base->ruta.empty() &&
                es_letra_de_unidad_normalizada(base->ruta[0]))
              url.ruta.push_back(base->ruta[0]);
          }
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::HostArchivo:
        if (c == kFin || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // buffer keeps "C|" here, and Ruta, reading the same end character again, turns it into
          // the segment "C:".
          if (es_letra_de_unidad(buffer)) {
            // "file://C:/x" names a drive, not a host; the path state takes the buffer.
            estado = Estado::Ruta;
          } else if (buffer.empty()) {
            url.host.emplace();
            estado = Estado::InicioRuta;
          } else {
            VURMO_PROBAR(std::string host, parsear_host(buffer, false));
            // A host of "localhost" is stored as the empty host.
            if (host == "localhost") host.clear();
            url.host = std::move(host);
            buffer.clear();
            estado = Estado::InicioRuta;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::InicioRuta:
        // Special schemes consume one '/' or '\' before the path, and a lone '?' or '#' falls
        // through into Ruta, which opens it.
        if (especial) {
          estado = Estado::Ruta;
          if (c != '/' && c != '\\') --p;
        } else if (!abrir_consulta_o_fragmento(c) && c != kFin) {
          estado = Estado::Ruta;
          if (c != '/') --p;
        }
        break;

      case Estado::Ruta:
        // Each delimiter closes the segment in buffer; '?' and '#' then open the query or fragment
        // through the same helper.
        if (c == kFin || c == '/' || (especial && c == '\\') || c == '?' || c == '#') {
          const bool barra = c == '/' || (especial && c == '\\');
          if (es_doble_punto(buffer)) {
            url.acortar_ruta();
            // A dot segment that ends the input leaves a trailing slash: "/a/b/.." gives ["a",
            // ""], that is "/a/".
            if (!barra) url.ruta.emplace_back();
          } else if (es_punto(buffer)) {
            if (!barra) url.ruta.emplace_back();
          } else {
            if (url.esquema == "file" && url.ruta.empty() && es_letra_de_unidad(buffer)) buffer[1] = ':';
            url.ruta.push_back(std::move(buffer));
          }
          buffer.clear();
          abrir_consulta_o_fragmento(c);
        } else {
          codificar(buffer, static_cast<unsigned char>(c), kRuta);
        }
        break;

      case Estado::RutaOpaca:
        if (c == '?' || c == '#' || c == kFin) {
          // Spaces that end an opaque path are dropped, so that the path does
          // not end in a space once the query or fragment is taken away.
          while (!url.opaca.empty() && url.opaca.back() == ' ') url.opaca.pop_back();
          abrir_consulta_o_fragmento(c);
        } else {
          codificar(url.opaca, static_cast<unsigned char>(c), kControlC0);
        }
        break;

      case Estado::Consulta:
        if (c == '#') {
          url.fragmento.emplace();
          estado = Estado::Fragmento;
        } else if (c != kFin) {
          // Special schemes also escape '\'' in the query.
          codificar(*url.consulta, static_cast<unsigned char>(c), especial ? kConsultaEspecial : kConsulta);
        }
        break;

      case Estado::Fragmento:
        // The fragment never ends early; a later '#' is kept, since kFragmento leaves it
        // unescaped.
        if (c != kFin) codificar(*url.fragmento, static_cast<unsigned char>(c), kFragmento);
        break;
    }
    // The loop ends after the state that read kFin; every exit other than a failure goes through
    // construir.
    if (p >= n) break;
  }
  return construir(std::move(url));
}

Resultado<Url> Url::parsear(std::string_view entrada, const Url* base) { return AnalizadorUrl::parsear(entrada, base); }

Resultado<Url> Url::unir(std::string_view referencia) const { return parsear(referencia, this); }

std::string_view Url::search() const {
  if (ini_consulta_ == std::string::npos) return {};
  const std::size_t fin = ini_fragmento_ != std::string::npos ? ini_fragmento_ : href_.size();
  // A query that is only "?" reads as "", the same as a null query.
  return fin - ini_consulta_ <= 1 ? std::string_view() : vista(ini_consulta_, fin);
}

std::string_view Url::hash() const {
  if (ini_fragmento_ == std::string::npos || href_.size() - ini_fragmento_ <= 1) return {};
  return vista(ini_fragmento_, href_.size());
}

std::optional<std::uint16_t> Url::puerto_efectivo() const {
  // puerto_ holds only non-default ports, so the scheme's default fills in when it is absent.
  return puerto_ ? puerto_ : puerto_por_defecto(esquema());
}

Origen Url::origen() const {
  const std::string_view e = esquema();
  if (e == "blob") {
    // A blob URL carries the origin of the URL inside it, for the schemes that have one.
    auto interior = Url::parsear(pathname());
    // Only an inner http or https URL gives a blob URL a tuple origin; failed parses and other
    // schemes get an opaque one.
    if (interior && (interior->esquema() == "http" || interior->esquema() == "https")) return interior->origen();
    return {};
  }
  if (e == "http" || e == "https" || e == "ws" || e == "wss" || e == "ftp") {
    Origen o;
    o.opaco = false;
    o.esquema = e;
    o.host = hostname();
    o.puerto = puerto_;
    return o;
  }
  // file and every other scheme: a new opaque origin.
  return {};
}

std::string Origen::serializar() const {
  // Every opaque origin serializes the same way, even though no two compare equal.
  if (opaco) return "null";
  std::string r = esquema + "://" + host;
  if (puerto) r += ":" + std::to_string(*puerto);
  return r;
}

bool Origen::operator==(const Origen& o) const {
  // Because an opaque side always gives false, code that needs the same object, not the same
  // tuple, cannot rely on this.
  return !opaco && !o.opaco && esquema == o.esquema && host == o.host && puerto == o.puerto;
}

}  // namespace vurmo
