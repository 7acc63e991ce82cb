// A toast over an open dialog in the real window, at its smallest size, at
// its usual one and at a larger one. The toast is drawn above the dialog (both in the top layer)
// and hides what it covers: each dialog a toast can meet is opened the way a
// player meets it with a toast showing, and then no enabled control of the
// dialog may lie under the toast, every point of each control must be the
// control's for the pointer, and a mouse click on the dialog's main button,
// at its point nearest the toast, must do its work. The dialog moves out of
// the toast's way only when the toast would touch it, and toasts that follow
// each other never move it down again while it stays open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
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

// Two profiles to update: "survival", with a backup to go back to, and
// "creativo", whose chosen variant is too heavy for this PC.
constexpr const char* kVista = R"({
  "versionApp": "0.3.4", "servidor": "https://vurmo.example:8443/vurmosync/", "nombreServidor": "Comunidad Vurmo",
  "anuncio": null, "servidores": [], "ramTotalMb": 16384, "ramElegidaMb": null, "avisoRam": null,
  "avisoMinecraft": null, "segundoPlano": true, "autoActualizar": false,
  "hardware": {"resumen": "Ryzen 5 5600 con 8 GB de RAM", "motivo": "Te recomendamos Rendimiento."},
  "perfiles": [
    {"id": "survival", "nombre": "Survival", "nombreLauncher": "Vurmo – Survival",
     "descripcion": "El mundo principal de la comunidad.", "minecraft": "1.21.1", "loader": "Fabric 0.16.5",
     "estado": "actualizar", "descargar": 3, "quitar": 1, "ajustesPendientes": 0, "opciones": [],
     "respaldo": "2026-03-05_14-07-09", "ramMb": 6144, "ramMinimaMb": 4096, "servidor": null,
     "entradaDirecta": null, "variantes": [], "variante": null, "varianteInstalada": null,
     "avisoVariante": null, "respetados": []},
    {"id": "creativo", "nombre": "Creativo", "nombreLauncher": "Vurmo – Creativo",
     "descripcion": "Construir sin límites.", "minecraft": "1.21.1", "loader": "Fabric 0.16.5",
     "estado": "actualizar", "descargar": 12, "quitar": 0, "ajustesPendientes": 0, "opciones": [],
     "respaldo": null, "ramMb": 4096, "ramMinimaMb": 2048, "servidor": null, "entradaDirecta": null,
     "variantes": [
       {"id": "rendimiento", "nombre": "Rendimiento", "descripcion": "Más FPS en computadores modestos.", "recomendada": true},
       {"id": "calidad", "nombre": "Calidad", "descripcion": "Shaders y texturas para PCs potentes.", "recomendada": false}],
     "variante": "calidad", "varianteInstalada": null,
     "avisoVariante": {"grave": true, "texto": "Con Calidad este PC podría ir muy lento o cerrarse.", "sugerida": "rendimiento"},
     "respetados": []}]
})";

// The sync of "survival" keeps every game option the player had changed: the
// longest toast the page shows, for 8 s.
ordered_json survival_sincronizado() {
  ordered_json p = ordered_json::parse(kVista)["perfiles"][0];
  p["estado"] = "al_dia";
  p["descargar"] = 0;
  p["quitar"] = 0;
  p["respetados"] = {"renderDistance",   "simulationDistance",   "entityShadows",
                     "biomeBlendRadius", "mipmapLevels",         "maxFps",
                     "particles",        "entityDistanceScaling"};
  return p;
}

constexpr const char* kToastSync =
    "Mantuvimos tus ajustes de distancia de render, distancia de simulación, sombras de entidades, mezcla de "
    "biomas, mipmaps, FPS máximos, partículas, distancia de entidades, porque los habías cambiado tú.";

ComandosRegistrados comandos_de_prueba() {
  ComandosRegistrados c;
  auto fijo = [](ordered_json v) { return [v](const Argumentos&) { return Resultado<ordered_json>(v); }; };
  c.registrar("cargar", fijo(ordered_json::parse(kVista)));
  c.registrar("buscar_actualizacion", fijo(nullptr));
  c.registrar("sincronizar", fijo(survival_sincronizado()));
  c.registrar("guardar_ajustes", fijo(nullptr));
  c.registrar("deshacer", fijo(nullptr));
  c.registrar("elegir_variante", fijo(ordered_json::parse(kVista)["perfiles"][1]));
  return c;
}

