// The desktop's light or dark preference reaching the real window's pages,
// under the test's own X server and session bus, where a stand-in settings
// portal answers. Keeps light and dark pictures of both pages as drawn by the
// web view in the build's artefacts folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../pagina_prueba.h"
#include "../portal_falso.h"
#include "app/comandos.h"
#include "app/escritorio.h"
#include "app/inicio.h"
#include "app/integracion/esquema_color.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using prueba::en_pagina;
using prueba::iterar_hasta;
using prueba::PortalFalso;

const fs::path kArtefactos = fs::path(VURMO_BINARIOS) / "artefactos";

bool prefiere_oscuro() {
  gboolean v = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &v, nullptr);
  return v != FALSE;
}

void poner_oscuro(bool v) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", v ? TRUE : FALSE, nullptr);
}

// What the pages' commands answer here: a profile whose variant was just
// changed, players online, and a logged-in account.
constexpr const char* kVista = R"({
  "versionApp": "0.3.4", "servidor": "https://vurmo.example:8443/vurmosync/", "nombreServidor": "Comunidad Vurmo",
  "anuncio": "Mañana a las 20:00 reiniciamos el servidor.", "servidores": [], "ramTotalMb": 16384,
  "ramElegidaMb": null, "avisoRam": null, "avisoMinecraft": null, "segundoPlano": true, "autoActualizar": false,
  "hardware": {"resumen": "Ryzen 5 5600 con 16 GB de RAM", "motivo": "Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM."},
  "perfiles": [{
    "id": "survival", "nombre": "Survival", "nombreLauncher": "Vurmo – Survival",
    "descripcion": "El mundo principal de la comunidad.", "minecraft": "1.21.1", "loader": "Fabric 0.16.5",
    "estado": "actualizar", "descargar": 3, "quitar": 1, "ajustesPendientes": 0,
    "opciones": [{"clave": "iris", "nombre": "Iris", "descripcion": "Shaders", "categoria": "mods", "marcado": true}],
    "respaldo": "2026-03-05_14-07-09", "ramMb": 6144, "ramMinimaMb": 4096,
    "servidor": {"nombre": "Survival", "ip": "mc.vurmo.example"}, "entradaDirecta": true,
    "variantes": [
      {"id": "rendimiento", "nombre": "Rendimiento", "descripcion": "Más FPS en computadores modestos.", "recomendada": true},
      {"id": "calidad", "nombre": "Calidad", "descripcion": "Shaders y texturas para PCs potentes.", "recomendada": false}],
    "variante": "calidad", "varianteInstalada": "rendimiento",
    "avisoVariante": {"grave": true, "texto": "Con Calidad este PC podría ir lento.", "sugerida": "rendimiento"},
    "respetados": []
  }]
})";
constexpr const char* kYo = R"({"jugador": {"nombre": "vurmito", "libres": 2500, "color": "rojo", "simbolo": null,
  "inventario": {"colores": ["rojo"], "simbolos": ["★"]}}, "clan": null, "invitaciones": []})";
constexpr const char* kCatalogo = R"({
  "precios": {"color_nombre": 500, "simbolo": 300, "clan": 2000, "entrar_clan": 400, "cambio_clan": 300},
  "colores": [{"clave": "rojo", "nombre": "Rojo", "hex": "#FF5555", "poco_legible": false},
              {"clave": "azul", "nombre": "Azul", "hex": "#5555FF", "poco_legible": false},
              {"clave": "dorado", "nombre": "Dorado", "hex": "#FFAA00", "poco_legible": false}],
  "simbolos": ["★", "☠", "♥", "⚔"], "reparto": [[2, 1000], [3, 667], [4, 500]],
  "reglas": {"min_fundadores": 2, "max_integrantes": 10, "espera_salida_ms": 3000, "dias_solo": 3}})";

ComandosRegistrados comandos_de_prueba() {
  ComandosRegistrados c;
  auto fijo = [](const char* json) {
    return [v = ordered_json::parse(json)](const Argumentos&) { return Resultado<ordered_json>(v); };
  };
  c.registrar("cargar", fijo(kVista));
  c.registrar("buscar_actualizacion", fijo("null"));
  c.registrar("estado_servidor", fijo(R"({"enLinea": true, "jugadores": 12, "maximo": 50, "version": "1.21.1",
                                          "nombres": ["Ana", "Beto"], "icono": null})"));
  c.registrar("cuenta_api", [yo = ordered_json::parse(kYo), catalogo = ordered_json::parse(kCatalogo)](
                                const Argumentos& a) {
    const std::string& ruta = a.texto("ruta");
    if (ruta == "/yo") return Resultado<ordered_json>(ordered_json{{"estado", 200}, {"datos", yo}});
    if (ruta == "/catalogo") return Resultado<ordered_json>(ordered_json{{"estado", 200}, {"datos", catalogo}});
    return Resultado<ordered_json>(ordered_json{{"estado", 404}, {"datos", {{"error", "No existe."}}}});
  });
  return c;
}

