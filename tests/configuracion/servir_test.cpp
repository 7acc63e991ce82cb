// The serving rule, on a small page folder (tests/configuracion/ui_prueba) that
// the test build puts through the same generator as ui/: it holds the pages
// that ui/ does not have yet (two scripts, a page with inline styles, one with
// an inline script) and a few awkward file names.
#include "configuracion/servir.h"

#include <gtest/gtest.h>

#include <regex>

#include "configuracion/contexto.h"
#include "configuracion/marcador.h"
#include "esperado.h"

namespace vurmo {

// Every test takes its table from this function, and checks its entries against the fixture folder
// read again at run time, so no expected value is copied from generated output.
TablaActivos activos_de_prueba();

namespace {

const std::filesystem::path kCarpeta = std::filesystem::path(VURMO_FUENTES) / "tests/configuracion/ui_prueba";

// Returns the first header whose name matches exactly (case-sensitive), or the sentinel
// "(ausente)", so a missing header still compares as a string inside EXPECT_EQ.
std::string cabecera(const RespuestaActivo& r, std::string_view nombre) {
  for (const auto& [k, v] : r.cabeceras)
    if (k == nombre) return v;
  return "(ausente)";
}

std::string archivo(std::string_view rel) { return prueba::leer_archivo(kCarpeta / rel); }

// The two script hashes, worked out from the fixture's script files.
std::string hashes_scripts() {
  // Joined by one space, app.js before cuenta.js: the order the table lists its script hashes and
  // the order script-src carries them.
  return prueba::hash_csp_de(archivo("app.js")) + " " + prueba::hash_csp_de(archivo("cuenta.js"));
}

// Both sides come in key order (listar_activos, and std::map for the folder), so walking them in
// step pairs each entry with its file; the count is asserted first so `it` never passes the end.
TEST(ServirActivo, CadaEntradaEsSuArchivo) {
  const auto tabla = activos_de_prueba();
  const auto archivos = prueba::archivos_de(kCarpeta);
  ASSERT_EQ(listar_activos(tabla).size(), archivos.size());
  auto it = archivos.begin();
  for (const auto& entrada : listar_activos(tabla)) {
    SCOPED_TRACE(std::string(entrada.clave));
    EXPECT_EQ(entrada.clave, it->first);  // in key order
    std::string plano = prueba::leer_archivo(it->second);
    // Only pages get the style nonce placeholder; with no token, pagina_empaquetada does nothing
    // else, and every other file must come back byte for byte.
    if (it->first.ends_with(".html")) plano = prueba::pagina_empaquetada(plano);
    auto leido = leer_activo(tabla, entrada.clave);
    ASSERT_TRUE(leido);
    EXPECT_EQ(leido->size(), plano.size());
    EXPECT_EQ(*leido, plano);
    ++it;
  }
}

TEST(ServirActivo, HashesDeScriptsYDePaginas) {
  const auto tabla = activos_de_prueba();
  ASSERT_EQ(tabla.hashes_csp.size(), 2u);
  EXPECT_EQ(tabla.hashes_csp[0].texto, prueba::hash_csp_de(archivo("app.js")));
  EXPECT_EQ(tabla.hashes_csp[1].texto, prueba::hash_csp_de(archivo("cuenta.js")));
  for (const auto& h : tabla.hashes_csp) {
    EXPECT_EQ(h.tipo, TipoHashCsp::Script);
    // 53 = 8 for "'sha256-" + 44 base64 characters for the 32-byte digest + 1 for the closing
    // quote.
    EXPECT_EQ(h.texto.size(), 53u);
  }

  // The inline script of the help page, as the browser hashes it: the text
  // between the tags, untouched.
  const std::string ayuda = archivo("ayuda/index.html");
  std::smatch m;
  // The capture stops at the first '<', so it holds only while the inline script has no '<' in it.
  ASSERT_TRUE(std::regex_search(ayuda, m, std::regex("<script>([^<]*)</script>")));
  auto propios = hashes_de_pagina(tabla, "/ayuda/index.html");
  // The shared script hashes come first and the page's own inline hash follows: 2 + 1 = 3, with
  // index 2 the help page's; pages without an inline script, and a name that is no page, get just
  // the 2.
  ASSERT_EQ(propios.size(), 3u);
  EXPECT_EQ(propios[2].texto, prueba::hash_csp_de(m[1].str()));
  EXPECT_EQ(hashes_de_pagina(tabla, "/index.html").size(), 2u);
  EXPECT_EQ(hashes_de_pagina(tabla, "/cuenta.html").size(), 2u);
  EXPECT_EQ(hashes_de_pagina(tabla, "/no-es-pagina.html").size(), 2u);
}

TEST(ServirActivo, RutasYRespaldos) {
  const auto tabla = activos_de_prueba();
  struct Caso {
    const char* ruta;
    const char* clave;  // the entry served
    const char* tipo;
  };
  // Extensionless names resolve to NAME.html or NAME/index.html, trailing and missing leading
  // slashes are tolerated, and anything unmatched is served the main page with a type taken from
  // the name asked for.
  const Caso casos[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/app.js", "/app.js", "text/javascript"},
      {"/app.js/", "/app.js", "text/javascript"},
      {"app.js", "/app.js", "text/javascript"},
      {"/cuenta", "/cuenta.html", "text/html"},
      {"/cuenta/", "/cuenta.html", "text/html"},
      {"/ayuda", "/ayuda/index.html", "text/html"},
      {"/ayuda/", "/ayuda/index.html", "text/html"},
      {"/estilos.css", "/estilos.css", "text/css"},
      {"/icono.png", "/icono.png", "image/png"},
      {"/datos.json", "/datos.json", "application/json"},
      {"/dibujo.svg", "/dibujo.svg", "image/svg+xml"},
      {"/mis notas.txt", "/mis notas.txt", "text/plain"},
      // Names that name nothing get the main page, typed by the name asked for.
      {"/no-existe", "/index.html", "text/html"},
      {"/no-existe.js", "/index.html", "text/javascript"},
      {"/no-existe.png", "/index.html", "text/html"},
      {"/no-existe.svg", "/index.html", "image/svg+xml"},
      {"/ayuda/nada", "/index.html", "text/html"},
      // Keys are case-sensitive.
      {"/Cuenta.html", "/index.html", "text/html"},
      {"/APP.JS", "/index.html", "text/html"},
      // Percent-escapes, valid UTF-8 and not.
      {"/mis%20notas.txt", "/mis notas.txt", "text/plain"},
      {"/cuenta%2Ehtml", "/cuenta.html", "text/html"},
      {"/%63uenta", "/cuenta.html", "text/html"},
      {"/caf%C3%A9.txt", "/café.txt", "text/plain"},
      {"/reemplazo-%E9.txt", "/reemplazo-\xEF\xBF\xBD.txt", "text/plain"},
      {"/reemplazo-%C3.txt", "/reemplazo-\xEF\xBF\xBD.txt", "text/plain"},
      {"/reemplazo-%ED%A0%80.txt", "/index.html", "text/plain"},  // a surrogate: three replacements
      // A "%" that starts no escape stays as it is.
      {"/%zz.txt", "/%zz.txt", "text/plain"},
      {"/%25zz.txt", "/%zz.txt", "text/plain"},
      {"/%zz", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
      {"/app.j%7", "/index.html", "text/html"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto r = servir_activo(tabla, PoliticaCsp, c.ruta);
    // Fallbacks answer 200 too, never 404, while the table has a main page.
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.tipo_contenido, c.tipo);
    EXPECT_EQ(cabecera(r, "Content-Type"), c.tipo);
    // This page has style elements, so its nonces change per request and the whole body cannot be
    // compared.
    if (std::string_view(c.clave) == "/cuenta.html") {
      // Its nonces differ per request; the rest of the page must match.
      EXPECT_TRUE(r.cuerpo.starts_with("<!DOCTYPE html>")) << r.cuerpo;
      EXPECT_NE(r.cuerpo.find("Cuenta de prueba"), std::string::npos);
    } else {
      EXPECT_EQ(r.cuerpo, leer_activo(tabla, c.clave));
    }
    // The header follows the entry served, not the name asked for: "/no-existe.js" is served as
    // text/javascript yet carries the policy because the main page is served.
    EXPECT_EQ(cabecera(r, "Content-Security-Policy") != "(ausente)",
              std::string_view(c.clave).ends_with(".html"));
  }
}

// Only lowercase extensions in this table are recognised: ".TXT", an unknown ".woff2" and a dot in
// a folder name all leave the fallback's text/html.
TEST(ServirActivo, TipoPorExtensionDelNombrePedido) {
  // Every name below falls back to the main page, whose bytes say nothing of
  // their type, so the name asked for decides.
  const auto tabla = activos_de_prueba();
  const std::pair<const char*, const char*> casos[] = {
      {"/x.css", "text/css"},
      {"/x.less", "text/css"},
      {"/x.sass", "text/css"},
      {"/x.styl", "text/css"},
      {"/x.csv", "text/csv"},
      {"/x.html", "text/html"},
      {"/x.ico", "image/vnd.microsoft.icon"},
      {"/x.js", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/x.json", "application/json"},
      {"/x.jsonld", "application/ld+json"},
      {"/x.mp4", "video/mp4"},
      {"/x.bin", "application/octet-stream"},
      {"/x.rtf", "application/rtf"},
      {"/x.svg", "image/svg+xml"},
      {"/x.txt", "text/plain"},
      {"/x.woff2", "text/html"},
      {"/x.TXT", "text/html"},
      {"/sin-extension", "text/html"},
      {"/carpeta.d/archivo", "text/html"},
  };
  for (const auto& [ruta, tipo] : casos) {
    SCOPED_TRACE(ruta);
    EXPECT_EQ(servir_activo(tabla, PoliticaCsp, ruta).tipo_contenido, tipo);
  }
}

TEST(ServirActivo, PaginaPrincipalConHashesDeScripts) {
  const auto tabla = activos_de_prueba();
  auto r = servir_activo(tabla, PoliticaCsp, "/");
  // The default policy gains only the script hashes, appended to script-src after 'self'.
  EXPECT_EQ(cabecera(r, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
            "script-src 'self' " +
                hashes_scripts());
  // The main page has no style elements, so it comes back unchanged.
  EXPECT_EQ(r.cuerpo, archivo("index.html"));

  auto ayuda = servir_activo(tabla, PoliticaCsp, "/ayuda/");
  // The help page's own inline hash is appended after the shared ones.
  EXPECT_TRUE(cabecera(ayuda, "Content-Security-Policy")
                  .ends_with("; script-src 'self' " + hashes_scripts() + " " +
                             std::string(hashes_de_pagina(tabla, "/ayuda/index.html")[2].texto)));
}

TEST(ServirActivo, CadaPeticionLlevaNoncesNuevos) {
  const auto tabla = activos_de_prueba();
  const std::regex nonce("nonce=\"([0-9]+)\"");
  std::vector<std::string> vistos;
  for (int i = 0; i < 2; ++i) {
    auto r = servir_activo(tabla, PoliticaCsp, "/cuenta.html");
    ASSERT_EQ(r.estado, 200);
    // The placeholder put in at packing time never reaches the browser.
    EXPECT_EQ(r.cuerpo.find(kMarcadorNonceEstilo), std::string::npos);

    // One nonce per style element, in order, each also in the header.
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(r.cuerpo.begin(), r.cuerpo.end(), nonce), fin; it != fin; ++it)
      nonces.push_back((*it)[1]);
    // The page has exactly two style elements; their nonces go into style-src after
    // 'unsafe-inline', in the order they appear in the body.
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_EQ(cabecera(r, "Content-Security-Policy"),
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] + "' 'nonce-" +
                  nonces[1] + "'; img-src 'self' data:; connect-src 'none'; script-src 'self' " +
                  hashes_scripts());

    // Apart from the nonces, the page is the file as written.
    std::string sin_nonces = std::regex_replace(r.cuerpo, std::regex(" nonce=\"[0-9]+\""), "");
    EXPECT_EQ(sin_nonces, archivo("cuenta.html"));
    vistos.insert(vistos.end(), nonces.begin(), nonces.end());
  }
  // Sorted, std::unique leaves the end in place only when all four nonces from the two requests
  // differ.
  std::sort(vistos.begin(), vistos.end());
  EXPECT_EQ(std::unique(vistos.begin(), vistos.end()), vistos.end()) << "a nonce was served twice";
}

TEST(ServirActivo, NoncesEnDecimalDe64Bits) {
  const auto tabla = activos_de_prueba();
  // The random source is injected; the two extremes show each value printed in full decimal, with
  // no padding or sign, up to 2^64 - 1.
  std::vector<std::uint64_t> azar = {0, 18446744073709551615u};
  size_t i = 0;
  auto r = servir_activo(tabla, PoliticaCsp, "/cuenta",
                         [&]() -> std::optional<std::uint64_t> { return azar[i++]; });
  EXPECT_NE(r.cuerpo.find("<style nonce=\"0\">"), std::string::npos);
  // The second element is written in upper case and has an attribute: the nonce goes right after
  // the tag name, before " media".
  EXPECT_NE(r.cuerpo.find("<STYLE nonce=\"18446744073709551615\" media=\"print\">"), std::string::npos);
  EXPECT_NE(cabecera(r, "Content-Security-Policy").find("'nonce-0' 'nonce-18446744073709551615'"),
            std::string::npos);
}

TEST(ServirActivo, SinAzarNoSaleLaPagina) {
  const auto tabla = activos_de_prueba();
  // With no random value the page is withheld: 500, a fixed text and no policy header.
  auto sin_azar = []() -> std::optional<std::uint64_t> { return std::nullopt; };
  auto r = servir_activo(tabla, PoliticaCsp, "/cuenta.html", sin_azar);
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(r.cuerpo, "failed to get random bytes");
  EXPECT_EQ(cabecera(r, "Content-Security-Policy"), "(ausente)");
  // A page without style elements needs no nonce.
  EXPECT_EQ(servir_activo(tabla, PoliticaCsp, "/", sin_azar).estado, 200);
}

TEST(ServirActivo, PoliticaConScriptSrcPropio) {
  const auto tabla = activos_de_prueba();
  struct Caso {
    const char* politica;
    std::string esperada;
  };
  // An existing script-src keeps its sources and gets 'self' only if it lacks it, then the hashes;
  // empty directives and stray spaces are dropped and the rest rejoined with "; "; an empty policy
  // yields script-src alone.
  const Caso casos[] = {
      {"default-src 'none'; script-src 'unsafe-eval'",
       "default-src 'none'; script-src 'unsafe-eval' 'self' " + hashes_scripts()},
      {"script-src 'self' ; ;default-src 'none'",
       "script-src 'self' " + hashes_scripts() + "; default-src 'none'"},
      {"", "script-src 'self' " + hashes_scripts()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.politica);
    EXPECT_EQ(cabecera(servir_activo(tabla, c.politica, "/"), "Content-Security-Policy"), c.esperada);
  }
}

TEST(ServirActivo, EntradasDanadasYTablaSinPrincipal) {
  const auto buena = activos_de_prueba();
  const auto& indice = *std::find_if(buena.archivos.begin(), buena.archivos.end(),
                                     [](const ArchivoEmpaquetado& a) { return a.clave == "/index.html"; });
  static const unsigned char kBasura[] = {0xde, 0xad, 0xbe, 0xef};
  // One byte short, and one extra byte past a valid stream: both must be refused, as the four
  // bytes of garbage are.
  std::vector<unsigned char> cortado(indice.comprimido.begin(), indice.comprimido.end() - 1);
  std::vector<unsigned char> con_sobrante(indice.comprimido.begin(), indice.comprimido.end());
  con_sobrante.push_back(0);
  // Listed in key order, as listar_activos yields the packed entries.
  const ArchivoEmpaquetado archivos[] = {
      {"/basura.txt", kBasura},
      {"/con-sobrante.txt", con_sobrante},
      {"/cortado.txt", cortado},
      {"/index.html", indice.comprimido},
  };
  TablaActivos tabla{archivos, {}, {}};
  for (const char* clave : {"/basura.txt", "/cortado.txt", "/con-sobrante.txt"}) {
    SCOPED_TRACE(clave);
    // A damaged entry reads as absent, so serving it falls back to the intact main page with 200.
    EXPECT_FALSE(leer_activo(tabla, clave));
    auto r = servir_activo(tabla, PoliticaCsp, clave);
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.cuerpo, archivo("index.html"));
  }
  EXPECT_FALSE(leer_activo(tabla, "/no-existe"));

  // Not even the main page: nothing to serve.
  auto r = servir_activo(TablaActivos{}, PoliticaCsp, "/");
  EXPECT_EQ(r.estado, 404);
  EXPECT_TRUE(r.cuerpo.empty());
}

}  // namespace
}  // namespace vurmo
