// The table that the build packed from ui/ and the page font, checked against
// the files themselves.
#include "configuracion/activos.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/despliegue.h"
#include "configuracion/contexto.h"
#include "configuracion/marcador.h"
#include "configuracion/servir.h"
#include "esperado.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

const fs::path kUi = fs::path(VURMO_FUENTES) / "ui";
const fs::path kFuente = fs::path(VURMO_FUENTES) / "node_modules/@expo-google-fonts/jersey-10";
// The build's copy of the font, with its 3 and 6 redrawn.
const fs::path kFuenteGenerada = fs::path(VURMO_BINARIOS) / "generado/configuracion/Jersey10-Regular.ttf";

// Key to source file of everything the table should hold.
std::map<std::string, fs::path> fuentes_esperadas() {
  auto archivos = prueba::archivos_de(kUi);
  archivos["/fuentes/Jersey10-Regular.ttf"] = kFuenteGenerada;
  archivos["/fuentes/Jersey10-LICENSE-OFL.txt"] = kFuente / "LICENSE_FONT";
  return archivos;
}

std::string esperado(const std::string& clave, const fs::path& ruta) {
  std::string datos = prueba::leer_archivo(ruta);
  if (clave.ends_with(".html"))
    datos = prueba::pagina_empaquetada(datos, "@VURMO_HOST_PRINCIPAL@", host_principal());
  return datos;
}

TEST(Activos, CadaArchivoEmpaquetadoEntero) {
  const auto tabla = tabla_empaquetada();
  const auto archivos = fuentes_esperadas();
  std::vector<std::string> claves;
  for (const auto& e : listar_activos(tabla)) claves.emplace_back(e.clave);
  std::vector<std::string> esperadas;
  for (const auto& [clave, ruta] : archivos) esperadas.push_back(clave);
  ASSERT_EQ(claves, esperadas);

  for (const auto& [clave, ruta] : archivos) {
    SCOPED_TRACE(clave);
    auto leido = leer_activo(tabla, clave);
    ASSERT_TRUE(leido);
    const std::string plano = esperado(clave, ruta);
    EXPECT_EQ(leido->size(), plano.size());
    EXPECT_EQ(*leido, plano);
  }
  EXPECT_FALSE(leer_activo(tabla, "/Index.html"));
  EXPECT_FALSE(leer_activo(tabla, "index.html"));
  EXPECT_FALSE(leer_activo(tabla, ""));
}

TEST(Activos, HashesCalculadosDeLosArchivos) {
  const auto tabla = tabla_empaquetada();
  std::vector<std::string> esperados;
  std::vector<std::string> paginas;
  for (const auto& [clave, ruta] : prueba::archivos_de(kUi)) {
    if (clave.ends_with(".js")) esperados.push_back(prueba::hash_csp_de(prueba::leer_archivo(ruta)));
    if (clave.ends_with(".html")) paginas.push_back(clave);
  }
  std::vector<std::string> globales;
  for (const auto& h : tabla.hashes_csp) {
    EXPECT_EQ(h.tipo, TipoHashCsp::Script);
    globales.emplace_back(h.texto);
  }
  EXPECT_EQ(globales, esperados);

  // Every page has its list; none of ours has an inline script.
  std::vector<std::string> con_lista;
  for (const auto& p : tabla.hashes_pagina) {
    con_lista.emplace_back(p.pagina);
    EXPECT_TRUE(p.hashes.empty()) << p.pagina;
  }
  EXPECT_EQ(con_lista, paginas);
}