constexpr const char* kFondoClaro = "rgb(255, 247, 241)";
constexpr const char* kFondoOscuro = "rgb(29, 22, 20)";

class EsquemaReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  void SetUp() override {
    poner_oscuro(false);
    comandos = std::make_shared<const ComandosRegistrados>(comandos_de_prueba());
    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(tabla_empaquetada()));
    o.manejador = [c = comandos](Llamada l) { return manejador_comandos(*c, std::move(l)); };
    escritorio = Escritorio::crear(std::move(o));
    escritorio->mostrar_ventana();
    ASSERT_TRUE(prueba::esperar_pagina(escritorio->vista(), "vurmo://localhost/index.html"));
  }

  void TearDown() override {
    esquema.reset();
    escritorio.reset();
    iterar_hasta([] { return !gtk_events_pending(); });
    poner_oscuro(false);
  }

  // Follows the portal until its first answer has been applied.
  void seguir() {
    aplicados.clear();
    esquema = EsquemaDelEscritorio::seguir(gtk_settings_get_default(),
                                           [this](std::optional<std::uint32_t> v) { aplicados.push_back(v); });
    ASSERT_TRUE(iterar_hasta([&] { return !aplicados.empty(); })) << "the portal's answer never came";
  }

  // The page's background colour once it is `esperado`, or the last one seen.
  std::string fondo_cuando(const std::string& esperado) {
    std::string visto;
    iterar_hasta([&] {
      auto r = en_pagina(escritorio->vista(), "return getComputedStyle(document.body).backgroundColor;");
      visto = r.contains("valor") && r["valor"].is_string() ? r["valor"].get<std::string>() : r.dump();
      return visto == esperado;
    });
    return visto;
  }

  void ir_a(const std::string& pagina, const std::string& listo) {
    const std::string uri = "vurmo://localhost/" + pagina;
    webkit_web_view_load_uri(escritorio->vista(), uri.c_str());
    ASSERT_TRUE(prueba::esperar_pagina(escritorio->vista(), uri));
    ASSERT_TRUE(iterar_hasta([&] {
      return en_pagina(escritorio->vista(), "await document.fonts.ready; return !!document.querySelector(" +
                                                ordered_json(listo).dump() + ");")["valor"] == true;
    })) << pagina << " never showed " << listo;
  }

  // On the account page: picks a name colour, so that its buy button shows
  // enabled.
  void elegir_color(const std::string& nombre) {
    EXPECT_EQ(en_pagina(escritorio->vista(),
                        "const b = [...document.querySelectorAll('button[aria-pressed]')].find((e) => "
                        "e.textContent.includes(" + ordered_json(nombre).dump() + "));"
                        " if (!b) return false; b.click(); return true;")["valor"],
              true);
  }

  // On the account page: presses the theme button until it shows `valor`
  // ("auto" shows no attribute).
  void tema(const std::string& valor) {
    EXPECT_EQ(en_pagina(escritorio->vista(),
                        "const quiero = " + ordered_json(valor).dump() +
                            ";"
                            " const ahora = () => document.documentElement.getAttribute('data-tema') ?? 'auto';"
                            " for (let i = 0; i < 3 && ahora() !== quiero; i++) document.getElementById('tema').click();"
                            " return ahora();")["valor"],
              valor);
  }

  // The view as the web view draws it, in the artefacts folder.
  void foto(const std::string& nombre) {
    // Let transitions and the status answers settle.
    const auto fin = g_get_monotonic_time() + G_USEC_PER_SEC;
    iterar_hasta([&] { return g_get_monotonic_time() > fin; });
    EXPECT_TRUE(prueba::guardar_captura(escritorio->vista(), kArtefactos / (nombre + ".png"))) << nombre;
  }

  std::shared_ptr<const ComandosRegistrados> comandos;
  std::unique_ptr<Escritorio> escritorio;
  std::unique_ptr<EsquemaDelEscritorio> esquema;
  std::vector<std::optional<std::uint32_t>> aplicados;
};

