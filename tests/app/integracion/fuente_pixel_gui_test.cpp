// The pixel font as the real window draws it: every pixel label of both pages,
// light and dark, at the window's usual and smallest sizes, must be drawn on
// the screen's pixel grid, with (almost) no smoothed, mixed-colour pixels.
//
// For each label the web view is pictured four times: as it is; with the
// label's text invisible (the exact background of every row: the button's
// gradient, the fill bar); with the text's box painted in the text colour; and
// with it painted in the shadow colour. A glyph pixel is one that differs
// between the first two; it is clean when it is the text colour or the
// shadow colour (over that background), and mixed otherwise. The table of
// mixed shares goes to the build's artefacts folder and to the output.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../pagina_prueba.h"
#include "app/comandos.h"
#include "app/escritorio.h"
#include "app/inicio.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using prueba::en_pagina;
using prueba::iterar_hasta;

const fs::path kArtefactos = fs::path(VURMO_BINARIOS) / "artefactos";

// At most this share of a label's glyph pixels may be mixed colours.
constexpr double kMaximoMezcla = 0.05;
// Colours within this many steps per channel are the same colour.
constexpr int kTolerancia = 2;

// One server with three profiles (to update, up to date, not installed); the
// first has two variants and a suggestion to change.
constexpr const char* kVista = R"({
  "versionApp": "0.3.4", "servidor": "https://vurmo.example:8443/vurmosync/", "nombreServidor": "Comunidad Vurmo",
  "anuncio": null, "ramTotalMb": 16384, "ramElegidaMb": null, "avisoRam": null, "avisoMinecraft": null,
  "segundoPlano": true, "autoActualizar": false,
  "hardware": {"resumen": "Ryzen 5 5600 con 16 GB de RAM", "motivo": "Te recomendamos Rendimiento."},
  "servidores": [{"id": "survival", "nombre": "Survival", "direccion": "mc.vurmo.example", "descripcion": "El mundo principal.",
                  "perfiles": ["survival", "creativo", "nuevo"], "carpeta": null, "variantes": []}],
  "perfiles": [
    {"id": "survival", "nombre": "Survival", "nombreLauncher": "Vurmo – Survival",
     "descripcion": "El mundo principal de la comunidad.", "minecraft": "1.21.1", "loader": "Fabric 0.16.5",
     "estado": "actualizar", "descargar": 3, "quitar": 1, "ajustesPendientes": 0, "opciones": [],
     "respaldo": null, "ramMb": 6144, "ramMinimaMb": 4096,
     "servidor": {"nombre": "Survival", "ip": "mc.vurmo.example"}, "entradaDirecta": true,
     "variantes": [
       {"id": "rendimiento", "nombre": "Rendimiento", "descripcion": "Más FPS en computadores modestos.", "recomendada": true},
       {"id": "calidad", "nombre": "Calidad", "descripcion": "Shaders y texturas para PCs potentes.", "recomendada": false}],
     "variante": "calidad", "varianteInstalada": "calidad",
     "avisoVariante": {"grave": false, "texto": "Con Rendimiento este PC iría más fluido.", "sugerida": "rendimiento"},
     "respetados": []},
    {"id": "creativo", "nombre": "Creativo", "nombreLauncher": "Vurmo – Creativo", "descripcion": "Construir sin límites.",
     "minecraft": "1.21.1", "loader": "Fabric 0.16.5", "estado": "al_dia", "descargar": 0, "quitar": 0,
     "ajustesPendientes": 0, "opciones": [], "respaldo": null, "ramMb": 4096, "ramMinimaMb": 2048,
     "servidor": null, "entradaDirecta": false, "variantes": [], "variante": null, "varianteInstalada": null,
     "avisoVariante": null, "respetados": []},
    {"id": "nuevo", "nombre": "Nuevo", "nombreLauncher": "Vurmo – Nuevo", "descripcion": "Un mundo recién abierto.",
     "minecraft": "1.21.1", "loader": "Fabric 0.16.5", "estado": "no_instalado", "descargar": 40, "quitar": 0,
     "ajustesPendientes": 0, "opciones": [], "respaldo": null, "ramMb": 4096, "ramMinimaMb": 2048,
     "servidor": null, "entradaDirecta": false, "variantes": [], "variante": null, "varianteInstalada": null,
     "avisoVariante": null, "respetados": []}]
})";

// The account: 11.500 blocks, a colour and a symbol owned, and either no clan
// or a founded clan the player leads alone.
constexpr const char* kJugador = R"({"nombre": "vurmito", "libres": 11500, "color": "rojo", "simbolo": "★",
  "inventario": {"colores": ["rojo"], "simbolos": ["★"]}})";
constexpr const char* kClan = R"({"tag": "VUR", "nombre": "Los Vurmos", "estado": "ACTIVO",
  "estilo": {"tipo": "degradado", "colores": ["#FF5555", "#FFAA00"]}, "soy_lider": true,
  "miembros": [{"nombre": "vurmito", "rol": "LIDER", "desde": 1700000000000}], "invitados": [],
  "formacion_vence": null, "plaza": null, "version": 3})";
constexpr const char* kCatalogo = R"({
  "precios": {"color_nombre": 1000, "simbolo": 300, "clan": 2000, "entrar_clan": 400, "cambio_clan": 300},
  "colores": [{"clave": "rojo", "nombre": "Rojo", "hex": "#FF5555", "poco_legible": false},
              {"clave": "azul", "nombre": "Azul", "hex": "#5555FF", "poco_legible": false},
              {"clave": "dorado", "nombre": "Dorado", "hex": "#FFAA00", "poco_legible": false}],
  "simbolos": ["★", "☠", "♥", "⚔"], "reparto": [[2, 1000], [3, 667], [4, 500]],
  "reglas": {"min_fundadores": 2, "max_integrantes": 10, "espera_salida_ms": 3000, "dias_solo": 3}})";

