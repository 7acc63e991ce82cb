/*
 * Answers a page request from the packaged table. `servir_activo` turns the request path into a
 * table key and tries fallbacks until one is found. Only files stored under a ".html" key are
 * rewritten: each style-nonce marker becomes a fresh random number, and the content policy is
 * parsed into directives. Each number and the page's stored hashes are added to the policy, which
 * is then written back as the header. `azar_del_sistema` is the default number source behind the
 * `FuenteAzar` callback.
 */
#include "configuracion/servir.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "base/texto_unicode.h"
#include "configuracion/marcador.h"

namespace vurmo {

namespace {

// Percent-escapes become bytes; a "%" without two hex digits after it stays as it is.
std::string decodificar_porcentajes(std::string_view s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two more characters before the end to be decoded, so "%41" becomes "A" while a
    // trailing "%4" or a non-hex "%zz" is copied through unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int alto = valor_hex(s[i + 1]), bajo = valor_hex(s[i + 2]);
      if (alto >= 0 && bajo >= 0) {
        bytes += static_cast<char>(alto * 16 + bajo);
        i += 2;
        continue;
      }
    }
    bytes += s[i];
  }
  return bytes;
}

bool termina_en(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

std::string_view tipo_por_extension(std::string_view ruta) {
  auto punto = ruta.rfind('.');
  // The extension is whatever follows the last dot anywhere in the path, so "data.csv" gives "csv"
  // and a path with no dot is compared whole; anything not in the table is sent as text/html.
  std::string_view ext = punto == std::string_view::npos ? ruta : ruta.substr(punto + 1);
  struct Tipo {
    std::string_view ext, tipo;
  };
  static constexpr Tipo kTipos[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& t : kTipos)
    if (t.ext == ext) return t.tipo;
  return "text/html";
}

// PNG and TrueType are told by their first bytes; the rest by the requested name.
std::string_view tipo_de_contenido(std::string_view ruta, std::string_view contenido) {
  // An SVG is decided by its name before the byte checks.
  if (termina_en(ruta, ".svg")) return tipo_por_extension(ruta);
  if (contenido.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (contenido.starts_with(std::string_view("\x00\x01\x00\x00", 4))) return "application/font-sfnt";
  return tipo_por_extension(ruta);
}

struct Directiva {
  std::string nombre;
  std::vector<std::string> fuentes;
};

std::vector<Directiva> leer_politica(std::string_view politica) {
  std::vector<Directiva> directivas;
  auto es_blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t i = 0;
  // The `<=` lets the text after the last ';' be read too; an empty piece, as after a final ';',
  // has no words and adds no directive.
  while (i <= politica.size()) {
    size_t fin = politica.find(';', i);
    if (fin == std::string_view::npos) fin = politica.size();
    std::string_view trozo = politica.substr(i, fin - i);
    std::vector<std::string> palabras;
    size_t k = 0;
    while (k < trozo.size()) {
      while (k < trozo.size() && es_blanco(trozo[k])) ++k;
      size_t inicio = k;
      while (k < trozo.size() && !es_blanco(trozo[k])) ++k;
      if (k > inicio) palabras.emplace_back(trozo.substr(inicio, k - inicio));
    }
    if (!palabras.empty())
      directivas.push_back(
          {palabras.front(), std::vector<std::string>(palabras.begin() + 1, palabras.end())});
    i = fin + 1;
  }
  return directivas;
}

std::string escribir_politica(const std::vector<Directiva>& directivas) {
  std::string texto;
  for (const auto& d : directivas) {
    if (!texto.empty()) texto += "; ";
    texto += d.nombre;
    for (const auto& f : d.fuentes) texto += " " + f;
  }
  return texto;
}

// Adds nonces and hashes to a directive, creating it with 'self' when needed.
void agregar_fuentes(std::vector<Directiva>& directivas, std::string_view nombre,
                     const std::vector<std::uint64_t>& nonces, const std::vector<std::string_view>& hashes) {
  // A page with no nonces and no hashes for this directive leaves the policy exactly as
  // configured.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directivas.begin(), directivas.end(),
                         [&](const Directiva& d) { return d.nombre == nombre; });
  if (it == directivas.end()) {
    directivas.push_back({std::string(nombre), {}});
    it = directivas.end() - 1;
  }
  // A directive created here, or one lacking 'self', gets it, so adding hashes never stops the
  // page's own files from loading; e.g. a bare policy gains "script-src 'self' <hash>".
  if (std::find(it->fuentes.begin(), it->fuentes.end(), "'self'") == it->fuentes.end())
    it->fuentes.emplace_back("'self'");
  for (auto n : nonces) it->fuentes.push_back("'nonce-" + std::to_string(n) + "'");
  for (auto h : hashes) it->fuentes.emplace_back(h);
}

}  // namespace

