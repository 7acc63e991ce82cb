// The tray icon and the window's close handling with the real window, under
// its own X server and session bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../pagina_prueba.h"
#include "app/ganchos.h"
#include "app/inicio.h"
#include "app/integracion/autoinicio.h"
#include "app/integracion/bandeja.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::iterar_hasta;

// The settings file in a folder of each test's own.
class BandejaReal : public ::testing::Test {
 protected:
  // Runs once before all the tests in the suite; GTK is started a single time, and the message
  // reports that no display could be opened.
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }
  // The last argument 1 overwrites any inherited value, so settings are read from and written
  // under this test's own folder and nothing carries over between tests; tests 135 and 162 rely on
  // that.
  void SetUp() override { setenv("XDG_CONFIG_HOME", (casa / "config").c_str(), 1); }

  // The icon comes from the same packaged table as the window, the menu entries are copied as
  // strings, and every choice is appended to elegidos in the order it is made.
  OpcionesBandeja opciones() {
    OpcionesBandeja o;
    o.id = "principal";
    o.descripcion = "VurmoSync";
    o.icono = opciones_de_contexto(crear_contexto(tabla_empaquetada())).icono;
    // Kept under the test's folder so that IconoConSuMenu can check the permissions on exactly
    // this path.
    o.carpeta_icono = casa / "run/online.serversvurmo.vurmosync";
    for (const auto& e : menu_bandeja_elementos())
      o.menu.push_back({std::string(e.id), std::string(e.texto)});
    o.al_elegir = [this](const std::string& id) { elegidos.push_back(id); };
    return o;
  }

  // The real window "main" over the program's own pages, with the handle
  // wired as start-up wires it; notifications are recorded.
  void abrir(Ajustes ajustes = ajustes_por_defecto()) {
    // Aplicacion takes a reference to *app, so app is built first; the members are destroyed in
    // reverse order of declaration, so escritorio goes first, then a, then app.
    app = std::make_unique<App>(std::move(ajustes));
    a = std::make_unique<Aplicacion>(*app);
    a->argumentos = {"vurmosync"};
    a->notificador = [this](const std::string& t, const std::string&) { avisos.push_back(t); };
    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(tabla_empaquetada()));
    // Every call from the pages is refused by returning false.
    o.manejador = [](Llamada) { return false; };
    // Returning true keeps the window open. With background mode on (the default), the tests
    // expect a hidden window and a notice; with segundoPlano false, they expect a real close.
    o.al_pedir_cierre = [this] {
      EventoVentana e;
      evento_ventana(*a, e);
      return e.cierre_rechazado;
    };
    // Only a real close sets this; hiding the window leaves it false.
    o.al_cerrar_ventana = [this] { cerrada = true; };
    escritorio = Escritorio::crear(std::move(o));
    // These lambdas read escritorio when they are called, so they need the Escritorio created just
    // above.
    a->mostrar = [this] { escritorio->mostrar_ventana(); };
    a->ocultar = [this] { escritorio->ocultar_ventana(); };
  }

  bool visible() {
    // Mapping happens asynchronously after a show or hide, so callers poll this through
    // iterar_hasta instead of checking once.
    return escritorio->ventana() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(escritorio->ventana()));
  }
  void mostrar_y_esperar() {
    mostrar_ventana(*a);
    ASSERT_TRUE(iterar_hasta([&] { return visible(); }));
  }

  prueba::CarpetaTemporal casa;
  std::vector<std::string> elegidos;
  std::vector<std::string> avisos;
  bool cerrada = false;
  std::unique_ptr<App> app;
  std::unique_ptr<Aplicacion> a;
  std::unique_ptr<Escritorio> escritorio;
};