enum class Cuenta { SinSesion, SinClan, ConClan };

struct Estado {
  Cuenta cuenta = Cuenta::SinClan;
  Responder sincronizacion;  // the main button's sync, left running
};

ComandosRegistrados comandos_de_prueba(std::shared_ptr<Estado> estado) {
  ComandosRegistrados c;
  auto fijo = [](const char* texto) {
    return [v = ordered_json::parse(texto)](const Argumentos&) { return Resultado<ordered_json>(v); };
  };
  c.registrar("cargar", fijo(kVista));
  c.registrar("buscar_actualizacion", fijo("null"));
  c.registrar("estado_servidor", fijo(R"({"enLinea": true, "jugadores": 12, "maximo": 50, "version": "1.21.1",
                                          "nombres": ["Ana", "Beto"], "icono": null})"));
  c.registrar("cuenta_api", [estado](const Argumentos& a) {
    auto respuesta = [](int codigo, ordered_json datos) {
      return Resultado<ordered_json>(ordered_json{{"estado", codigo}, {"datos", std::move(datos)}});
    };
    const std::string& ruta = a.texto("ruta");
    if (ruta == "/yo") {
      if (estado->cuenta == Cuenta::SinSesion) return respuesta(401, {{"error", "Sin sesión."}});
      ordered_json yo{{"jugador", ordered_json::parse(kJugador)}, {"clan", nullptr}, {"invitaciones", json::array()}};
      if (estado->cuenta == Cuenta::ConClan) yo["clan"] = ordered_json::parse(kClan);
      return respuesta(200, yo);
    }
    if (ruta == "/catalogo") return respuesta(200, ordered_json::parse(kCatalogo));
    if (ruta == "/clan/salir/pedir") return respuesta(200, {{"token", "t-1"}, {"espera_ms", 3000}});
    return respuesta(404, {{"error", "No existe."}});
  });
  c.registrar("cuenta_ranking", [](const Argumentos&) {
    // The week closes in 3 days, 4 h 12 min 9 s.
    const std::int64_t ahora = g_get_real_time() / 1000;
    ordered_json semana{{"cierreMs", ahora + (3 * 86400 + 4 * 3600 + 12 * 60 + 9) * 1000LL}, {"especial", false}, {"premios", json::array()}};
    ordered_json doc{{"formato", 1}, {"zona", "America/Santiago"}, {"semana", semana}, {"pistas", json::array()}};
    return Resultado<ordered_json>(ordered_json{{"estado", 200}, {"datos", doc}});
  });
  return c;
}

// A picture of the web view, one 0xAARRGGBB word per pixel.
struct Foto {
  int ancho = 0;
  int alto = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t en(int x, int y) const { return px[static_cast<std::size_t>(y) * ancho + x]; }
};

int canal(std::uint32_t c, int i) { return static_cast<int>((c >> (16 - 8 * i)) & 0xff); }

bool mismo_color(std::uint32_t a, std::uint32_t b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(canal(a, i) - canal(b, i)) > kTolerancia) return false;
  return true;
}

// `arriba` at opacity `alfa` over `abajo`.
std::uint32_t mezclar(std::uint32_t arriba, double alfa, std::uint32_t abajo) {
  std::uint32_t r = 0;
  for (int i = 0; i < 3; ++i) {
    const double v = alfa * canal(arriba, i) + (1 - alfa) * canal(abajo, i);
    r |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(v + .5), 0, 255)) << (16 - 8 * i);
  }
  return r;
}

// One pixel-font character of a label: its box in view pixels (widened for
// the shadow), and the opacity of its text and shadow colours.
struct Caja {
  int x0, y0, x1, y1;
  double alfa_texto, alfa_sombra;
};

struct Etiqueta {
  std::string nombre;  // kind and text, for the table
  std::vector<Caja> cajas;
};

struct Fila {
  std::string etiqueta, tema, tamano;
  long glifos = 0, mezclados = 0;
  double cuota() const { return glifos == 0 ? 1.0 : static_cast<double>(mezclados) / glifos; }
};