TEST(Activos, PaginaPrincipalServida) {
  const auto tabla = tabla_empaquetada();
  std::string script_src;
  for (const auto& h : tabla.hashes_csp) script_src += " " + std::string(h.texto);
  const std::string politica =
      std::string(PoliticaCsp) + (script_src.empty() ? "" : "; script-src 'self'" + script_src);

  for (const char* ruta : {"", "/", "/index.html", "/perfiles/no-existe"}) {
    SCOPED_TRACE(ruta);
    auto r = servir_activo(tabla, PoliticaCsp, ruta);
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.tipo_contenido, "text/html");
    ASSERT_EQ(r.cabeceras.size(), 2u);
    EXPECT_EQ(r.cabeceras[1], (std::pair<std::string, std::string>{"Content-Security-Policy", politica}));
    // The main page carries no style placeholder, so it goes out as packed.
    EXPECT_EQ(r.cuerpo, leer_activo(tabla, "/index.html"));
  }
  const std::string pagina = *leer_activo(tabla, "/index.html");
  EXPECT_EQ(pagina.find(kMarcadorNonceEstilo), std::string::npos);
  EXPECT_EQ(pagina.find("@VURMO_"), std::string::npos);
  EXPECT_NE(
      pagina.find("Déjalo así: usa " + std::string(host_principal()) + ":8443 y, si falla, el respaldo."),
      std::string::npos);
}

TEST(Activos, TiposDeLosArchivosEmpaquetados) {
  const auto tabla = tabla_empaquetada();
  const std::pair<const char*, const char*> casos[] = {
      {"/fuentes/Jersey10-Regular.ttf", "application/font-sfnt"},
      {"/icono.png", "image/png"},
      {"/fuentes/Jersey10-LICENSE-OFL.txt", "text/plain"},
      {"/estilos.css", "text/css"},
      {"/index.html", "text/html"},
      {"/cuenta.html", "text/html"},
      {"/cuenta.js", "text/javascript"},
      {"/app.js", "text/javascript"},
  };
  for (const auto& [ruta, tipo] : casos) {
    SCOPED_TRACE(ruta);
    auto r = servir_activo(tabla, PoliticaCsp, ruta);
    EXPECT_EQ(r.tipo_contenido, tipo);
    if (!std::string_view(ruta).ends_with(".html") && leer_activo(tabla, ruta)) {
      EXPECT_EQ(r.cabeceras.size(), 1u) << "no policy header outside pages";
      EXPECT_EQ(r.cuerpo, leer_activo(tabla, ruta));
    }
  }
}