// A portal that prefers dark, then one with no preference, then the desktop
// turning dark while the program runs: the pages follow each time.
TEST_F(EsquemaReal, LasPaginasSiguenAlPortal) {
  ASSERT_EQ(fondo_cuando(kFondoClaro), kFondoClaro);
  {
    PortalFalso portal(1);
    seguir();
    EXPECT_EQ(aplicados, (std::vector<std::optional<std::uint32_t>>{1u}));
    EXPECT_EQ(portal.preguntas(), std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"});
    EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro);
    ir_a("index.html", ".tarjeta[data-perfil] .btn-mc.accion");
    foto("ventana-principal-oscura");
    ir_a("cuenta.html#personalizar", ".muestras button.muestra");
    elegir_color("Azul");
    EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro) << "the account page";
    foto("ventana-cuenta-oscura");
    // The account page's own theme button still rules over the desktop.
    tema("claro");
    EXPECT_EQ(fondo_cuando(kFondoClaro), kFondoClaro) << "the theme button's claro";
    tema("auto");
    EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro) << "the theme button's auto";
    ir_a("index.html", ".tarjeta[data-perfil]");
  }
  esquema.reset();
  poner_oscuro(false);
  {
    PortalFalso portal(0);
    seguir();
    EXPECT_EQ(aplicados, (std::vector<std::optional<std::uint32_t>>{0u}));
    EXPECT_EQ(fondo_cuando(kFondoClaro), kFondoClaro);
    ir_a("index.html", ".tarjeta[data-perfil] .btn-mc.accion");
    foto("ventana-principal-clara");
    ir_a("cuenta.html#personalizar", ".muestras button.muestra");
    elegir_color("Azul");
    EXPECT_EQ(fondo_cuando(kFondoClaro), kFondoClaro) << "the account page";
    foto("ventana-cuenta-clara");
    ir_a("index.html", ".tarjeta[data-perfil]");

    portal.cambiar(1);
    ASSERT_TRUE(iterar_hasta([&] { return aplicados.size() == 2; }));
    EXPECT_EQ(aplicados.back(), std::optional<std::uint32_t>(1u));
    EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro);

    // Back to light: the desktop asks for it, and GTK was light at start-up.
    portal.cambiar(2);
    ASSERT_TRUE(iterar_hasta([&] { return aplicados.size() == 3; }));
    EXPECT_EQ(fondo_cuando(kFondoClaro), kFondoClaro);
  }
}

// A portal from before ReadOne answers through Read, whose value comes
// wrapped once more.
TEST_F(EsquemaReal, PortalAntiguoConRead) {
  PortalFalso portal(1, /*antiguo=*/true);
  seguir();
  EXPECT_EQ(aplicados, (std::vector<std::optional<std::uint32_t>>{1u}));
  EXPECT_EQ(portal.preguntas(), std::vector<std::string>{"Read org.freedesktop.appearance color-scheme"});
  EXPECT_TRUE(prefiere_oscuro());
  EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro);
}

// No portal on the bus: nothing waits for it, and a player's dark GTK stays
// dark.
TEST_F(EsquemaReal, SinPortalGtkQuedaComoEstaba) {
  poner_oscuro(true);
  seguir();
  EXPECT_EQ(aplicados, (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
  EXPECT_TRUE(prefiere_oscuro());
  EXPECT_EQ(fondo_cuando(kFondoOscuro), kFondoOscuro);
}

// A change of another setting, or of the scheme to a value this program does
// not know, changes nothing of ours.
TEST_F(EsquemaReal, OtrasSenalesNoCambianNada) {
  PortalFalso portal(1);
  seguir();
  ASSERT_TRUE(prefiere_oscuro());
  portal.cambiar_otro("org.freedesktop.appearance", "contrast", 0);
  portal.cambiar_otro("org.gnome.desktop.interface", "color-scheme", 0);
  portal.cambiar(7);
  ASSERT_TRUE(iterar_hasta([&] { return aplicados.size() >= 2; }));
  // The signals come in order: the other two were seen, and left alone.
  EXPECT_EQ(aplicados, (std::vector<std::optional<std::uint32_t>>{1u, 7u}));
  EXPECT_FALSE(prefiere_oscuro()) << "an unknown value means no preference: GTK as it was at start";
}

}  // namespace
}  // namespace vurmo