// In-page helpers, installed once per page: the pixel-font characters of the
// labels a selector names, and the four looks of their text.
constexpr const char* kAyudantes = R"JS(
if (window.__medida) return true;
const alfa = (c) => { const m = /rgba?\(([^)]*)\)/.exec(c); if (!m) return 0; const p = m[1].split(',').map(Number); return p.length > 3 ? p[3] : 1; };
const opaco = (c) => { const m = /rgba?\(([^)]*)\)/.exec(c); if (!m) return 'transparent'; const p = m[1].split(',').map(Number); return `rgb(${p[0]}, ${p[1]}, ${p[2]})`; };
const colorSombra = (s) => { if (!s || s === 'none') return 'transparent'; const m = /rgba?\([^)]*\)/.exec(s); return m ? m[0] : 'transparent'; };
const pixel = (e) => getComputedStyle(e).fontFamily.includes('Jersey 10 VurmoSync');
// Colour pictures (emoji) are not the font's; neither are blanks.
const dibujo = /[\p{Emoji_Presentation}\uFE0F\u200D\s]/u;
const tocados = new Map();
window.__medida = {
  // The labels under `selector`: for each, its text and the boxes of its
  // pixel-font characters, when the whole label lies inside the view.
  etiquetas(selector) {
    const r = [];
    for (const raiz of document.querySelectorAll(selector)) {
      const caja = raiz.getBoundingClientRect();
      if (caja.width === 0 || caja.height === 0) continue;
      const dentro = caja.left >= 0 && caja.top >= 0 && caja.right <= innerWidth && caja.bottom <= innerHeight;
      const cajas = [];
      const paseo = document.createTreeWalker(raiz, NodeFilter.SHOW_TEXT);
      for (let n = paseo.nextNode(); n; n = paseo.nextNode()) {
        const padre = n.parentElement;
        if (!padre || !pixel(padre)) continue;
        const cs = getComputedStyle(padre);
        const sombra = colorSombra(cs.textShadow);
        let i = 0;
        const letras = [...n.data];
        for (let j = 0; j < letras.length; j++) {
          const ch = letras[j];
          const fin = i + ch.length;
          if (!dibujo.test(ch) && letras[j + 1] !== '\uFE0F') {
            const rango = document.createRange();
            rango.setStart(n, i);
            rango.setEnd(n, fin);
            const b = rango.getBoundingClientRect();
            if (b.width > 0) cajas.push([Math.floor(b.left) - 1, Math.floor(b.top) - 1, Math.ceil(b.right) + 3, Math.ceil(b.bottom) + 3, alfa(cs.color), alfa(sombra)]);
          }
          i = fin;
        }
      }
      r.push({ texto: raiz.textContent.replace(/\s+/g, ' ').trim(), dentro, cajas });
    }
    return r;
  },
  // 0: as the page draws it; 1: text invisible; 2: text box in the text
  // colour; 3: text box (and a margin for the shadow) in the shadow colour.
  aspecto(selectores, modo) {
    for (const [e, css] of tocados) e.style.cssText = css;
    tocados.clear();
    if (modo === 0) return;
    const padres = new Map();
    for (const s of selectores)
      for (const raiz of document.querySelectorAll(s)) {
        const paseo = document.createTreeWalker(raiz, NodeFilter.SHOW_TEXT);
        for (let n = paseo.nextNode(); n; n = paseo.nextNode()) {
          const p = n.parentElement;
          if (p && pixel(p) && !padres.has(p)) {
            const cs = getComputedStyle(p);
            padres.set(p, { color: cs.color, sombra: colorSombra(cs.textShadow) });
          }
        }
      }
    for (const [p, c] of padres) {
      tocados.set(p, p.style.cssText);
      p.style.setProperty('color', 'transparent', 'important');
      p.style.setProperty('text-shadow', 'none', 'important');
      p.style.setProperty('-webkit-text-stroke', '0', 'important');
      if (modo >= 2) {
        const fondo = opaco(modo === 2 ? c.color : c.sombra);
        p.style.setProperty('background-color', fondo, 'important');
        p.style.setProperty('background-image', 'none', 'important');
        if (modo === 3) p.style.setProperty('box-shadow', `0 0 0 4px ${fondo}`, 'important');
      }
    }
  },
};
return true;
)JS";

