#include "app/integracion/autoinicio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// What the Exec line of the entry reads for one program path.
std::string exec_de(const std::string& programa) {
  auto t = texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
  EXPECT_TRUE(t.ok()) << t.fallo();
  if (!t.ok()) return "";
  const auto ini = t->find("\nExec=") + 6;
  return t->substr(ini, t->find('\n', ini) - ini);
}

TEST(EntradaAutoinicio, TextoCompleto) {
  auto t = texto_entrada_autoinicio("VurmoSync", "/opt/VurmoSync.AppImage", {"--oculto"});
  ASSERT_TRUE(t.ok()) << t.fallo();
  EXPECT_EQ(*t,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=VurmoSync\n"
            "Exec=/opt/VurmoSync.AppImage --oculto\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Exec is quoted for the launcher, then written as a string value, so a
// character like '$' needs a backslash that is itself escaped.
TEST(EntradaAutoinicio, ExecCitaYEscapaCualquierRuta) {
  struct Caso {
    const char* programa;
    const char* exec;
  };
  constexpr Caso kCasos[] = {
      {"/home/ana/Juegos/VurmoSync.AppImage", "/home/ana/Juegos/VurmoSync.AppImage --oculto"},
      {"/home/ana/Mis juegos/Vurmo.AppImage", "\"/home/ana/Mis juegos/Vurmo.AppImage\" --oculto"},
      {"/home/ana/\"comillas\"/v", "\"/home/ana/\\\\\"comillas\\\\\"/v\" --oculto"},
      {"/home/ana/$HOME/v", "\"/home/ana/\\\\$HOME/v\" --oculto"},
      {"/home/ana/`id`/v", "\"/home/ana/\\\\`id\\\\`/v\" --oculto"},
      {"/home/ana/a\\b/v", "\"/home/ana/a\\\\\\\\b/v\" --oculto"},
      {"/home/ana/100%/v", "/home/ana/100%%/v --oculto"},
      {"/home/ana/una\nlínea/v", "\"/home/ana/una\\nlínea/v\" --oculto"},
      {"/home/ana/a;b&c/v", "\"/home/ana/a;b&c/v\" --oculto"},
      {"/home/ñandú/v", "/home/ñandú/v --oculto"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.programa);
    EXPECT_EQ(exec_de(c.programa), c.exec);
  }
}

TEST(EntradaAutoinicio, TextosQueUnaEntradaNoPuedeLlevar) {
  for (const std::string& programa : {std::string("/home/\xff\xfe/v"), std::string("/home/a\x01"
                                                                                   "b/v")}) {
    auto t = texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.fallo().tipo(), TipoFallo::Formato);
  }
}

TEST(EntradaAutoinicio, CarpetaSegunElEntorno) {
  EntornoUsuario e;
  e.xdg_config_home = "/x/config";
  e.home = "/home/ana";
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/x/config/autostart"));
  e.xdg_config_home = "relativa";
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/home/ana/.config/autostart"));
  e.home.reset();
  e.home_de_cuenta = [] { return std::optional<std::string>("/cuentas/ana"); };
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/cuentas/ana/.config/autostart"));
  // No home at all: no entry anywhere (never one in a shared folder).
  e.home_de_cuenta = [] { return std::optional<std::string>(); };
  auto r = carpeta_autoinicio(e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
}

TEST(EntradaAutoinicio, ActivarDesactivarYPreguntar) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", "/opt/Vurmo Sync.AppImage", {"--oculto"}});

  EXPECT_EQ(*a.activo(), false);
  ASSERT_TRUE(a.activar().ok());  // the folder is made
  EXPECT_EQ(*a.activo(), true);
  EXPECT_EQ(prueba::leer_archivo(archivo),
            *texto_entrada_autoinicio("VurmoSync", "/opt/Vurmo Sync.AppImage", {"--oculto"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(archivo.parent_path()), fs::directory_iterator()), 1)
      << "the temporary file stayed behind";
  ASSERT_TRUE(a.desactivar().ok());
  EXPECT_EQ(*a.activo(), false);
  EXPECT_TRUE(a.desactivar().ok());  // already gone

  // A file where the folder should be: the question fails, and so does enabling.
  prueba::escribir_archivo(casa / "bloqueo", "");
  Autoinicio roto = autoinicio_xdg({casa / "bloqueo/autostart/VurmoSync.desktop", "VurmoSync", "/v", {}});
  EXPECT_FALSE(roto.activo().ok());
  EXPECT_FALSE(roto.activar().ok());
}

// Records what sincronizar_autoinicio asks and does.
struct AutoinicioFalso {
  std::optional<bool> activo;  // none: the question fails
  std::vector<std::string> hechos;

  Autoinicio facilidad() {
    return {[this]() -> Resultado<bool> {
              if (!activo) return Fallo::mensaje("sin respuesta");
              return *activo;
            },
            [this]() -> Resultado<void> {
              hechos.push_back("activar");
              return Fallo::mensaje("ignorado");
            },
            [this]() -> Resultado<void> {
              hechos.push_back("desactivar");
              return {};
            }};
  }
};

TEST(SincronizarAutoinicio, SoloCambiaLoQueDifiere) {
  struct Caso {
    std::optional<bool> activo;
    bool deseado;
    std::vector<std::string> hechos;
  };
  const Caso kCasos[] = {
      {false, true, {"activar"}}, {true, false, {"desactivar"}},     {true, true, {}},
      {false, false, {}},         {std::nullopt, true, {"activar"}}, {std::nullopt, false, {}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(::testing::Message()
                 << "activo " << (c.activo ? (*c.activo ? "sí" : "no") : "?") << ", deseado " << c.deseado);
    AutoinicioFalso f{c.activo, {}};
    sincronizar_autoinicio(f.facilidad(), c.deseado);
    EXPECT_EQ(f.hechos, c.hechos);
  }
}

}  // namespace
}  // namespace vurmo