// In the page: what of the open dialog's enabled controls the toast leaves
// the pointer. For each control, its part in sight (inside the window and
// every scrolling box around it; a control scrolled out of sight is left
// out), whether that part meets the toast's box, and the points of a 3×3 grid
// over it where the pointer finds something else. Null while no dialog is
// open or no toast shows.
constexpr const char* kMedir = R"JS(
const dlg = document.querySelector('dialog[open]');
const t = document.getElementById('toast');
if (!dlg || t.classList.contains('oculto')) return null;
const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
const corte = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
                           right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
const vacia = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
const caja = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round);
const toast = rect(t.getBoundingClientRect());
const controles = [];
for (const e of dlg.querySelectorAll('button, input, select, textarea, a[href]')) {
  if (e.disabled) continue;
  let v = corte(rect(e.getBoundingClientRect()), { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
  for (let p = e.parentElement; p && p !== dlg.parentElement; p = p.parentElement) {
    if (getComputedStyle(p).overflowY === 'visible') continue;
    const r = p.getBoundingClientRect();
    const izq = r.left + p.clientLeft, arr = r.top + p.clientTop;
    v = corte(v, { left: izq, top: arr, right: izq + p.clientWidth, bottom: arr + p.clientHeight });
  }
  if (vacia(v)) continue;
  const ajenos = [];
  for (const fy of [0.2, 0.5, 0.8])
    for (const fx of [0.2, 0.5, 0.8]) {
      const x = v.left + fx * (v.right - v.left), y = v.top + fy * (v.bottom - v.top);
      const h = document.elementFromPoint(x, y);
      if (!h || !e.contains(h)) ajenos.push([Math.round(x), Math.round(y), h ? h.id || h.className || h.tagName : null]);
    }
  const nombre = e.id ? `#${e.id}` : e.textContent.trim() || e.type;
  controles.push({ nombre, caja: caja(v), bajoElToast: !vacia(corte(v, toast)), ajenos });
}
return { dialogo: dlg.id, texto: t.textContent, toast: caja(toast), controles };
)JS";

// In the page: the open dialog's top and bottom, the toast's top (null while
// it is hidden) and the window's height.
constexpr const char* kCajas = R"JS(
const d = document.querySelector('dialog[open]');
const t = document.getElementById('toast');
const r = d.getBoundingClientRect();
return { arriba: r.top, abajo: r.bottom, alto: innerHeight,
         toast: t.classList.contains('oculto') ? null : t.getBoundingClientRect().top };
)JS";

// How near the toast may come to an open dialog.
constexpr double kHolgura = 12;

// A step of a case: a click on the element that the expression names, and
// what the page shows once it has done its work.
struct Paso {
  const char* elemento;
  const char* listo;
};

struct Caso {
  const char* nombre;
  std::vector<Paso> pasos;  // up to the dialog open with the toast showing
  const char* toast;
  const char* boton;    // the dialog's main button
  const char* comando;  // the command its click runs
};

const char* const kBotonSurvival =
    "document.querySelector('.tarjeta[data-perfil=\"survival\"] .btn-mc.accion')";
const char* const kToastSyncListo =
    "document.getElementById('toast').textContent.startsWith('Mantuvimos tus ajustes')";