TEST(Activos, LogoYFuente) {
  const auto tabla = tabla_empaquetada();
  const std::string png = *leer_activo(tabla, "/icono.png");
  ASSERT_GE(png.size(), 26u);
  auto be32 = [&](size_t p) {
    return uint32_t(uint8_t(png[p])) << 24 | uint32_t(uint8_t(png[p + 1])) << 16 |
           uint32_t(uint8_t(png[p + 2])) << 8 | uint8_t(png[p + 3]);
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(png[24], 8) << "8 bits per channel";
  EXPECT_EQ(png[25], 6) << "RGBA";

  // The files are named after the font really inside them.
  const std::string ttf = *leer_activo(tabla, "/fuentes/Jersey10-Regular.ttf");
  const std::string utf16 = std::string("\0J\0e\0r\0s\0e\0y\0 \0\x31\0\x30", 18);
  EXPECT_NE(ttf.find(utf16), std::string::npos);
  // It is the changed font, not the one from npm, and says so by its name.
  const std::string utf16_cambiada = std::string("\0J\0e\0r\0s\0e\0y\0 \0\x31\0\x30\0 \0V\0u\0r\0m\0o\0S\0y\0n\0c", 38);
  EXPECT_NE(ttf.find(utf16_cambiada), std::string::npos);
  EXPECT_NE(ttf, prueba::leer_archivo(kFuente / "400Regular/Jersey10_400Regular.ttf"));
  const std::string licencia = *leer_activo(tabla, "/fuentes/Jersey10-LICENSE-OFL.txt");
  EXPECT_NE(licencia.find("The Soft Type Project Authors"), std::string::npos);
  EXPECT_NE(licencia.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
}

TEST(Activos, ReferenciasDeLaPaginaPrincipal) {
  // Every file that the main page and its style sheet name is packed, except
  // the account page, still to be written.
  const auto tabla = tabla_empaquetada();
  const std::regex referencia(R"re((?:href|src)="([^"#:]+)"|url\("([^"]+)"\))re");
  std::set<std::string> vistas;
  for (const char* clave : {"/index.html", "/estilos.css"}) {
    const std::string texto = *leer_activo(tabla, clave);
    for (std::sregex_iterator it(texto.begin(), texto.end(), referencia), fin; it != fin; ++it) {
      std::string ref = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      vistas.insert(ref);
      EXPECT_TRUE(leer_activo(tabla, "/" + ref)) << clave << " names " << ref;
    }
  }
  for (const char* ref : {"estilos.css", "icono.png", "app.js", "cuenta.html", "fuentes/Jersey10-Regular.ttf"})
    EXPECT_TRUE(vistas.count(ref)) << ref;
}

TEST(Activos, PaginaDeCuentaServida) {
  const auto tabla = tabla_empaquetada();
  const std::string hash_script =
      prueba::hash_csp_de(prueba::leer_archivo(kUi / "cuenta.js"));
  const std::regex estilo("<style( [^>]*)?>");
  const std::regex con_nonce("<style nonce=\"([0-9]+)\">");
  std::set<std::string> nonces;
  for (const char* ruta : {"/cuenta", "/cuenta.html"}) {
    SCOPED_TRACE(ruta);
    auto r = servir_activo(tabla, PoliticaCsp, ruta);
    ASSERT_EQ(r.estado, 200);
    EXPECT_EQ(r.tipo_contenido, "text/html");
    // One style element, carrying this request's nonce, which the header names.
    EXPECT_EQ(std::distance(std::sregex_iterator(r.cuerpo.begin(), r.cuerpo.end(), estilo), std::sregex_iterator()), 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.cuerpo, m, con_nonce));
    ASSERT_EQ(r.cabeceras.size(), 2u);
    const std::string& politica = r.cabeceras[1].second;
    EXPECT_NE(politica.find("style-src 'self' 'unsafe-inline' 'nonce-" + m[1].str() + "'"), std::string::npos);
    EXPECT_NE(politica.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(politica.find(hash_script), std::string::npos);
    EXPECT_NE(politica.find("connect-src 'none'"), std::string::npos);
    nonces.insert(m[1]);
  }
  EXPECT_EQ(nonces.size(), 2u) << "every request gets a nonce of its own";
}

TEST(Activos, MarcadoDeLaCuentaDentroDeLaPolitica) {
  // The account page runs under a nonce for styles and hashes for scripts:
  // markup that the policy refuses (style attributes, inline scripts, event
  // handler attributes) would silently do nothing, so it must not be there.
  const auto tabla = tabla_empaquetada();
  const std::string pagina = *leer_activo(tabla, "/cuenta.html");
  EXPECT_FALSE(std::regex_search(pagina, std::regex(R"(\sstyle\s*=)", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(pagina, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
  std::vector<std::string> scripts;
  const std::regex script(R"re(<script([^>]*)>([^<]*)</script>)re", std::regex::icase);
  for (std::sregex_iterator it(pagina.begin(), pagina.end(), script), fin; it != fin; ++it) {
    EXPECT_EQ((*it)[2].str(), "") << "an inline script";
    scripts.push_back((*it)[1].str());
  }
  EXPECT_EQ(scripts, std::vector<std::string>{" src=\"cuenta.js\""});

  // Every file it names is packed; the host is the built-in one.
  const std::regex referencia(R"re((?:href|src)="([^"#:]+)"|url\("([^"]+)"\))re");
  std::set<std::string> vistas;
  for (std::sregex_iterator it(pagina.begin(), pagina.end(), referencia), fin; it != fin; ++it) {
    std::string ref = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    vistas.insert(ref);
    EXPECT_TRUE(leer_activo(tabla, "/" + ref)) << "cuenta.html names " << ref;
  }
  EXPECT_EQ(vistas, (std::set<std::string>{"cuenta.js", "icono.png", "index.html", "fuentes/Jersey10-Regular.ttf"}));
  EXPECT_EQ(pagina.find("@VURMO_"), std::string::npos);
  EXPECT_NE(pagina.find("https://" + std::string(host_principal()) + ":8443/cuenta"), std::string::npos);
}

}  // namespace
}  // namespace vurmo