class FuentePixel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  void SetUp() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    estado = std::make_shared<Estado>();
    comandos = std::make_shared<const ComandosRegistrados>(comandos_de_prueba(estado));
    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(tabla_empaquetada()));
    o.manejador = [c = comandos, e = estado](Llamada l) {
      // The sync never ends by itself: the test sends its progress.
      if (l.comando == "sincronizar") {
        e->sincronizacion = std::move(l.responder);
        return true;
      }
      return manejador_comandos(*c, std::move(l));
    };
    escritorio = Escritorio::crear(std::move(o));
    escritorio->mostrar_ventana();
    ASSERT_TRUE(prueba::esperar_pagina(vista(), "vurmo://localhost/index.html"));
  }

  void TearDown() override {
    if (estado->sincronizacion) estado->sincronizacion(Respuesta::rechazo("fin de la prueba"));
    escritorio.reset();
    iterar_hasta([] { return !gtk_events_pending(); });
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }

  WebKitWebView* vista() const { return escritorio->vista(); }

  json js(const std::string& cuerpo) { return prueba::valor_en_pagina(vista(), cuerpo); }

  void esperar(int ms) {
    const auto fin = g_get_monotonic_time() + ms * 1000;
    iterar_hasta([&] { return g_get_monotonic_time() > fin; });
  }

  // Two frames drawn after the last change.
  void cuadros() {
    js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  }

  void tamano(int ancho, int alto) {
    ASSERT_EQ(prueba::poner_tamano(escritorio->ventana(), vista(), ancho, alto), json({ancho, alto}))
        << "the page's size";
  }

  void oscuro(bool v) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", v ? TRUE : FALSE, nullptr);
    const std::string quiero = v ? "rgb(29, 22, 20)" : "rgb(255, 247, 241)";
    std::string visto;
    iterar_hasta([&] {
      visto = en_pagina(vista(), "return getComputedStyle(document.body).backgroundColor;").value("valor", json()).dump();
      return visto == "\"" + quiero + "\"";
    });
    ASSERT_EQ(visto, "\"" + quiero + "\"") << "the scheme";
  }

  // Loads a page and waits until `listo` shows, with its fonts loaded; the
  // page's clock stands still, so that countdowns keep their text.
  void ir_a(const std::string& pagina, const std::string& listo) {
    const std::string uri = "vurmo://localhost/" + pagina;
    const auto base = [](const std::string& u) { return u.substr(0, u.find('#')); };
    const bool mismo_documento = base(prueba::uri_de(vista())) == base(uri);
    webkit_web_view_load_uri(vista(), uri.c_str());
    ASSERT_TRUE(prueba::esperar_pagina(vista(), uri));
    // Only the fragment changed: load the page afresh, so it asks for its
    // account again.
    if (mismo_documento) {
      webkit_web_view_reload(vista());
      esperar(100);
      ASSERT_TRUE(prueba::esperar_pagina(vista(), uri));
    }
    ASSERT_TRUE(iterar_hasta([&] {
      return en_pagina(vista(), "await document.fonts.ready; return !!document.querySelector(" +
                                    ordered_json(listo).dump() + ");")["valor"] == true;
    })) << pagina << " never showed " << listo;
    js("const t = Date.now(); Date.now = () => t; return true;");
    esperar(600);
  }

  Foto foto() {
    struct Espera {
      bool hecha = false;
      cairo_surface_t* superficie = nullptr;
    } espera;
    webkit_web_view_get_snapshot(
        vista(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer d) {
          auto* e = static_cast<Espera*>(d);
          e->superficie = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
          e->hecha = true;
        },
        &espera);
    Foto f;
    EXPECT_TRUE(iterar_hasta([&] { return espera.hecha; }));
    if (espera.superficie == nullptr) {
      ADD_FAILURE() << "no snapshot";
      return f;
    }
    cairo_surface_t* s = espera.superficie;
    cairo_surface_flush(s);
    f.ancho = cairo_image_surface_get_width(s);
    f.alto = cairo_image_surface_get_height(s);
    const int paso = cairo_image_surface_get_stride(s);
    const unsigned char* datos = cairo_image_surface_get_data(s);
    f.px.resize(static_cast<std::size_t>(f.ancho) * f.alto);
    for (int y = 0; y < f.alto; ++y)
      std::memcpy(&f.px[static_cast<std::size_t>(y) * f.ancho], datos + static_cast<std::ptrdiff_t>(y) * paso,
                  static_cast<std::size_t>(f.ancho) * 4);
    if (!nombre_foto.empty()) {
      fs::create_directories(kArtefactos);
      cairo_surface_write_to_png(s, (kArtefactos / (nombre_foto + ".png")).c_str());
      nombre_foto.clear();
    }
    cairo_surface_destroy(s);
    return f;
  }

  // Measures every label that `selectores` name ({kind, selector}), scrolling
  // each into view in turn, and adds a row per label to the table.
  void medir(const std::vector<std::pair<std::string, std::string>>& selectores, const std::string& foto_nombre = "") {
    ASSERT_EQ(js(kAyudantes), true);
    json lista = json::array();
    for (const auto& s : selectores) lista.push_back(s.second);
    std::set<std::string> hechas;
    std::size_t total = 0;
    bool primera = true;
    for (int vuelta = 0; vuelta < 20; ++vuelta) {
      // The labels, and the first not yet measured scrolled into view.
      std::vector<Etiqueta> ahora;
      int falta_k = -1, falta_i = -1;
      json todas = json::array();
      for (const auto& [tipo, selector] : selectores)
        todas.push_back(js("return __medida.etiquetas(" + json(selector).dump() + ");"));
      total = 0;
      for (std::size_t k = 0; k < selectores.size(); ++k)
        for (std::size_t i = 0; i < todas[k].size(); ++i) {
          ++total;
          const std::string clave = std::to_string(k) + "/" + std::to_string(i);
          if (hechas.contains(clave)) continue;
          const json& e = todas[k][i];
          if (!e["dentro"].get<bool>()) {
            if (falta_k < 0) falta_k = static_cast<int>(k), falta_i = static_cast<int>(i);
            continue;
          }
          hechas.insert(clave);
          Etiqueta et{selectores[k].first + " «" + e["texto"].get<std::string>() + "»", {}};
          for (const auto& c : e["cajas"])
            et.cajas.push_back({c[0].get<int>(), c[1].get<int>(), c[2].get<int>(), c[3].get<int>(),
                                c[4].get<double>(), c[5].get<double>()});
          ahora.push_back(std::move(et));
        }
      if (!ahora.empty()) {
        cuadros();
        Foto fotos[4];
        for (int modo = 0; modo < 4; ++modo) {
          js("__medida.aspecto(" + lista.dump() + ", " + std::to_string(modo) + "); return true;");
          cuadros();
          if (modo == 0 && primera) nombre_foto = foto_nombre;
          fotos[modo] = foto();
        }
        js("__medida.aspecto([], 0); return true;");
        primera = false;
        for (const auto& et : ahora) contar(et, fotos);
      }
      if (falta_k < 0) break;
      if (!ahora.empty()) continue;  // those in view first, then scroll to the next
      js("document.querySelectorAll(" + json(selectores[falta_k].second).dump() + ")[" + std::to_string(falta_i) +
         "].scrollIntoView({block: 'center'}); return true;");
      esperar(300);
    }
    EXPECT_EQ(hechas.size(), total) << "labels never fully in view";
    EXPECT_GT(total, 0u) << "no label for " << lista.dump();
  }

  void contar(const Etiqueta& et, const Foto (&f)[4]) {
    Fila fila{et.nombre, tema, tamano_actual};
    std::vector<char> visto(f[0].px.size(), 0);
    for (const Caja& c : et.cajas)
      for (int y = std::max(c.y0, 0); y < std::min(c.y1, f[0].alto); ++y)
        for (int x = std::max(c.x0, 0); x < std::min(c.x1, f[0].ancho); ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * f[0].ancho + x;
          if (visto[i]) continue;
          visto[i] = 1;
          const std::uint32_t dibujado = f[0].en(x, y), fondo = f[1].en(x, y);
          if (mismo_color(dibujado, fondo)) continue;
          ++fila.glifos;
          const bool texto = mismo_color(dibujado, mezclar(f[2].en(x, y), c.alfa_texto, fondo));
          const bool sombra = c.alfa_sombra > 0 && mismo_color(dibujado, mezclar(f[3].en(x, y), c.alfa_sombra, fondo));
          if (!texto && !sombra) ++fila.mezclados;
        }
    EXPECT_GT(fila.glifos, 0) << fila.etiqueta << " draws nothing";
    filas.push_back(fila);
  }

  // Every state of both pages that shows pixel labels.
  void recorrer() {
    // Main page: the server menu, then the server's profiles.
    ir_a("index.html", ".tarjeta.servidor");
    medir({{"botón chico", ".tarjeta.servidor .btn-mc .mc-texto"}}, "pixel-menu-" + tema + "-" + tamano_actual);
    js("document.querySelector('.tarjeta.servidor').click(); return true;");
    ASSERT_TRUE(iterar_hasta([&] { return js("return !!document.querySelector('.btn-variante');") == true; }));
    esperar(400);
    medir({{"botón principal", ".tarjeta[data-perfil] .btn-mc.accion .mc-texto"},
           {"título de variante", ".btn-variante .titulo"},
           {"botón chico", ".aviso-variante .btn-mc .mc-texto"}},
          "pixel-principal-" + tema + "-" + tamano_actual);
    // The first profile's sync, with each label of its button.
    js("document.querySelector('.tarjeta[data-perfil=\"survival\"] .btn-mc.accion').click(); return true;");
    ASSERT_TRUE(iterar_hasta([&] { return static_cast<bool>(estado->sincronizacion); })) << "no sync started";
    const std::string boton = ".tarjeta[data-perfil=\"survival\"] .btn-mc.accion .mc-texto";
    esperar(300);
    medir({{"botón principal", boton}});
    const char* progresos[] = {
        R"({"fase": "descargando", "hecho": 0, "total": 0, "detalle": null})",
        R"({"fase": "descargando", "hecho": 1, "total": 1, "detalle": "iris.jar"})",
        R"({"fase": "descargando", "hecho": 3, "total": 10, "detalle": "sodium-fabric-0.6.0.jar"})",
        R"({"fase": "descargando", "hecho": 8, "total": 8, "detalle": "iris.jar"})",
        R"({"fase": "aplicando", "hecho": 8, "total": 8, "detalle": null})",
        R"({"fase": "listo", "hecho": 8, "total": 8, "detalle": null})",
    };
    for (const char* p : progresos) {
      ordered_json carga = ordered_json::parse(p);
      carga["perfil"] = "survival";
      escritorio->emitir("progreso", carga);
      esperar(450);  // the fill bar's width is animated
      medir({{"botón principal", boton}}, carga["hecho"] == 3 ? "pixel-descargando-" + tema + "-" + tamano_actual : "");
    }
    estado->sincronizacion(Respuesta::rechazo("fin de la prueba"));
    estado->sincronizacion = nullptr;

    // Account page.
    estado->cuenta = Cuenta::SinSesion;
    ir_a("cuenta.html", "#vista-login:not([hidden]) .btn-mc");
    medir({{"botón de la cuenta", "#vista-login .btn-mc"}});
    estado->cuenta = Cuenta::SinClan;
    ir_a("cuenta.html#resumen", ".saldo-numero");
    medir({{"saldo", ".saldo-numero"}, {"vista del chat", "#vista-panel .chat"}},
          "pixel-resumen-" + tema + "-" + tamano_actual);
    ir_a("cuenta.html#personalizar", ".muestras button.muestra");
    js("[...document.querySelectorAll('button.muestra')].find((b) => b.textContent.includes('Azul')).click();"
       " return true;");
    esperar(300);
    medir({{"botón de la cuenta", "#vista-panel .btn-mc"}, {"vista del chat", "#vista-panel .chat"}},
          "pixel-personalizar-" + tema + "-" + tamano_actual);
    ir_a("cuenta.html#clan", ".preset");
    medir({{"color prefijado", ".preset"}, {"botón de la cuenta", "#vista-panel .btn-mc"}},
          "pixel-clan-" + tema + "-" + tamano_actual);
    estado->cuenta = Cuenta::ConClan;
    ir_a("cuenta.html#clan", ".peligro");
    medir({{"vista del chat", "#vista-panel .chat"}}, "pixel-miclan-" + tema + "-" + tamano_actual);
    // The lock's count stays as it first shows.
    js("window.setInterval = () => 0;"
       " [...document.querySelectorAll('button.peligro')].find((b) => b.textContent === 'Salir del clan').click();"
       " return true;");
    ASSERT_TRUE(iterar_hasta([&] { return js("return !!document.querySelector('#modal-aceptar .pixel');") == true; }));
    esperar(400);
    medir({{"cuenta del diálogo", "#modal-aceptar .pixel"}}, "pixel-dialogo-" + tema + "-" + tamano_actual);
    estado->cuenta = Cuenta::SinClan;
    ir_a("cuenta.html#elytras", "#elytras-cuenta");
    esperar(1000);  // a tick of the countdown on the still clock
    medir({{"cuenta atrás", "#elytras-cuenta"}}, "pixel-elytras-" + tema + "-" + tamano_actual);
  }

  void cada_etiqueta_en(int ancho, int alto);

  std::shared_ptr<Estado> estado;
  std::shared_ptr<const ComandosRegistrados> comandos;
  std::unique_ptr<Escritorio> escritorio;
  std::string tema, tamano_actual, nombre_foto;
  std::vector<Fila> filas;
};