std::optional<std::uint64_t> azar_del_sistema() {
  std::uint64_t n = 0;
  auto* p = reinterpret_cast<unsigned char*>(&n);
  size_t leidos = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted; the loop keeps reading until
  // all 8 bytes are filled, and any error other than EINTR yields no value.
  while (leidos < sizeof n) {
    ssize_t r = getrandom(p + leidos, sizeof n - leidos, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    leidos += static_cast<size_t>(r);
  }
  return n;
}

RespuestaActivo servir_activo(const TablaActivos& tabla, std::string_view politica, std::string_view ruta,
                              const FuenteAzar& azar) {
  // Only one trailing slash is dropped, before decoding, so "/docs/" looks up "/docs".
  if (ruta.ends_with('/')) ruta.remove_suffix(1);
  std::string camino = utf8_con_reemplazo(decodificar_porcentajes(ruta));
  if (camino.starts_with('/')) camino.erase(0, 1);
  // The root path serves the main page.
  if (camino.empty()) camino = "index.html";

  const std::string clave = "/" + camino;
  // For "/acerca" the keys tried are "/acerca", "/acerca.html", "/acerca/index.html" and finally
  // "/index.html", which is why only a missing main page gives 404.
  const std::string candidatas[] = {clave, clave + ".html", clave + "/index.html", "/index.html"};
  std::optional<std::string> contenido;
  std::string encontrada;
  for (const auto& c : candidatas) {
    contenido = leer_activo(tabla, c);
    if (contenido) {
      encontrada = c;
      break;
    }
  }

  RespuestaActivo r;
  if (!contenido) {
    r.estado = 404;
    r.tipo_contenido = "text/plain";
    r.cabeceras = {{"Content-Type", r.tipo_contenido}};
    return r;
  }

  // The type comes from the requested path, not from the key found: "/acerca" served from
  // "/acerca.html" has no extension and falls back to text/html.
  r.tipo_contenido = tipo_de_contenido(camino, *contenido);
  r.cabeceras.emplace_back("Content-Type", r.tipo_contenido);
  // Only keys ending in ".html" get nonces and a policy header; everything else goes out as
  // stored.
  if (!termina_en(encontrada, ".html")) {
    r.cuerpo = std::move(*contenido);
    return r;
  }

  std::vector<std::uint64_t> nonces_estilo;
  std::string pagina;
  size_t desde = 0;
  // Each marker gets its own nonce: a page with two markers needs two random draws, and both
  // nonces are added to style-src.
  for (size_t pos; (pos = contenido->find(kMarcadorNonceEstilo, desde)) != std::string::npos;) {
    auto nonce = azar();
    if (!nonce) {
      // No page goes out without the nonce its style element was built for.
      r.estado = 500;
      r.tipo_contenido = "text/plain";
      r.cabeceras = {{"Content-Type", r.tipo_contenido}};
      r.cuerpo = "failed to get random bytes";
      return r;
    }
    nonces_estilo.push_back(*nonce);
    pagina.append(*contenido, desde, pos - desde);
    pagina += std::to_string(*nonce);
    desde = pos + kMarcadorNonceEstilo.size();
  }
  pagina.append(*contenido, desde);

  std::vector<std::string_view> hashes_script, hashes_estilo;
  // Hashes are looked up by the key actually served, so a fallback to "/index.html" uses the main
  // page's hashes.
  for (const auto& h : hashes_de_pagina(tabla, encontrada))
    (h.tipo == TipoHashCsp::Script ? hashes_script : hashes_estilo).push_back(h.texto);

  auto directivas = leer_politica(politica);
  agregar_fuentes(directivas, "script-src", {}, hashes_script);
  agregar_fuentes(directivas, "style-src", nonces_estilo, hashes_estilo);
  r.cabeceras.emplace_back("Content-Security-Policy", escribir_politica(directivas));
  r.cuerpo = std::move(pagina);
  return r;
}

}  // namespace vurmo
