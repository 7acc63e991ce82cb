// The held version in the real window, with the program's own commands
// against the loopback community: the player goes back from an update with
// the card's "↩ Volver a la versión anterior", and the card says which
// version it went back from, that it does not come by itself and that
// «Actualizar» brings it; then the settings are saved with more memory, and
// the notice does not send the player to «Actualizar» for what the next
// check does by itself. Pictures of both go to the build's artefacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/comandos.h"
#include "app/escritorio.h"
#include "app/inicio.h"
#include "catalogo/ajustes.h"
#include "comandos/entorno_comandos.h"
#include "instalador/estado.h"
#include "pagina_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using prueba::ArchivoComunidad;
using prueba::en_pagina;
using prueba::iterar_hasta;

const fs::path kArtefactos = fs::path(VURMO_BINARIOS) / "artefactos";

// Version 1.4 of "survival" has one mod; 1.5 brings 24 more.
std::vector<ArchivoComunidad> survival(bool nueva) {
  std::vector<ArchivoComunidad> a = {{.ruta = "mods/base.jar", .contenido = "BASE"}};
  if (nueva)
    for (int i = 1; i <= 24; ++i)
      a.push_back({.ruta = "mods/mod" + std::to_string(i) + ".jar", .contenido = "M" + std::to_string(i)});
  return a;
}

constexpr const char* kSelectorTarjeta = "document.querySelector('.tarjeta[data-perfil=\"survival\"]')";

class TarjetaRetenida : public prueba::EntornoComandos {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  void SetUp() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    // Two plain profiles, no community servers: the page shows both cards.
    publicar("1.4");
    ASSERT_TRUE(valor("sincronizar", {{"perfil", "survival"}, {"seleccion", json::object()}}).is_object());
    ASSERT_TRUE(valor("sincronizar", {{"perfil", "creativo"}, {"seleccion", json::object()}}).is_object());
    publicar("1.5");
    ASSERT_TRUE(valor("sincronizar", {{"perfil", "survival"}, {"seleccion", json::object()}}).is_object());
    ASSERT_TRUE(fs::exists(juego("survival") / "mods/mod24.jar"));

    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(tabla_empaquetada()));
    o.manejador = [this](Llamada l) {
      llamadas.push_back(l.comando);
      return manejador_comandos(comandos, std::move(l));
    };
    escritorio = Escritorio::crear(std::move(o));
    escritorio->mostrar_ventana();
    ASSERT_TRUE(prueba::esperar_pagina(vista(), "vurmo://localhost/index.html"));
    ASSERT_TRUE(iterar_hasta([&] { return gtk_widget_get_mapped(GTK_WIDGET(vista())); }));
    ASSERT_TRUE(cuando(std::string(kSelectorTarjeta) + "?.querySelector('.btn-mc.accion')"))
        << "the page never drew its cards";
    js("return document.fonts.ready.then(() => true);");
  }

  void TearDown() override {
    escritorio.reset();
    iterar_hasta([] { return !gtk_events_pending(); });
  }

  void publicar(const std::string& version) {
    const auto perfil = [](const std::string& id, const std::string& nombre, const std::string& pack) {
      return json{{"id", id},
                  {"nombre", nombre},
                  {"descripcion", "El mundo " + nombre + " de la comunidad."},
                  {"pack", pack},
                  {"minecraft", prueba::kVersionMinecraft},
                  {"loader", {{"tipo", "fabric"}, {"version", prueba::kVersionLoader}}}};
    };
    const std::string surv = comunidad.publicar_pack("surv", version, prueba::kVersionMinecraft,
                                                     prueba::kVersionLoader, survival(version == "1.5"));
    const std::string crea =
        comunidad.publicar_pack("crea", "3.0", prueba::kVersionMinecraft, prueba::kVersionLoader,
                                {{.ruta = "mods/c.jar", .contenido = "C"}});
    comunidad.publicar_catalogo(
        json{{"formato", 1},
             {"nombre", "Vurmo"},
             {"perfiles", {perfil("survival", "Survival", surv), perfil("creativo", "Creativo", crea)}}}
            .dump());
  }

  WebKitWebView* vista() const { return escritorio->vista(); }

  json js(const std::string& cuerpo) { return prueba::valor_en_pagina(vista(), cuerpo); }

  bool cuando(const std::string& condicion) { return prueba::cuando_en_pagina(vista(), condicion); }

  int veces(const std::string& comando) const {
    return static_cast<int>(std::count(llamadas.begin(), llamadas.end(), comando));
  }

  // A mouse click, as the player makes it, on the middle of the element that
  // `elemento` names.
  void pulsar(const std::string& elemento) {
    const json p = js("const e = " + elemento +
                      "; if (!e) return null; e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect();"
                      " return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];");
    ASSERT_TRUE(p.is_array()) << "nothing to click: " << elemento;
    prueba::hacer_clic(GTK_WIDGET(vista()), p[0].get<int>(), p[1].get<int>());
  }

  std::string texto(const std::string& elemento) {
    const json t =
        js("const e = " + elemento + "; return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null;");
    return t.is_string() ? t.get<std::string>() : "(nada)";
  }

  std::string toast() {
    const json t =
        js("const t = document.getElementById('toast');"
           " return t.classList.contains('oculto') ? null : t.textContent;");
    return t.is_string() ? t.get<std::string>() : "(sin aviso)";
  }

  // "Guardar" in the settings dialog, clicked, with the memory one step up
  // and the automatic updates as given; answers the notice shown.
  std::string guardar_ajustes(bool auto_actualizar) {
    const int antes = veces("guardar_ajustes");
    const int cargas = veces("cargar");
    // The notice of the last save goes, so that this one is the one read.
    js("const t = document.getElementById('toast'); t.textContent = ''; t.classList.add('oculto'); return "
       "true;");
    pulsar("document.getElementById('btn-ajustes')");
    EXPECT_TRUE(cuando("document.getElementById('dlg-ajustes').open"));
    js("const r = document.getElementById('ram'); r.value = String(Number(r.value) + 512);"
       " r.dispatchEvent(new Event('input')); return true;");
    if (js("return document.getElementById('auto-actualizar').checked;") != auto_actualizar)
      js("document.getElementById('auto-actualizar').click(); return true;");
    EXPECT_EQ(js("return document.getElementById('auto-actualizar').checked;"), auto_actualizar);
    pulsar("document.getElementById('btn-guardar')");
    EXPECT_TRUE(iterar_hasta([&] { return veces("guardar_ajustes") == antes + 1; }));
    EXPECT_TRUE(
        cuando("!document.getElementById('dlg-ajustes').open && "
               "document.getElementById('toast').textContent.startsWith('Ajustes guardados.')"));
    const std::string aviso = toast();
    // The reload the save starts, drawn.
    EXPECT_TRUE(iterar_hasta([&] { return veces("cargar") == cargas + 1; }));
    EXPECT_TRUE(cuando(std::string(kSelectorTarjeta) + "?.querySelector('.retenida')"));
    return aviso;
  }

  std::unique_ptr<Escritorio> escritorio;
  std::vector<std::string> llamadas;
};