// Every label at one window size, light and dark; the table of mixed
// pixels goes to the artefacts as fuente-pixel-mezcla-<size>.tsv.
void FuentePixel::cada_etiqueta_en(int ancho, int alto) {
  tamano_actual = std::to_string(ancho) + "x" + std::to_string(alto);
  ASSERT_NO_FATAL_FAILURE(tamano(ancho, alto));
  for (const bool o : {false, true}) {
    tema = o ? "oscuro" : "claro";
    ASSERT_NO_FATAL_FAILURE(oscuro(o));
    ASSERT_NO_FATAL_FAILURE(recorrer());
  }

  std::ostringstream tabla;
  tabla << "etiqueta\ttema\ttamaño\tglifos\tmezclados\tcuota\n";
  for (const Fila& f : filas) {
    char cuota[16];
    std::snprintf(cuota, sizeof cuota, "%.1f %%", 100 * f.cuota());
    tabla << f.etiqueta << '\t' << f.tema << '\t' << f.tamano << '\t' << f.glifos << '\t' << f.mezclados << '\t'
          << cuota << '\n';
  }
  fs::create_directories(kArtefactos);
  std::ofstream(kArtefactos / ("fuente-pixel-mezcla-" + tamano_actual + ".tsv")) << tabla.str();
  std::printf("%s", tabla.str().c_str());
  for (const Fila& f : filas)
    EXPECT_LE(f.cuota(), kMaximoMezcla) << f.etiqueta << ", " << f.tema << ", " << f.tamano << ": " << f.mezclados
                                         << " of " << f.glifos << " glyph pixels are mixed colours";
}

