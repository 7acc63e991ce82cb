// The table that the build packed from ui/ and the page font, checked against
// the files themselves.
#include "configuracion/activos.h"

#include <ft2build.h>
#include FT_FREETYPE_H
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
// The build's copy of the font, with its 3, 6 and ¡ redrawn.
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

// The packed font's pixels, as the pages draw it: one font pixel (75 of its
// 1400 units) per screen pixel, unsmoothed. Each character is the set of its
// pixels, (column, row) with row 0 on the baseline and negative rows below it.
class PixelesDeLaFuente {
 public:
  explicit PixelesDeLaFuente(std::string ttf) : ttf_(std::move(ttf)) {
    if (FT_Init_FreeType(&biblioteca_) != 0) return;
    if (FT_New_Memory_Face(biblioteca_, reinterpret_cast<const FT_Byte*>(ttf_.data()),
                           static_cast<FT_Long>(ttf_.size()), 0, &cara_) != 0)
      return;
    // 1400/75 px to the em, in 64ths of a pixel.
    FT_Set_Char_Size(cara_, 0, (1400 * 64 + 37) / 75, 72, 72);
  }
  ~PixelesDeLaFuente() {
    if (cara_ != nullptr) FT_Done_Face(cara_);
    if (biblioteca_ != nullptr) FT_Done_FreeType(biblioteca_);
  }
  PixelesDeLaFuente(const PixelesDeLaFuente&) = delete;
  PixelesDeLaFuente& operator=(const PixelesDeLaFuente&) = delete;

  bool abierta() const { return cara_ != nullptr; }

  std::set<std::pair<int, int>> de(char32_t c) {
    std::set<std::pair<int, int>> celdas;
    const FT_UInt glifo = FT_Get_Char_Index(cara_, c);
    EXPECT_NE(glifo, 0u) << "the font has no U+" << std::hex << static_cast<unsigned>(c);
    if (glifo == 0 || FT_Load_Glyph(cara_, glifo, FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO) != 0)
      return celdas;
    const FT_Bitmap& b = cara_->glyph->bitmap;
    for (unsigned fila = 0; fila < b.rows; ++fila)
      for (unsigned x = 0; x < b.width; ++x)
        if (b.buffer[fila * b.pitch + x / 8] & (0x80 >> (x % 8)))
          celdas.insert({cara_->glyph->bitmap_left + static_cast<int>(x),
                         cara_->glyph->bitmap_top - 1 - static_cast<int>(fila)});
    return celdas;
  }

 private:
  std::string ttf_;
  FT_Library biblioteca_ = nullptr;
  FT_Face cara_ = nullptr;
};

int fila_mas_baja(const std::set<std::pair<int, int>>& celdas) {
  int r = 0;
  for (const auto& [x, y] : celdas) r = std::min(r, y);
  return r;
}

TEST(Activos, LaExclamacionDeAperturaNoSeLeeComoUnaI) {
  // "¡LISTO!" on the main button, "¡hola!" in the chat: the face's own ¡ is
  // pixel for pixel its i.
  PixelesDeLaFuente fuente(*leer_activo(tabla_empaquetada(), "/fuentes/Jersey10-Regular.ttf"));
  ASSERT_TRUE(fuente.abierta());
  const auto abre = fuente.de(U'¡'), cierra = fuente.de(U'!'), i = fuente.de(U'i');
  ASSERT_FALSE(abre.empty());
  EXPECT_NE(abre, i) << "¡ is drawn as i";
  // The ! turned over, as the face has it.
  std::set<std::pair<int, int>> volteada;
  for (const auto& [x, y] : cierra) volteada.insert({x, -y});
  const int bajar = fila_mas_baja(abre) - fila_mas_baja(volteada);
  std::set<std::pair<int, int>> en_su_sitio;
  for (const auto& [x, y] : volteada) en_su_sitio.insert({x, y + bajar});
  EXPECT_EQ(abre, en_su_sitio) << "¡ is not the ! turned over";
  // Set lower, as most faces set it: its stem goes below the baseline, no
  // deeper than the descenders.
  int descendentes = 0;
  for (char32_t c : {U'p', U'g', U'j', U'q', U'y'}) descendentes = std::min(descendentes, fila_mas_baja(fuente.de(c)));
  EXPECT_EQ(descendentes, -2);
  EXPECT_LT(fila_mas_baja(abre), 0) << "¡ stands on the baseline";
  EXPECT_GE(fila_mas_baja(abre), descendentes) << "¡ goes deeper than the descenders";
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
