#include "catalogo/direcciones.h"

#include <algorithm>

#include "base/digestos.h"
#include "base/texto_unicode.h"

namespace vurmo {

Resultado<Url> url_permitida(const Url& servidor, const Url& base, std::string_view texto) {
  auto url = Url::parsear(texto, &base);
  if (!url) return Fallo::formato(std::string(texto) + ": " + url.fallo().argumento());
  // Opaque origins (file:, custom schemes) equal nothing, so they never pass.
  if (!(url->origen() == servidor.origen())) return Fallo::sitio_no_permitido(url->href());
  return url;
}

Resultado<Url> descarga_permitida(std::string_view url, std::string_view nombre) {
  auto parseada = Url::parsear(url);
  if (!parseada) return Fallo::formato(std::string(nombre) + ": " + parseada.fallo().argumento());
  // The parser has already lowercased the scheme and the host and turned
  // international names into their ASCII form, so exact comparison is right.
  bool permitida =
      parseada->esquema() == "https" && parseada->tiene_host() &&
      std::find(kHostsDescarga.begin(), kHostsDescarga.end(), parseada->hostname()) != kHostsDescarga.end();
  if (!permitida) return Fallo::sitio_no_permitido(std::string(url));
  return parseada;
}

Resultado<std::string> hash_hex(std::string_view formato, std::string_view datos) {
  auto hex = digesto_hex(formato, datos);
  if (!hex) return Fallo::formato("formato de hash no soportado: " + std::string(formato));
  return std::move(*hex);
}

std::string hash_esperado(std::string_view texto) {
  // ASCII lowercasing decides the comparison exactly as full Unicode
  // lowercasing would: no non-ASCII letter lowercases to a hex digit, so a
  // text holding one never matches either way.
  return minusculas_ascii(texto);
}

bool hash_coincide(std::string_view esperado, std::string_view calculado) {
  return hash_esperado(esperado) == calculado;
}

}  // namespace vurmo