// One test per window size, each within its time limit on a busy machine.
TEST_F(FuentePixel, CadaEtiquetaSobreLaCuadriculaDePixeles) { cada_etiqueta_en(980, 700); }

TEST_F(FuentePixel, CadaEtiquetaSobreLaCuadriculaDePixelesEnUnaVentanaMenor) { cada_etiqueta_en(780, 580); }

// The symbols a player wears before the name (★ ☠ ♥ ⚔) and the ✓ of an owned
// one are not in the pixel font: the system's fonts draw them, and they read
// only as those draw them, smoothed and at a text size. Each is pictured as
// the page draws it and beside it as plain text in its face, weight and
// colours, at the size it should have and smoothed, at the same fraction of a
// pixel: the two drawings must be the same.
constexpr const char* kSimbolos = R"JS(
if (window.__simbolos) return true;
// The first character under `e` that is not blank, as a range.
const primero = (e) => {
  const paseo = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = paseo.nextNode(); n; n = paseo.nextNode()) {
    const i = n.data.search(/\S/);
    if (i < 0) continue;
    const r = document.createRange();
    r.setStart(n, i);
    r.setEnd(n, i + String.fromCodePoint(n.data.codePointAt(i)).length);
    return r;
  }
  return null;
};
const fondo = (e) => {
  for (; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor;
    if (c !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(c)) return c;
  }
  return getComputedStyle(document.documentElement).backgroundColor;
};
const caja = (r) => { const b = r.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
const fraccion = (v) => v - Math.floor(v);
const padres = [];
const referencias = [];
window.__simbolos = {
  // For each [kind, selector, size, shadowless], every element the selector
  // names whose symbol lies in view gets its reference, drawn with the
  // element's shadow or, when `shadowless`, with none; returns both boxes of
  // each.
  poner(casos) {
    const r = [];
    let x = 8;
    for (const [tipo, selector, tamano, sinSombra] of casos)
      for (const e of document.querySelectorAll(selector)) {
        const rango = primero(e);
        if (!rango) continue;
        const b = caja(rango);
        if (b[0] < 4 || b[1] < 4 || b[2] > innerWidth - 4 || b[3] > innerHeight - 4) continue;
        const p = rango.startContainer.parentElement;
        const cs = getComputedStyle(p);
        const ref = document.createElement('span');
        ref.textContent = rango.toString();
        const estilo = {
          position: 'fixed', left: `${x}px`, top: '8px', 'z-index': '2147483647', margin: '0', padding: '8px',
          border: '0', 'border-radius': '0', 'box-shadow': 'none', 'font-family': cs.fontFamily,
          'font-size': tamano, 'font-weight': cs.fontWeight, 'font-style': cs.fontStyle, 'line-height': 'normal',
          'letter-spacing': 'normal', color: cs.color, 'text-shadow': sinSombra ? 'none' : cs.textShadow, background: fondo(p),
          '-webkit-font-smoothing': 'auto', 'text-rendering': 'auto',
        };
        for (const [k, v] of Object.entries(estilo)) ref.style.setProperty(k, v, 'important');
        document.body.append(ref);
        const rangoRef = document.createRange();
        rangoRef.selectNodeContents(ref);
        let c = caja(rangoRef);
        ref.style.setProperty('left', `${x + fraccion(b[0] - c[0])}px`, 'important');
        ref.style.setProperty('top', `${8 + fraccion(b[1] - c[1])}px`, 'important');
        c = caja(rangoRef);
        x = Math.ceil(c[2]) + 16;
        padres.push(p);
        referencias.push(ref);
        r.push({ tipo, texto: rango.toString(), caja: b, referencia: c });
      }
    return r;
  },
  // The symbols and their references drawn invisible.
  ocultar() {
    for (const p of [...padres, ...referencias]) {
      p.style.setProperty('color', 'transparent', 'important');
      p.style.setProperty('text-shadow', 'none', 'important');
    }
  },
  // The references gone and the symbols drawn again.
  quitar() {
    for (const ref of referencias) ref.remove();
    for (const p of padres) {
      p.style.removeProperty('color');
      p.style.removeProperty('text-shadow');
    }
    padres.length = 0;
    referencias.length = 0;
  },
};
return true;
)JS";

