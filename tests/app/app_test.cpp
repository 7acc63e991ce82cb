#include "app/app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "soporte/carpeta_temporal.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// The settings file lives in a folder of the test's own.
class AppPrueba : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", carpeta_.ruta().c_str(), 1); }
  fs::path archivo() const { return carpeta_ / "VurmoSync/ajustes.json"; }

  prueba::CarpetaTemporal carpeta_;
};

TEST_F(AppPrueba, CambiarGuardaYDevuelveUnaCopia) {
  App app(ajustes_por_defecto());
  auto r = app.cambiar_ajustes([](Ajustes& a) { a.ramMb = 6144; });
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->ramMb, 6144u);
  EXPECT_EQ(cargar_ajustes(), *r);
  EXPECT_EQ(prueba::leer_archivo(archivo()), ajustes_json(*r));

  Ajustes copia = app.leer_ajustes();
  copia.servidor = "no llega";
  EXPECT_EQ(app.leer_ajustes().servidor, "");
}

TEST_F(AppPrueba, UnGuardadoFallidoConservaElCambio) {
  App app(ajustes_por_defecto());
  fs::create_directories(archivo());
  auto r = app.cambiar_ajustes([](Ajustes& a) { a.servidor = "https://otro/"; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(r.fallo().texto(), "Error de archivos: " + archivo().string() + ": Is a directory (os error 21)");
  EXPECT_EQ(app.leer_ajustes().servidor, "https://otro/");

  // The next save that succeeds writes both changes.
  fs::remove(archivo());
  auto ok = app.cambiar_ajustes([](Ajustes& a) { a.autoActualizar = false; });
  ASSERT_TRUE(ok.ok()) << ok.fallo();
  const Ajustes leidos = cargar_ajustes();
  EXPECT_EQ(leidos.servidor, "https://otro/");
  EXPECT_FALSE(leidos.autoActualizar);
}

// The settings file is there at start-up and the player (without
// privileges) may not read it: every save fails naming it and leaves it
// whole; once it can be read, the running program has the player's settings
// and saves them with the next change.
TEST_F(AppPrueba, UnArchivoQueNoSePuedeLeerSeRespetaHastaQueSePueda) {
  Ajustes jugador = ajustes_por_defecto();
  jugador.servidor = "https://mi-servidor.example/";
  jugador.ramMb = 6144;
  jugador.dirMinecraft = "/juegos/minecraft";
  prueba::escribir_archivo(archivo(), ajustes_json(jugador));
  prueba::entregar_al_usuario_comun(carpeta_.ruta());
  fs::permissions(archivo(), fs::perms::none);
  const auto visto = prueba::como_usuario_comun([&] {
    std::string t;
    App app(leer_ajustes_guardados());
    // The notice flag, the stored selection and the settings page all save
    // through the same change.
    for (const auto& cambio : std::vector<std::function<void(Ajustes&)>>{
             [](Ajustes& a) { a.avisoBandejaMostrado = true; },
             [](Ajustes& a) { a.selecciones["p"]["extra"] = true; },
             [](Ajustes& a) { a.ramMb = 2048; }}) {
      auto r = app.cambiar_ajustes(cambio);
      t += (r ? std::string("guardó") : r.fallo().texto()) + "\n";
    }
    fs::permissions(archivo(), fs::perms::owner_read | fs::perms::owner_write);
    t += app.leer_ajustes() == jugador ? "los del jugador\n" : "otros\n";
    auto r = app.cambiar_ajustes([](Ajustes& a) { a.autoActualizar = false; });
    t += (r ? std::string("guardó") : r.fallo().texto()) + "\n";
    return t;
  });
  if (!visto) GTEST_SKIP() << prueba::kSinUsuarioComun;
  const std::string fallo =
      "Error de archivos: " + archivo().string() + ": Permission denied (os error 13)\n";
  EXPECT_EQ(*visto, fallo + fallo + fallo + "los del jugador\nguardó\n");
  jugador.autoActualizar = false;
  EXPECT_EQ(prueba::leer_archivo(archivo()), ajustes_json(jugador));
}

TEST_F(AppPrueba, CambiosConcurrentesNoSePierden) {
  App app(ajustes_por_defecto());
  std::vector<std::thread> hilos;
  for (int i = 0; i < 8; ++i)
    hilos.emplace_back([&app, i] {
      auto r = app.cambiar_ajustes([i](Ajustes& a) { a.avisosVariante.push_back("p" + std::to_string(i)); });
      EXPECT_TRUE(r.ok());
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(app.leer_ajustes().avisosVariante.size(), 8u);
  EXPECT_EQ(cargar_ajustes(), app.leer_ajustes());
}

}  // namespace
}  // namespace vurmo