const std::vector<Caso>& casos() {
  static const std::vector<Caso> c{
      {"ajustes, buscar actualizaciones",
       {{"document.getElementById('btn-ajustes')", "document.getElementById('dlg-ajustes').open"},
        {"document.getElementById('btn-buscar-update')",
         "document.getElementById('toast').textContent === 'Ya tienes la última versión.'"}},
       "Ya tienes la última versión.",
       "#btn-guardar",
       "guardar_ajustes"},
      {"ajustes tras sincronizar",
       {{kBotonSurvival, kToastSyncListo},
        {"document.getElementById('btn-ajustes')", "document.getElementById('dlg-ajustes').open"}},
       kToastSync,
       "#btn-guardar",
       "guardar_ajustes"},
      {"confirmar deshacer tras sincronizar",
       {{kBotonSurvival, kToastSyncListo},
        {"[...document.querySelectorAll('.tarjeta[data-perfil=\"survival\"] button.enlace')]"
         ".find((b) => b.textContent === '↩ Volver a la versión anterior')",
         "document.getElementById('dlg-aviso').open"}},
       kToastSync,
       "#aviso-aceptar",
       "deshacer"},
      {"elegir variante tras sincronizar",
       {{kBotonSurvival, kToastSyncListo},
        {"document.querySelector('.tarjeta[data-perfil=\"creativo\"] .btn-mc.accion')",
         "document.getElementById('dlg-elegir').open"}},
       kToastSync,
       "#elegir-botones > button",
       "elegir_variante"},
  };
  return c;
}

class ToastSobreDialogo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  void SetUp() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    comandos = std::make_shared<const ComandosRegistrados>(comandos_de_prueba());
    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(tabla_empaquetada()));
    o.manejador = [this](Llamada l) {
      llamadas.push_back(l.comando);
      return manejador_comandos(*comandos, std::move(l));
    };
    escritorio = Escritorio::crear(std::move(o));
    escritorio->mostrar_ventana();
    ASSERT_TRUE(prueba::esperar_pagina(vista(), "vurmo://localhost/index.html"));
    ASSERT_TRUE(iterar_hasta([&] { return gtk_widget_get_mapped(GTK_WIDGET(vista())); }));
  }

  void TearDown() override {
    escritorio.reset();
    iterar_hasta([] { return !gtk_events_pending(); });
  }

  WebKitWebView* vista() const { return escritorio->vista(); }

  json js(const std::string& cuerpo) { return prueba::valor_en_pagina(vista(), cuerpo); }

  bool cuando(const std::string& condicion) { return prueba::cuando_en_pagina(vista(), condicion); }

  int veces(const std::string& comando) const {
    return static_cast<int>(std::count(llamadas.begin(), llamadas.end(), comando));
  }

  // The page loaded afresh, its cards drawn. Toasts stay until the test is
  // done with them: their timers, of 4 s and more, never fire here; the last
  // one set is kept as window.__finToast, for the test to run.
  void pagina_nueva() {
    js("window.__antes = true; return true;");
    webkit_web_view_reload(vista());
    ASSERT_TRUE(cuando(
        "!window.__antes && document.querySelector('.tarjeta[data-perfil=\"creativo\"] .btn-mc.accion')"))
        << "the page never drew its cards";
    js("const original = window.setTimeout;"
       " window.setTimeout = (f, ms, ...resto) => (ms >= 4000 ? ((window.__finToast = f), 0) : original(f, "
       "ms, ...resto));"
       " return document.fonts.ready.then(() => true);");
  }

  // Lets the page draw `n` frames.
  void cuadros(int n = 2) {
    js("await new Promise((r) => { let n = " + std::to_string(n) +
       "; const f = () => (--n > 0 ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }); return "
       "true;");
  }

  // Opens the case's dialog as the player does, the toast showing.
  void abrir(const Caso& caso) {
    ASSERT_NO_FATAL_FAILURE(pagina_nueva());
    for (const Paso& paso : caso.pasos) {
      ASSERT_NO_FATAL_FAILURE(pulsar(paso.elemento));
      ASSERT_TRUE(cuando(paso.listo)) << "never came: " << paso.listo;
    }
    cuadros();
  }

  // A mouse click, as the player makes it, at a point of the view.
  void clic(int x, int y) {
    js("window.__clic = null; document.addEventListener('click', (e) => { window.__clic = e.target; },"
       " {capture: true, once: true}); return true;");
    prueba::hacer_clic(GTK_WIDGET(vista()), x, y);
  }

  // A mouse click on the middle of the element that `elemento` names.
  void pulsar(const std::string& elemento) {
    const json p = js("const e = " + elemento +
                      "; if (!e) return null; e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect();"
                      " return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];");
    ASSERT_TRUE(p.is_array()) << "nothing to click: " << elemento;
    clic(p[0].get<int>(), p[1].get<int>());
  }

  std::shared_ptr<const ComandosRegistrados> comandos;
  std::unique_ptr<Escritorio> escritorio;
  std::vector<std::string> llamadas;
};