// How far a pixel is from the same pixel with the symbol invisible: the
// largest change of a channel, 0 to 255.
struct Tinta {
  int ancho = 0, alto = 0;
  std::vector<int> d;
  int en(int x, int y) const { return d[static_cast<std::size_t>(y) * ancho + x]; }
};

Tinta tinta(const Foto& dibujado, const Foto& vacio, int x0, int y0, int ancho, int alto) {
  Tinta t{ancho, alto, std::vector<int>(static_cast<std::size_t>(ancho) * alto, 0)};
  for (int y = 0; y < alto; ++y)
    for (int x = 0; x < ancho; ++x) {
      const int px = x0 + x, py = y0 + y;
      if (px < 0 || py < 0 || px >= dibujado.ancho || py >= dibujado.alto) continue;
      int m = 0;
      for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(canal(dibujado.en(px, py), i) - canal(vacio.en(px, py), i)));
      t.d[static_cast<std::size_t>(y) * ancho + x] = m;
    }
  return t;
}

// The ink's bounding box (width and height) and the share of its pixels drawn
// in part (smoothed edges).
struct Forma {
  int ancho = 0, alto = 0;
  double parciales = 0;
};

Forma forma(const Tinta& t) {
  int x0 = t.ancho, y0 = t.alto, x1 = -1, y1 = -1, maximo = 0;
  for (int v : t.d) maximo = std::max(maximo, v);
  long tinta = 0, parciales = 0;
  for (int y = 0; y < t.alto; ++y)
    for (int x = 0; x < t.ancho; ++x) {
      const int v = t.en(x, y);
      if (v <= kTolerancia * 4) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      ++tinta;
      if (v < maximo * 9 / 10) ++parciales;
    }
  if (x1 < 0) return {};
  return {x1 - x0 + 1, y1 - y0 + 1, static_cast<double>(parciales) / tinta};
}

// A symbol as the page draws it beside its reference: the shapes of both,
// the share of their ink that differs, and the share of their inked pixels
// that look otherwise in the two (a shadow over or under the glyph).
struct Comparacion {
  Forma dibujo, referencia;
  double diferencia = 1;
  double cubierta = 1;
};

// A change of a channel by more than this many steps shows to the eye.
constexpr int kVisible = 24;

Comparacion comparar(const json& puesto, const Foto& dibujado, const Foto& vacio) {
  // The same window around both, from the pixel the symbol's box starts in:
  // wide enough for the larger of the two and a 2 px shadow.
  const json& c = puesto["caja"];
  const json& r = puesto["referencia"];
  const int ancho = static_cast<int>(std::ceil(std::max(c[2].get<double>() - c[0].get<double>(),
                                                        r[2].get<double>() - r[0].get<double>()))) + 6;
  const int alto = static_cast<int>(std::ceil(std::max(c[3].get<double>() - c[1].get<double>(),
                                                       r[3].get<double>() - r[1].get<double>()))) + 6;
  const auto origen = [](const json& b, int i) { return static_cast<int>(std::floor(b[i].get<double>())) - 2; };
  const Tinta t = tinta(dibujado, vacio, origen(c, 0), origen(c, 1), ancho, alto);
  const Tinta e = tinta(dibujado, vacio, origen(r, 0), origen(r, 1), ancho, alto);
  long distinta = 0, total = 0, entintados = 0, cambiados = 0;
  for (std::size_t i = 0; i < t.d.size(); ++i) {
    distinta += std::abs(t.d[i] - e.d[i]);
    total += std::max(t.d[i], e.d[i]);
    if (std::max(t.d[i], e.d[i]) <= kTolerancia * 4) continue;
    ++entintados;
    if (std::abs(t.d[i] - e.d[i]) > kVisible) ++cambiados;
  }
  return {forma(t), forma(e), total == 0 ? 1.0 : static_cast<double>(distinta) / total,
          entintados == 0 ? 1.0 : static_cast<double>(cambiados) / entintados};
}

std::string linea_de(const std::string& nombre, const std::string& tema, const Comparacion& k) {
  char linea[256];
  std::snprintf(linea, sizeof linea, "%s\t%s\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%.2f\t%.2f\n", nombre.c_str(),
                tema.c_str(), k.dibujo.ancho, k.dibujo.alto, k.dibujo.parciales, k.referencia.ancho,
                k.referencia.alto, k.referencia.parciales, k.diferencia, k.cubierta);
  return linea;
}

constexpr const char* kCabeceraSimbolos =
    "símbolo\ttema\tancho\talto\tparciales\tancho esperado\talto esperado\tparciales esperados\tdiferencia\t"
    "cubierta\n";