TEST_F(BandejaReal, IconoConSuMenu) {
  auto b = crear_bandeja(opciones());
  ASSERT_TRUE(b.ok()) << b.fallo();
  ASSERT_NE(b->indicador, nullptr);
  // The list is newly allocated and must be freed by the caller, which g_list_free does below; the
  // menu keeps the items themselves.
  GList* items = gtk_container_get_children(GTK_CONTAINER(b->menu));
  std::vector<std::string> textos;
  for (GList* i = items; i != nullptr; i = i->next) {
    textos.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(i->data)));
    // Each activation goes through al_elegir, so elegidos ends up holding the ids in menu order.
    gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
  }
  g_list_free(items);
  EXPECT_EQ(textos, (std::vector<std::string>{"Abrir VurmoSync", "Buscar actualizaciones ahora", "Salir"}));
  EXPECT_EQ(elegidos, (std::vector<std::string>{"abrir", "revisar", "salir"}));

  // The icon's image lies in a folder only the user can enter.
  const fs::path carpeta = casa / "run/online.serversvurmo.vurmosync";
  EXPECT_TRUE(fs::is_regular_file(carpeta / "vurmosync-bandeja.png"));
  struct stat st {};
  ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits; 0700 means read, write and enter for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BandejaReal, SinLibreriaOSinIconoNoHayBandeja) {
  OpcionesBandeja sin_libreria = opciones();
  // A name that no loader can resolve.
  sin_libreria.bibliotecas = {"libvurmo-no-existe.so.1"};
  EXPECT_THROW(crear_bandeja(sin_libreria), BandejaImposible);
  // A library without the indicator's functions.
  sin_libreria.bibliotecas = {"libz.so.1"};
  EXPECT_THROW(crear_bandeja(sin_libreria), BandejaImposible);
  OpcionesBandeja sin_icono = opciones();
  // An empty icon alone must be enough to refuse the tray.
  sin_icono.icono.reset();
  EXPECT_THROW(crear_bandeja(sin_icono), BandejaImposible);
}

// Without the indicator library the setup writes its one line, and the
// window still shows and the start-at-login entry is still made.
TEST_F(BandejaReal, PrepararSinLibreriaSigue) {
  abrir();
  OpcionesBandeja o = opciones();
  o.bibliotecas = {"libvurmo-no-existe.so.1"};
  // o is captured by value, so the lambda keeps its own copy after this scope ends.
  a->crear_bandeja = [o]() -> Resultado<void> {
    VURMO_EXIGIR(crear_bandeja(o));
    return {};
  };
  a->autoinicio =
      autoinicio_xdg({casa / "config/autostart/VurmoSync.desktop", "VurmoSync", "/opt/v", {"--oculto"}});
  ::testing::internal::CaptureStderr();
  preparar(*a);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sin bandeja: no se pudo cargar la librería del sistema\n");
  EXPECT_TRUE(iterar_hasta([&] { return visible(); }));
  EXPECT_TRUE(fs::exists(casa / "config/autostart/VurmoSync.desktop"));
}

TEST_F(BandejaReal, CerrarLaVentanaLaOcultaYAvisaUnaVez) {
  abrir();
  mostrar_y_esperar();
  gtk_window_close(escritorio->ventana());
  ASSERT_TRUE(iterar_hasta([&] { return !visible(); }));
  // The window is hidden, not destroyed, because al_pedir_cierre rejected the close.
  EXPECT_NE(escritorio->ventana(), nullptr) << "the window was destroyed";
  EXPECT_FALSE(cerrada);
  EXPECT_EQ(avisos, std::vector<std::string>{"VurmoSync sigue funcionando"});
  // The flag is read back from the file under XDG_CONFIG_HOME; this is what suppresses the notice
  // on the second close.
  EXPECT_TRUE(cargar_ajustes().avisoBandejaMostrado);

  // Brought back from the tray, closed again: hidden, no second notice.
  menu_bandeja(*a, "abrir");
  ASSERT_TRUE(iterar_hasta([&] { return visible(); }));
  gtk_window_close(escritorio->ventana());
  ASSERT_TRUE(iterar_hasta([&] { return !visible(); }));
  EXPECT_EQ(avisos.size(), 1u);
}

TEST_F(BandejaReal, SinSegundoPlanoCerrarCierra) {
  Ajustes ajustes = ajustes_por_defecto();
  ajustes.segundoPlano = false;
  abrir(ajustes);
  mostrar_y_esperar();
  gtk_window_close(escritorio->ventana());
  ASSERT_TRUE(iterar_hasta([&] { return cerrada; }));
  // After a real close, the handle no longer holds a window.
  EXPECT_EQ(escritorio->ventana(), nullptr);
  EXPECT_TRUE(avisos.empty());
  // No notice was shown, so no settings were saved.
  EXPECT_FALSE(fs::exists(casa / "config/VurmoSync/ajustes.json"));
}

}  // namespace
}  // namespace vurmo
