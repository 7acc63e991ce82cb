// URLs parsed, resolved, serialized and compared as the WHATWG URL Standard
// defines them (the same rules a browser applies to an address).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// The origin of a URL: a (scheme, host, port) tuple, or opaque.
struct Origen {
  bool opaco = true;
  std::string esquema, host;            // host serialized as in the URL
  std::optional<std::uint16_t> puerto;  // nullopt = the scheme's default port
  // "https://a.b:8443", or "null" for an opaque origin.
  std::string serializar() const;
  // Same tuple. An opaque origin equals nothing, not even itself.
  bool operator==(const Origen& o) const;
};

// A parsed absolute URL. Immutable; every getter is a view into href().
class Url {
 public:
  // Parses `entrada`, resolved against `base` when one is given. Fails with
  // Fallo::formato holding one of the parser's texts: "empty host",
  // "invalid international domain name", "invalid port number",
  // "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
  // "relative URL without a base" or "relative URL with a cannot-be-a-base base".
  static Resultado<Url> parsear(std::string_view entrada, const Url* base = nullptr);
  // parsear(referencia, this).
  Resultado<Url> unir(std::string_view referencia) const;

  // The serialization.
  const std::string& href() const { return href_; }

  // The URL API's getters, with its forms: protocol() "https:", host() "h:8080",
  // port() "" or digits, search() "" or "?…", hash() "" or "#…". An IPv6 host
  // keeps its brackets.
  std::string_view protocol() const { return vista(0, fin_esquema_ + 1); }
  std::string_view username() const { return vista(ini_usuario_, fin_usuario_); }
  std::string_view password() const { return vista(ini_clave_, fin_clave_); }
  std::string_view host() const { return vista(ini_host_, fin_puerto_); }
  std::string_view hostname() const { return vista(ini_host_, fin_host_); }
  std::string_view port() const { return vista(ini_puerto_, fin_puerto_); }
  std::string_view pathname() const { return vista(ini_ruta_, fin_ruta_); }
  std::string_view search() const;
  std::string_view hash() const;

  // The scheme without its colon: "https".
  std::string_view esquema() const { return vista(0, fin_esquema_); }
  // The host is not null (file URLs may have an empty one).
  bool tiene_host() const { return tiene_host_; }
  // An explicit port that is not the scheme's default.
  std::optional<std::uint16_t> puerto() const { return puerto_; }
  // The explicit port, or else the scheme's default port (none for most schemes).
  std::optional<std::uint16_t> puerto_efectivo() const;
  // http, https, ws, wss, ftp or file.
  bool es_especial() const { return especial_; }
  // The path is one opaque string ("mailto:x", "data:…") rather than segments.
  bool ruta_opaca() const { return ruta_opaca_; }
  Origen origen() const;

  // Same serialization.
  bool operator==(const Url& o) const { return href_ == o.href_; }

 private:
  friend class AnalizadorUrl;
  Url() = default;
  std::string_view vista(std::size_t ini, std::size_t fin) const {
    return std::string_view(href_).substr(ini, fin - ini);
  }

  std::string href_;
  // Offsets into href_ of each component; an absent component is an empty range.
  std::size_t fin_esquema_ = 0;
  std::size_t ini_usuario_ = 0, fin_usuario_ = 0, ini_clave_ = 0, fin_clave_ = 0;
  std::size_t ini_host_ = 0, fin_host_ = 0, ini_puerto_ = 0, fin_puerto_ = 0;
  std::size_t ini_ruta_ = 0, fin_ruta_ = 0;
  std::size_t ini_consulta_ = std::string::npos;   // position of '?', npos when the query is null
  std::size_t ini_fragmento_ = std::string::npos;  // position of '#', npos when the fragment is null
  std::optional<std::uint16_t> puerto_;
  bool tiene_host_ = false;
  bool especial_ = false;
  bool ruta_opaca_ = false;
};

}  // namespace vurmo
