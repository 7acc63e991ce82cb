// The setup hook and the window, tray and second-launch handlers over a
// handle whose shell operations are recorded, without a display.
#include "app/ganchos.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <ios>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "soporte/carpeta_temporal.h"
#include "soporte/sin_colgarse.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A handle whose every shell operation writes one line to `hechos`; the
// settings file lives in a folder of the test's own.
class Ganchos : public ::testing::Test {
 protected:
  // Points the settings folder at the test's temporary folder, so saves and cargar_ajustes touch
  // only that folder.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.ruta().c_str(), 1); }

  // Replaces any earlier App and Aplicacion, so each call in a loop starts from fresh state. The
  // returned reference stays valid only until the next call.
  Aplicacion& aplicacion(Ajustes ajustes = ajustes_por_defecto()) {
    app_ = std::make_unique<App>(std::move(ajustes));
    a_ = std::make_unique<Aplicacion>(*app_);
    // The default argument list holds only the program path, without --oculto, so preparar shows
    // the window unless a test changes it.
    a_->argumentos = {"/opt/VurmoSync.AppImage"};
    a_->mostrar = [this] { hechos.push_back("mostrar"); };
    a_->ocultar = [this] { hechos.push_back("ocultar"); };
    a_->notificador = [this](const std::string& t, const std::string& c) {
      hechos.push_back("notificar " + t + " | " + c);
    };
    // The query answers from autoinicio_activo, which a test sets before calling preparar.
    // Enabling and disabling are only recorded.
    a_->autoinicio = {[this]() -> Resultado<bool> { return autoinicio_activo; },
                      [this]() -> Resultado<void> {
                        hechos.push_back("activar autoinicio");
                        return {};
                      },
                      [this]() -> Resultado<void> {
                        hechos.push_back("desactivar autoinicio");
                        return {};
                      }};
    // Records the exit status instead of ending the process.
    a_->salir = [this](int estado) { hechos.push_back("salir " + std::to_string(estado)); };
    return *a_;
  }

  // config_ is the XDG_CONFIG_HOME set in SetUp, so this is the settings file the program saves.
  fs::path archivo_ajustes() const { return config_ / "VurmoSync/ajustes.json"; }

  std::vector<std::string> hechos;
  bool autoinicio_activo = false;

 private:
  prueba::CarpetaTemporal config_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Aplicacion> a_;
};

// The exact line the notifier records the first time the window hides instead of closing.
const std::string kAviso =
    "notificar VurmoSync sigue funcionando | Revisa actualizaciones cada 30 minutos. Para verlo, "
    "ábrelo de nuevo desde Aplicaciones; para cerrarlo del todo, Ajustes → Salir.";