TEST_F(ToastSobreDialogo, NingunControlDelDialogoQuedaBajoElToast) {
  int quietos = 0, subidos = 0;
  for (const auto& [ancho, alto] : {std::pair{780, 580}, std::pair{980, 700}, std::pair{1280, 800}}) {
    const std::string tamano = std::to_string(ancho) + "x" + std::to_string(alto);
    ASSERT_EQ(prueba::poner_tamano(escritorio->ventana(), vista(), ancho, alto), json({ancho, alto}))
        << "the page's size";
    for (const Caso& caso : casos()) {
      SCOPED_TRACE(tamano + ", " + caso.nombre);
      ASSERT_NO_FATAL_FAILURE(abrir(caso));
      const json m = js(kMedir);
      ASSERT_TRUE(m.is_object()) << "no dialog open with a toast";
      EXPECT_EQ(m["texto"], caso.toast);
      std::printf("%s, %s: toast %s\n", tamano.c_str(), caso.nombre, m["toast"].dump().c_str());
      for (const json& c : m["controles"]) {
        std::printf("  %s %s\n", c["nombre"].get<std::string>().c_str(), c["caja"].dump().c_str());
        EXPECT_FALSE(c["bajoElToast"].get<bool>())
            << c["nombre"] << " " << c["caja"] << " lies under the toast " << m["toast"];
        EXPECT_EQ(c["ajenos"], json::array())
            << c["nombre"] << " " << c["caja"] << ": the pointer finds another element";
      }
      const json t = m["toast"];
      EXPECT_TRUE(t[0] >= 0 && t[1] >= 0 && t[2] <= ancho && t[3] <= alto)
          << "the toast leaves the window: " << t;

      // The dialog stands where it stands without a toast, centred in the
      // window, unless the toast would then come nearer than it may; only
      // then does it move up, and just far enough.
      const json cajas = js(kCajas);
      const double arriba = cajas["arriba"], abajo = cajas["abajo"], toast = cajas["toast"];
      const double centrado = (alto - (abajo - arriba)) / 2;
      std::printf("  dialog %.0f-%.0f, centred from %.0f, toast from %.0f\n", arriba, abajo, centrado, toast);
      if (centrado + (abajo - arriba) + kHolgura > toast) {
        ++subidos;
        EXPECT_NEAR(abajo, toast - kHolgura, 1) << "the dialog does not stand just clear of the toast";
      } else {
        ++quietos;
        EXPECT_NEAR(arriba, centrado, 1) << "the dialog moved, though the toast leaves it " << toast - abajo
                                         << " px clear where it stands without one";
      }

      const std::string foto =
          "toast-dialogo-" + tamano + "-" + std::to_string(&caso - casos().data() + 1) + ".png";
      EXPECT_TRUE(prueba::guardar_captura(vista(), kArtefactos / foto));

      // The main button clicked at its point nearest the toast, kept off its
      // rounded corners.
      const json punto =
          js(std::string("const b = window.__boton = document.querySelector('dialog[open] ") + caso.boton +
             "'); const r = b.getBoundingClientRect();"
             " const t = document.getElementById('toast').getBoundingClientRect();"
             " const cerca = (a, b0, b1) => Math.min(Math.max(a, b0), b1);"
             " const mx = Math.min(12, r.width / 4), my = Math.min(12, r.height / 4);"
             " return [Math.round(cerca((t.left + t.right) / 2, r.left + mx, r.right - mx)),"
             "         Math.round(cerca((t.top + t.bottom) / 2, r.top + my, r.bottom - my))];");
      ASSERT_TRUE(punto.is_array());
      const int antes = veces(caso.comando);
      clic(punto[0].get<int>(), punto[1].get<int>());
      ASSERT_TRUE(cuando("window.__clic")) << "the click never reached the page";
      const bool acierta = js("return window.__boton.contains(window.__clic);") == true;
      EXPECT_TRUE(acierta) << "the click at " << punto << " missed " << caso.boton << ": it reached "
                           << js("const e = window.__clic; return e.id || e.className || e.tagName;");
      if (!acierta) continue;
      EXPECT_TRUE(iterar_hasta([&] { return veces(caso.comando) == antes + 1; }))
          << caso.comando << " never ran";
      EXPECT_TRUE(cuando("!document.querySelector('dialog[open]')")) << "the dialog stays open";
    }
  }
  // Both kinds are met: 1280x800 leaves room below every dialog, the
  // settings at 780x580 none.
  EXPECT_GT(quietos, 0);
  EXPECT_GT(subidos, 0);
}