TEST_F(TarjetaRetenida, ElJugadorVeLaVersionQueDejoYElAvisoDeAjustesNoLaTrae) {
  // The undo, as the player does it: the card's link, then "Deshacer".
  ASSERT_NO_FATAL_FAILURE(
      pulsar("[...document.querySelectorAll('.tarjeta[data-perfil=\"survival\"] button.enlace')]"
             ".find((b) => b.textContent === '↩ Volver a la versión anterior')"));
  ASSERT_TRUE(cuando("document.getElementById('dlg-aviso').open"));
  ASSERT_NO_FATAL_FAILURE(pulsar("document.getElementById('aviso-aceptar')"));
  ASSERT_TRUE(iterar_hasta([&] { return veces("deshacer") == 1; }));
  ASSERT_TRUE(
      cuando("document.getElementById('toast').textContent === 'Listo: volviste a la versión anterior.'"));
  EXPECT_TRUE(cuando(std::string(kSelectorTarjeta) + "?.querySelector('.retenida')"))
      << "the card says nothing of the version held back: "
      << texto(std::string(kSelectorTarjeta) + "?.querySelector('.cabecera')");
  EXPECT_FALSE(fs::exists(juego("survival") / "mods/mod1.jar"));
  EXPECT_EQ(leer_estado(juego("survival")).version, "1.4");

  const std::string tarjeta = kSelectorTarjeta;
  EXPECT_EQ(
      texto(tarjeta + ".querySelector('.retenida')"),
      "↩ Volviste atrás desde la versión 1.5, así que no se va a instalar sola. Si la quieres de vuelta, "
      "aprieta «Actualizar».");
  EXPECT_EQ(texto(tarjeta + ".querySelector('.cabecera .estado')"), "↑Hay cambios: 24 para descargar");
  EXPECT_EQ(texto(tarjeta + ".querySelector('.btn-mc.accion')"), "Actualizar");
  // The other card holds nothing and says nothing of it.
  EXPECT_EQ(js("return document.querySelectorAll('.retenida').length;"), 1);
  EXPECT_EQ(texto("document.querySelector('.tarjeta[data-perfil=\"creativo\"] .cabecera .estado')"),
            "✓Todo al día");

  // The picture once the undo's notice has gone, the card in sight.
  js("document.getElementById('toast').classList.add('oculto'); " + tarjeta +
     ".scrollIntoView({block: 'start'}); return true;");
  EXPECT_TRUE(prueba::guardar_captura(vista(), kArtefactos / "tarjeta-retenida.png"));

  // More memory, with the automatic updates on: the next check writes the
  // held profile's launcher entry by itself.
  EXPECT_EQ(guardar_ajustes(true),
            "Ajustes guardados. El launcher los recibe en la próxima revisión automática.");
  EXPECT_EQ(cargar_ajustes().autoActualizar, true);
  js(tarjeta + ".scrollIntoView({block: 'start'}); return true;");
  EXPECT_TRUE(prueba::guardar_captura(vista(), kArtefactos / "tarjeta-retenida-ajustes.png"));

  // With them off, «Actualizar» is the way, and the notice says it brings
  // the held version too.
  EXPECT_EQ(guardar_ajustes(false),
            "Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher; en «Survival» eso también "
            "instala la versión 1.5, de la que volviste atrás.");
  EXPECT_EQ(cargar_ajustes().autoActualizar, false);
  EXPECT_TRUE(prueba::guardar_captura(vista(), kArtefactos / "tarjeta-retenida-ajustes-sin-auto.png"));

  // Saving installed nothing: the version the player went back from stays away.
  EXPECT_FALSE(fs::exists(juego("survival") / "mods/mod1.jar"));
  EXPECT_EQ(leer_estado(juego("survival")).version, "1.4");
  EXPECT_EQ(veces("sincronizar"), 0);
}

}  // namespace
}  // namespace vurmo