TEST_F(Ganchos, PrepararSinBandejaSigueAdelante) {
  struct Caso {
    const char* nombre;
    std::function<Resultado<void>()> crear;
    std::string error;
  };
  // Covers three outcomes of creating the tray: success, a returned Fallo and a thrown exception.
  // The thrown message is not printed; a fixed text replaces it.
  const Caso kCasos[] = {
      {"bien", [] { return Resultado<void>(); }, ""},
      {"error", [] { return Resultado<void>(Fallo::mensaje("el menú no se pudo crear")); },
       "sin bandeja: el menú no se pudo crear\n"},
      {"abrupto", []() -> Resultado<void> { throw std::runtime_error("sin libayatana"); },
       "sin bandeja: no se pudo cargar la librería del sistema\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    hechos.clear();
    Aplicacion& a = aplicacion();
    a.crear_bandeja = c.crear;
    ::testing::internal::CaptureStderr();
    preparar(a);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    // The rest of the setup happens all the same.
    EXPECT_EQ(hechos, (std::vector<std::string>{"activar autoinicio", "mostrar"}));
  }
}

TEST_F(Ganchos, PrepararAjustaElAutoinicioASegundoPlano) {
  struct Caso {
    bool segundo_plano;
    bool activo;
    std::vector<std::string> hechos;
  };
  // The autoinicio state is changed only when it differs from segundoPlano. For example, true and
  // false leads to activation, while true and true changes nothing.
  const Caso kCasos[] = {
      {true, false, {"activar autoinicio", "mostrar"}},
      {true, true, {"mostrar"}},
      {false, true, {"desactivar autoinicio", "mostrar"}},
      {false, false, {"mostrar"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(::testing::Message() << c.segundo_plano << c.activo);
    hechos.clear();
    Ajustes ajustes = ajustes_por_defecto();
    ajustes.segundoPlano = c.segundo_plano;
    autoinicio_activo = c.activo;
    preparar(aplicacion(ajustes));
    EXPECT_EQ(hechos, c.hechos);
  }
  // Adjusting start-at-login never writes the settings file.
  EXPECT_FALSE(fs::exists(archivo_ajustes())) << "the setup hook wrote the settings";
}

TEST_F(Ganchos, OcultoSoloConElArgumentoExacto) {
  struct Caso {
    std::vector<std::string> argumentos;
    bool mostrada;
  };
  // Only an element exactly equal to --oculto hides the window, in any position including the
  // first. A different case, a suffix or a leading space does not count.
  const Caso kCasos[] = {
      {{"/opt/VurmoSync.AppImage"}, true},
      {{"/opt/VurmoSync.AppImage", "--oculto"}, false},
      {{"/opt/VurmoSync.AppImage", "--otro", "--oculto"}, false},
      {{"/opt/VurmoSync.AppImage", "--Oculto"}, true},
      {{"/opt/VurmoSync.AppImage", "--oculto=1"}, true},
      {{"/opt/VurmoSync.AppImage", " --oculto"}, true},
      {{"--oculto"}, false},  // the program's own path counts too
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.argumentos.back());
    hechos.clear();
    autoinicio_activo = true;
    Aplicacion& a = aplicacion();
    a.argumentos = c.argumentos;
    preparar(a);
    EXPECT_EQ(std::find(hechos.begin(), hechos.end(), "mostrar") != hechos.end(), c.mostrada);
  }
}

TEST_F(Ganchos, PrepararIniciaLaRevisionDeFondo) {
  Aplicacion& a = aplicacion();
  std::promise<std::thread::id> hilo;
  // The task must receive the same Aplicacion and records which thread it ran on.
  a.tarea_fondo = [&](Aplicacion& recibida) {
    EXPECT_EQ(&recibida, &a);
    hilo.set_value(std::this_thread::get_id());
  };
  preparar(a);
  auto f = hilo.get_future();
  // The wait is bounded, so a task that never runs fails the test instead of hanging it.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());  // a task of its own
}

// A background check that breaks down with an exception (a process file read
// cut short, as libstdc++ reports it) ends alone: the program goes on, and
// standard error says why in one line.
TEST_F(Ganchos, UnaRevisionQueLanzaTerminaSolaYLoDice) {
  const std::ios_base::failure fallo("basic_filebuf::underflow error reading the file: No such process");
  Aplicacion& a = aplicacion();
  a.tarea_fondo = [&](Aplicacion&) { throw fallo; };

  // Standard error is redirected into a pipe so the line written by the background task can be
  // read back. antes keeps the original descriptor for restoring it later.
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const int antes = ::dup(STDERR_FILENO);
  ASSERT_GE(antes, 0);
  // Flushes buffered output first, so nothing written earlier lands in the pipe.
  std::fflush(stderr);
  ASSERT_EQ(::dup2(tubo[1], STDERR_FILENO), STDERR_FILENO);
  ::close(tubo[1]);
  preparar(a);
  // Reads byte by byte up to the first newline, so only the single line the failure produces is
  // compared.
  const std::string linea = prueba::sin_colgarse([&] {
    std::string leido;
    char c;
    while (::read(tubo[0], &c, 1) == 1) {
      leido += c;
      if (c == '\n') break;
    }
    return leido;
  });
  // Flushes anything still buffered toward the pipe, then restores the original standard error.
  std::fflush(stderr);
  ::dup2(antes, STDERR_FILENO);
  ::close(antes);
  ::close(tubo[0]);

  EXPECT_EQ(linea, "error interno en revisión automática: " + std::string(fallo.what()) + "\n");
  // Still here, and the hook did the rest of its work.
  EXPECT_EQ(hechos, (std::vector<std::string>{"activar autoinicio", "mostrar"}));
}

TEST_F(Ganchos, CerrarConSegundoPlanoOcultaYAvisaUnaVez) {
  Aplicacion& a = aplicacion();
  EventoVentana primero;
  // First close in background mode: closing is refused, the window hides and the notice appears.
  // The flag is stored both in memory and on disk.
  evento_ventana(a, primero);
  EXPECT_TRUE(primero.cierre_rechazado);
  EXPECT_EQ(hechos, (std::vector<std::string>{"ocultar", kAviso}));
  EXPECT_TRUE(a.app.leer_ajustes().avisoBandejaMostrado);
  EXPECT_TRUE(cargar_ajustes().avisoBandejaMostrado) << "the flag was not saved";

  hechos.clear();
  EventoVentana segundo;
  // The second close only hides the window, because the flag is already set.
  evento_ventana(a, segundo);
  EXPECT_TRUE(segundo.cierre_rechazado);
  EXPECT_EQ(hechos, std::vector<std::string>{"ocultar"});
}

TEST_F(Ganchos, CerrarSinSegundoPlanoNoHaceNada) {
  Ajustes ajustes = ajustes_por_defecto();
  ajustes.segundoPlano = false;
  Aplicacion& a = aplicacion(ajustes);
  EventoVentana e;
  evento_ventana(a, e);
  // Without background mode the close goes ahead, and nothing is shown or saved.
  EXPECT_FALSE(e.cierre_rechazado);
  EXPECT_TRUE(hechos.empty());
  EXPECT_FALSE(fs::exists(archivo_ajustes()));
}

TEST_F(Ganchos, AvisoConGuardadoFallidoNoSeRepite) {
  fs::create_directories(archivo_ajustes());  // a folder where the file goes: every save fails
  Aplicacion& a = aplicacion();
  for (int i = 0; i < 2; ++i) {
    EventoVentana e;
    evento_ventana(a, e);
    EXPECT_TRUE(e.cierre_rechazado);
  }
  // The notice appears only once even though saving failed, since the flag in memory alone
  // prevents a repeat.
  EXPECT_EQ(hechos, (std::vector<std::string>{"ocultar", kAviso, "ocultar"}));
  EXPECT_TRUE(a.app.leer_ajustes().avisoBandejaMostrado);
}

TEST_F(Ganchos, MenuDeLaBandeja) {
  // Exactly three entries, in fixed order.
  ASSERT_EQ(menu_bandeja_elementos().size(), 3u);
  const std::pair<std::string_view, std::string_view> kEsperados[] = {
      {"abrir", "Abrir VurmoSync"}, {"revisar", "Buscar actualizaciones ahora"}, {"salir", "Salir"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(menu_bandeja_elementos()[i].id, kEsperados[i].first);
    EXPECT_EQ(menu_bandeja_elementos()[i].texto, kEsperados[i].second);
  }

  Aplicacion& a = aplicacion();
  std::promise<void> revisado;
  a.tarea_revisar = [&](Aplicacion&) { revisado.set_value(); };
  menu_bandeja(a, "abrir");
  // Ids match exactly, so "Abrir" and "abrir " do nothing.
  menu_bandeja(a, "Abrir");
  menu_bandeja(a, "abrir ");
  menu_bandeja(a, "revisar");
  // The wait is bounded, so a check that never starts fails the test.
  EXPECT_EQ(revisado.get_future().wait_for(10s), std::future_status::ready);
  menu_bandeja(a, "salir");
  // There is a single mostrar: the two near-miss ids were ignored, and revisar records nothing in
  // hechos.
  EXPECT_EQ(hechos, (std::vector<std::string>{"mostrar", "salir 0"}));
}

TEST_F(Ganchos, SoloElClicIzquierdoAlSoltarMuestra) {
  using T = EventoIcono::Tipo;
  using B = EventoIcono::Boton;
  using E = EventoIcono::EstadoBoton;
  struct Caso {
    EventoIcono evento;
    bool muestra;
  };
  // Only a single left click on release shows the window; every other type, button or button state
  // is ignored.
  constexpr Caso kCasos[] = {
      {{T::Clic, B::Izquierdo, E::Arriba}, true},       {{T::Clic, B::Izquierdo, E::Abajo}, false},
      {{T::Clic, B::Derecho, E::Arriba}, false},        {{T::Clic, B::Medio, E::Arriba}, false},
      {{T::DobleClic, B::Izquierdo, E::Arriba}, false}, {{T::Entrar, B::Izquierdo, E::Arriba}, false},
      {{T::Mover, B::Izquierdo, E::Arriba}, false},     {{T::Salir, B::Izquierdo, E::Arriba}, false},
  };
  Aplicacion& a = aplicacion();
  for (const auto& c : kCasos) {
    hechos.clear();
    clic_bandeja(a, c.evento);
    EXPECT_EQ(hechos.size(), c.muestra ? 1u : 0u);
  }
}

TEST_F(Ganchos, SegundaInstanciaMuestraAunqueVengaOculta) {
  Aplicacion& a = aplicacion();
  // A second launch shows the window even when it passes --oculto, unlike preparar.
  segunda_instancia(a, {"/opt/VurmoSync.AppImage", "--oculto"}, "/tmp");
  EXPECT_EQ(hechos, std::vector<std::string>{"mostrar"});
}

}  // namespace
}  // namespace vurmo