// Toasts that follow each other while a dialog is open (a shorter one after
// the long one it opened under, the same once more, then the toast's time
// running out): the dialog never moves down again, neither its top nor its
// bottom, while it stays open, and at no frame does the toast come nearer
// than it may.
TEST_F(ToastSobreDialogo, ToastsSeguidosNoHacenOscilarElDialogo) {
  const Caso& ajustes = casos()[1];  // open after the long toast of a sync
  for (const auto& [ancho, alto] : {std::pair{780, 580}, std::pair{1280, 800}}) {
    const std::string tamano = std::to_string(ancho) + "x" + std::to_string(alto);
    SCOPED_TRACE(tamano);
    ASSERT_EQ(prueba::poner_tamano(escritorio->ventana(), vista(), ancho, alto), json({ancho, alto}))
        << "the page's size";
    ASSERT_NO_FATAL_FAILURE(abrir(ajustes));
    // Every frame from here on: the dialog's top and bottom and the toast's
    // top.
    js("window.__cuadros = []; const f = () => { if (!window.__cuadros) return;"
       " const r = document.getElementById('dlg-ajustes').getBoundingClientRect();"
       " const t = document.getElementById('toast');"
       " window.__cuadros.push([r.top, r.bottom, t.classList.contains('oculto') ? null : "
       "t.getBoundingClientRect().top]);"
       " requestAnimationFrame(f); }; requestAnimationFrame(f); return true;");
    // A shorter toast, the same once more, then its time runs out.
    for (int i = 0; i < 2; ++i) {
      const int antes = veces("buscar_actualizacion");
      ASSERT_NO_FATAL_FAILURE(pulsar("document.getElementById('btn-buscar-update')"));
      ASSERT_TRUE(iterar_hasta([&] { return veces("buscar_actualizacion") == antes + 1; }));
      ASSERT_TRUE(cuando("document.getElementById('toast').textContent === 'Ya tienes la última versión.'"));
      cuadros(10);
    }
    js("window.__finToast(); return true;");
    ASSERT_TRUE(cuando("document.getElementById('toast').classList.contains('oculto')"));
    cuadros(10);
    const json vistos = js("const c = window.__cuadros; window.__cuadros = null; return c;");
    ASSERT_TRUE(vistos.is_array() && vistos.size() > 20) << vistos;
    ASSERT_TRUE(cuando("document.getElementById('dlg-ajustes').open"));
    json anterior;
    for (const json& c : vistos) {
      if (c != anterior) {
        std::printf("  dialog %s-%s, toast from %s\n", c[0].dump().c_str(), c[1].dump().c_str(),
                    c[2].dump().c_str());
      }
      if (anterior.is_array()) {
        EXPECT_TRUE(c[0].get<double>() <= anterior[0].get<double>() + 0.5 &&
                    c[1].get<double>() <= anterior[1].get<double>() + 0.5)
            << "the dialog or its bottom moved down while it stayed open, from " << anterior << " to " << c;
      }
      if (c[2].is_number()) {
        EXPECT_LE(c[1].get<double>(), c[2].get<double>() - kHolgura + 0.5)
            << "the toast came near the dialog: " << c;
      }
      anterior = c;
    }
    js("document.getElementById('dlg-ajustes').close(); return true;");
  }
}

}  // namespace
}  // namespace vurmo
