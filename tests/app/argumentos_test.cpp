// "--help" and "--version": the table of command lines the program answers by
// itself, and the program run with them where there is no display.
#include "app/argumentos.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

const fs::path kPrograma = fs::path(VURMO_BINARIOS) / "src/app/vurmosync";

TEST(Argumentos, AyudaYVersionSeAtiendenLoDemasNo) {
  const std::string uso = texto_uso();
  const std::string version = "VurmoSync 0.3.4\n";
  struct Caso {
    std::vector<std::string> argumentos;
    std::optional<std::string> salida;  // none: the program starts as usual
  };
  const Caso kCasos[] = {
      {{"vurmosync", "--help"}, uso},
      {{"vurmosync", "--version"}, version},
      {{"vurmosync", "--oculto", "--version"}, version},
      {{"vurmosync", "--version", "--help"}, version},
      {{"vurmosync", "--help", "--version"}, uso},
      {{"vurmosync"}, std::nullopt},
      {{"vurmosync", "--oculto"}, std::nullopt},
      {{"vurmosync", "--HELP"}, std::nullopt},
      {{"vurmosync", "--version=1"}, std::nullopt},
      {{"vurmosync", "-h"}, std::nullopt},
      // The program's own path is no argument.
      {{"--help"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : kCasos) {
    std::ostringstream salida;
    SCOPED_TRACE(::testing::PrintToString(c.argumentos));
    const auto estado = atender_argumentos(c.argumentos, salida);
    EXPECT_EQ(estado, c.salida ? std::optional<int>(0) : std::nullopt);
    EXPECT_EQ(salida.str(), c.salida.value_or(""));
  }
  // The usage names every argument the program takes.
  for (const char* a : {"--oculto", "--help", "--version"}) EXPECT_NE(uso.find(a), std::string::npos) << a;
}

TEST(Argumentos, UnaSalidaQueNoSePuedeEscribirTerminaCon1) {
  std::ostringstream salida;
  salida.setstate(std::ios::badbit);
  EXPECT_EQ(atender_argumentos(std::vector<std::string>{"vurmosync", "--version"}, salida), 1);
}

// The program itself with no display and no session bus to reach, in a home
// of its own: it answers, ends with 0, and leaves nothing behind.
TEST(Argumentos, ElProgramaContestaSinPantalla) {
  prueba::CarpetaTemporal casa;
  const std::vector<std::string> entorno = {
      "HOME=" + casa.ruta().string(),
      "XDG_CONFIG_HOME=" + (casa / ".config").string(),
      "XDG_DATA_HOME=" + (casa / ".local/share").string(),
      "XDG_CACHE_HOME=" + (casa / ".cache").string(),
      "XDG_RUNTIME_DIR=" + (casa / "run").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (casa / "bus").string(),
      "PATH=/usr/bin:/bin",
  };
  for (const auto& [argumento, esperado] :
       {std::pair<std::string, std::string>{"--version", "VurmoSync 0.3.4\n"}, {"--help", texto_uso()}}) {
    SCOPED_TRACE(argumento);
    std::vector<std::string> textos = {kPrograma.string(), argumento};
    std::vector<gchar*> argv, envp;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = entorno;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    gchar* salida = nullptr;
    gchar* errores = nullptr;
    gint estado = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &salida,
                             &errores, &estado, &error))
        << (error != nullptr ? error->message : "");
    const std::string out = salida, err = errores;
    g_free(salida);
    g_free(errores);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0) << err;
    EXPECT_EQ(out, esperado);
    EXPECT_EQ(err, "");
  }
  // No settings, no login entry, no web view data: nothing was started.
  EXPECT_TRUE(fs::is_empty(casa.ruta()));
}

}  // namespace
}  // namespace vurmo
