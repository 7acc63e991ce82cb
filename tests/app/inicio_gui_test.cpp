// Start-up in this process up to the built application, under its own X server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/inicio.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

char* kArgv[] = {const_cast<char*>("vurmosync"), const_cast<char*>("--oculto"), nullptr};

// What happened to the files of one folder, as inotify tells it.
struct Vigia {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  explicit Vigia(const std::filesystem::path& carpeta) {
    inotify_add_watch(fd, carpeta.c_str(),
                      IN_OPEN | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
  }
  ~Vigia() { close(fd); }
  // One line per event: "<file> <kind>".
  std::vector<std::string> eventos() {
    std::vector<std::string> v;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        const std::string nombre = e->len ? e->name : "";
        const char* tipo = (e->mask & IN_OPEN)     ? "open"
                           : (e->mask & IN_MODIFY) ? "modify"
                           : (e->mask & IN_CREATE) ? "create"
                           : (e->mask & IN_ATTRIB) ? "attrib"
                                                   : "other";
        v.push_back(nombre + " " + tipo);
        p += sizeof(inotify_event) + e->len;
      }
    return v;
  }
};

TEST(InicioConPantalla, AjustesLeidosUnaVezYNadaEscrito) {
  // The child must see this test's folder and watch: fork without re-running
  // the test (this process has started no thread of its own yet).
  GTEST_FLAG_SET(death_test_style, "fast");
  prueba::CarpetaTemporal casa;
  const auto carpeta = casa / "config/VurmoSync";
  prueba::escribir_archivo(carpeta / "ajustes.json", R"({"ramMb": 3072, "segundoPlano": false})");
  const std::string antes = prueba::leer_archivo(carpeta / "ajustes.json");
  setenv("XDG_CONFIG_HOME", (casa / "config").c_str(), 1);
  setenv("HOME", casa.ruta().c_str(), 1);
  setenv("XDG_DATA_HOME", (casa / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (casa / "cache").c_str(), 1);

  Vigia vigia(carpeta);
  // The built application holds the file's settings, the background check's
  // two tasks and the window's visibility (still hidden).
  GanchosInicio g;
  g.en_lugar_del_bucle = [](Escritorio&, Aplicacion& a) {
    const Ajustes x = a.app.leer_ajustes();
    if (!a.tarea_fondo || !a.tarea_revisar || !a.ventana_visible) std::exit(4);
    if (const auto v = a.ventana_visible(); !v || *v) std::exit(5);
    std::exit(x.ramMb == 3072u && !x.segundoPlano && x.autoActualizar ? 0 : 3);
  };
  EXPECT_EXIT(iniciar(2, kArgv, g), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vigia.eventos(), std::vector<std::string>{"ajustes.json open"});
  EXPECT_EQ(prueba::leer_archivo(carpeta / "ajustes.json"), antes);

  // Without a settings file, start-up creates none.
  std::filesystem::remove(carpeta / "ajustes.json");
  vigia.eventos();
  g.en_lugar_del_bucle = [](Escritorio&, Aplicacion& a) {
    const Ajustes x = a.app.leer_ajustes();
    std::exit(!x.ramMb && x.segundoPlano ? 0 : 3);
  };
  EXPECT_EXIT(iniciar(2, kArgv, g), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vigia.eventos(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(carpeta));
}

}  // namespace
}  // namespace vurmo