TEST_F(FuentePixel, LosSimbolosSeDibujanComoTextoSuave) {
  // Each kind of symbol and the size it is drawn at.
  const json casos = json::array({
      {"ficha", ".fichas .ficha", "22px", false},
      {"marca de comprado", ".ficha .marca-propia", "11px", false},
      {"vista del chat", "#vista-panel [aria-label=\"Vista previa en el chat\"]", "15px", false},
  });
  ASSERT_NO_FATAL_FAILURE(tamano(980, 700));
  std::ostringstream tabla;
  tabla << kCabeceraSimbolos;
  for (const bool o : {false, true}) {
    tema = o ? "oscuro" : "claro";
    SCOPED_TRACE(tema);
    ASSERT_NO_FATAL_FAILURE(oscuro(o));
    estado->cuenta = Cuenta::SinClan;
    ir_a("cuenta.html#personalizar", ".fichas .ficha");
    js("document.querySelector('.fichas').scrollIntoView({block: 'center'}); return true;");
    esperar(300);
    ASSERT_EQ(js(kSimbolos), true);
    const json puestos = js("return __simbolos.poner(" + casos.dump() + ");");
    ASSERT_TRUE(puestos.is_array());
    std::set<std::string> tipos;
    for (const auto& p : puestos) tipos.insert(p["tipo"].get<std::string>());
    ASSERT_EQ(tipos.size(), casos.size()) << "a kind of symbol is not in view: " << puestos.dump();
    cuadros();
    nombre_foto = "simbolos-" + tema;
    const Foto dibujado = foto();
    js("__simbolos.ocultar(); return true;");
    cuadros();
    const Foto vacio = foto();
    for (const auto& p : puestos) {
      const std::string nombre = p["tipo"].get<std::string>() + " «" + p["texto"].get<std::string>() + "»";
      SCOPED_TRACE(nombre);
      const Comparacion k = comparar(p, dibujado, vacio);
      tabla << linea_de(nombre, tema, k);
      ASSERT_GT(k.referencia.ancho, 0) << "the reference draws nothing";
      EXPECT_NEAR(k.dibujo.ancho, k.referencia.ancho, 1) << "drawn at another size";
      EXPECT_NEAR(k.dibujo.alto, k.referencia.alto, 1) << "drawn at another size";
      EXPECT_LE(k.diferencia, 0.1) << "drawn otherwise than as smoothed text (" << k.dibujo.parciales
                                   << " of its ink pixels drawn in part, " << k.referencia.parciales << " as text)";
    }
  }
  fs::create_directories(kArtefactos);
  std::ofstream(kArtefactos / "simbolos.tsv") << tabla.str();
  std::printf("%s", tabla.str().c_str());
}

// The chat preview shows the symbol before the name at the chat's size. The
// chat's 2 px shadow would fill the thin strokes and gaps of a small glyph
// (DejaVu Sans's ☠ turns into a grey smudge), so each of the four symbols a
// player may buy, light and dark, must draw as the same glyph with no shadow.
TEST_F(FuentePixel, CadaSimboloDeLaVistaDelChatSeLee) {
  ASSERT_NO_FATAL_FAILURE(tamano(980, 700));
  std::ostringstream tabla;
  tabla << kCabeceraSimbolos;
  for (const bool o : {false, true}) {
    tema = o ? "oscuro" : "claro";
    SCOPED_TRACE(tema);
    ASSERT_NO_FATAL_FAILURE(oscuro(o));
    estado->cuenta = Cuenta::SinClan;
    ir_a("cuenta.html#personalizar", ".fichas .ficha");
    ASSERT_EQ(js(kSimbolos), true);
    int n = 0;
    for (const char* simbolo : {"★", "♥", "⚔", "☠"}) {
      SCOPED_TRACE(simbolo);
      const std::string s = json(simbolo).dump();
      // Picked, its symbol is the one the symbol card's preview shows.
      ASSERT_EQ(js("const b = [...document.querySelectorAll('.fichas .ficha')].find((f) => f.textContent.startsWith(" +
                   s + ")); if (!b) return false; b.click(); return true;"),
                true);
      ASSERT_TRUE(iterar_hasta([&] {
        return js("const v = [...document.querySelectorAll('.fichas ~ .compra .chat .simbolo')];"
                  " if (v.length !== 1 || v[0].textContent !== " + s + ") return false;"
                  " v[0].setAttribute('data-medido', ''); v[0].scrollIntoView({block: 'center'}); return true;") ==
               true;
      })) << "the preview never showed it";
      esperar(300);
      const json puestos =
          js(R"(return __simbolos.poner([["vista del chat", "[data-medido]", "15px", true]]);)");
      ASSERT_TRUE(puestos.is_array() && puestos.size() == 1) << puestos.dump();
      cuadros();
      nombre_foto = "simbolo-chat-" + tema + "-" + std::to_string(++n);
      const Foto dibujado = foto();
      js("__simbolos.ocultar(); return true;");
      cuadros();
      const Foto vacio = foto();
      js("__simbolos.quitar(); return true;");
      const Comparacion k = comparar(puestos[0], dibujado, vacio);
      tabla << linea_de(std::string("vista del chat «") + simbolo + "»", tema, k);
      ASSERT_GT(k.referencia.ancho, 0) << "the reference draws nothing";
      EXPECT_LE(k.cubierta, 0.05) << 100 * k.cubierta << " % of the glyph's pixels look otherwise than with no "
                                  << "shadow";
      EXPECT_NEAR(k.dibujo.ancho, k.referencia.ancho, 1) << "the shadow widens it";
      EXPECT_NEAR(k.dibujo.alto, k.referencia.alto, 1) << "the shadow heightens it";
      EXPECT_LE(k.diferencia, 0.1) << 100 * k.diferencia << " % of its ink differs from the glyph with no shadow";
    }
  }
  fs::create_directories(kArtefactos);
  std::ofstream(kArtefactos / "simbolos-chat.tsv") << tabla.str();
  std::printf("%s", tabla.str().c_str());
}

}  // namespace
}  // namespace vurmo
