// The program itself, started as a user starts it, under its own X server,
// with its home and XDG folders in a temporary folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portal_falso.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPrograma = fs::path(VURMO_BINARIOS) / "src/app/vurmosync";
const fs::path kArtefactos = fs::path(VURMO_BINARIOS) / "artefactos";

// Output of a fixed command line of the test's own.
std::string salida_de(const std::string& orden) {
  std::string s;
  if (FILE* f = popen(orden.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    pclose(f);
  }
  return s;
}

struct Geometria {
  int x = 0, y = 0, ancho = 0, alto = 0;
  bool visible = false;
};

// The top-level window titled "VurmoSync", if one exists.
std::optional<Geometria> ventana_del_programa() {
  const std::string s = salida_de("xwininfo -name VurmoSync 2>/dev/null");
  if (s.empty()) return std::nullopt;
  auto numero = [&](const std::string& etiqueta) {
    auto p = s.find(etiqueta);
    return p == std::string::npos ? 0 : std::atoi(s.c_str() + p + etiqueta.size());
  };
  Geometria g{numero("Absolute upper-left X:"), numero("Absolute upper-left Y:"), numero("Width:"),
              numero("Height:"), s.find("Map State: IsViewable") != std::string::npos};
  return g;
}

// Whether the window's area of a screenshot holds more than one colour, that
// is, the page has drawn something.
bool hay_contenido(const fs::path& captura, const Geometria& g) {
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(captura.c_str(), &error);
  if (p == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const int n = gdk_pixbuf_get_n_channels(p), fila = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_get_pixels(p);
  bool distinto = false;
  const guchar* primero = nullptr;
  for (int y = std::max(0, g.y); !distinto && y < std::min(g.y + g.alto, gdk_pixbuf_get_height(p)); ++y)
    for (int x = std::max(0, g.x); !distinto && x < std::min(g.x + g.ancho, gdk_pixbuf_get_width(p)); ++x) {
      const guchar* q = px + y * fila + x * n;
      if (primero == nullptr)
        primero = q;
      else if (q[0] != primero[0] || q[1] != primero[1] || q[2] != primero[2])
        distinto = true;
    }
  g_object_unref(p);
  return distinto;
}

// The colour of one pixel of a screenshot as {r, g, b}; {-1, -1, -1} when it
// cannot be read.
std::array<int, 3> color_en(const fs::path& captura, int x, int y) {
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(captura.c_str(), &error);
  if (p == nullptr) {
    g_clear_error(&error);
    return {-1, -1, -1};
  }
  std::array<int, 3> c{-1, -1, -1};
  if (x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(p) && y < gdk_pixbuf_get_height(p)) {
    const guchar* q =
        gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    c = {q[0], q[1], q[2]};
  }
  g_object_unref(p);
  return c;
}

// Polls `listo` for up to `limite`.
template <class F>
bool esperar(F listo, std::chrono::seconds limite = 60s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The program running with every user folder inside a temporary folder.
class Programa {
 public:
  // `extra` adds to the environment, or changes it, as a launcher would.
  explicit Programa(const prueba::CarpetaTemporal& casa, std::vector<std::string> argumentos = {},
                    const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> entorno;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      entorno[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    }
    for (const auto& [k, v] : extra) entorno[k] = v;
    entorno["HOME"] = casa.ruta();
    entorno["XDG_CONFIG_HOME"] = casa / ".config";
    entorno["XDG_DATA_HOME"] = casa / ".local/share";
    entorno["XDG_CACHE_HOME"] = casa / ".cache";
    entorno["XDG_STATE_HOME"] = casa / ".local/state";
    std::vector<std::string> env;
    for (const auto& [k, v] : entorno) env.push_back(k + "=" + v);
    std::vector<char*> envp, argv{const_cast<char*>(kPrograma.c_str())};
    for (auto& e : env) envp.push_back(e.data());
    for (auto& a : argumentos) argv.push_back(a.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid_, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
  }
  ~Programa() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the program is still running.
  bool vivo() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Its exit status once it has ended by itself, waiting up to `limite`.
  std::optional<int> fin(std::chrono::seconds limite) {
    int estado = 0;
    const bool termino = esperar([&] { return waitpid(pid_, &estado, WNOHANG) == pid_; }, limite);
    if (!termino || !WIFEXITED(estado)) return std::nullopt;
    pid_ = 0;
    return WEXITSTATUS(estado);
  }

 private:
  GPid pid_ = 0;
};

TEST(Programa, MuestraLaPaginaPrincipalSinEscribirAjustes) {
  prueba::CarpetaTemporal casa;
  Programa programa(casa);
  std::optional<Geometria> g;
  ASSERT_TRUE(esperar([&] { return (g = ventana_del_programa()) && g->visible; }))
      << "the window never showed";
  EXPECT_EQ(g->ancho, 980);
  EXPECT_EQ(g->alto, 700);

  fs::create_directories(kArtefactos);
  const fs::path captura = kArtefactos / "vurmosync-principal.png";
  EXPECT_TRUE(esperar([&] {
    salida_de("import -window root '" + captura.string() + "' 2>/dev/null");
    return hay_contenido(captura, *g);
  })) << "the page never drew; last screenshot in "
      << captura;
  // Keep a picture of the settled page (its font and images load a moment later).
  std::this_thread::sleep_for(1s);
  salida_de("import -window root '" + captura.string() + "' 2>/dev/null");
  EXPECT_TRUE(programa.vivo());
  // Starting reads the settings; it writes none.
  EXPECT_FALSE(fs::exists(casa / ".config/VurmoSync")) << "start-up wrote into the configuration folder";
}

TEST(Programa, ConOcultoLaVentanaNoSeMuestra) {
  prueba::CarpetaTemporal casa;
  Programa programa(casa, {"--oculto"});
  // The web view's data folder appears once the application is built and its
  // page loads; the window would have shown right after that.
  ASSERT_TRUE(esperar([&] { return fs::exists(casa / ".local/share/online.serversvurmo.vurmosync"); }));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(programa.vivo());
  auto g = ventana_del_programa();
  EXPECT_FALSE(g && g->visible);
}

// A second launch hands over to the running program, which shows its window
// even though both were started with "--oculto", and ends with status 0.
TEST(Programa, UnaSegundaInstanciaMuestraLaPrimera) {
  prueba::CarpetaTemporal casa;
  Programa primera(casa, {"--oculto"});
  ASSERT_TRUE(esperar([&] { return fs::exists(casa / ".local/share/online.serversvurmo.vurmosync"); }));
  std::this_thread::sleep_for(1s);
  auto g = ventana_del_programa();
  ASSERT_FALSE(g && g->visible);

  Programa segunda(casa, {"--oculto"});
  EXPECT_EQ(segunda.fin(60s), std::optional<int>(0));
  EXPECT_TRUE(esperar([&] { return (g = ventana_del_programa()) && g->visible; }))
      << "the window never showed";
  EXPECT_TRUE(primera.vivo());
}

// The desktop's settings portal prefers dark: the page in the program's
// window is drawn dark, and light again when the desktop turns light (GTK
// itself prefers neither here).
TEST(Programa, SigueElEsquemaDelEscritorio) {
  prueba::PortalFalso portal(1);
  prueba::CarpetaTemporal casa;
  Programa programa(casa);
  std::optional<Geometria> g;
  ASSERT_TRUE(esperar([&] { return (g = ventana_del_programa()) && g->visible; }))
      << "the window never showed";
  fs::create_directories(kArtefactos);
  fs::path captura;
  // The page's background, in the content area's bottom-left corner.
  std::array<int, 3> visto{};
  auto fondo_es = [&](std::array<int, 3> esperado) {
    salida_de("import -window root '" + captura.string() + "' 2>/dev/null");
    visto = color_en(captura, g->x + 4, g->y + g->alto - 4);
    for (int i = 0; i < 3; ++i)
      if (std::abs(visto[i] - esperado[i]) > 2) return false;
    return true;
  };
  captura = kArtefactos / "vurmosync-esquema-oscuro.png";
  EXPECT_TRUE(esperar([&] { return fondo_es({29, 22, 20}); }))
      << "not the dark background: " << visto[0] << "," << visto[1] << "," << visto[2];
  portal.cambiar(2);
  captura = kArtefactos / "vurmosync-esquema-claro.png";
  EXPECT_TRUE(esperar([&] { return fondo_es({255, 247, 241}); }))
      << "not the light background: " << visto[0] << "," << visto[1] << "," << visto[2];
  EXPECT_EQ(portal.preguntas(), std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"});
}

// "--help" and "--version" never reach the running program: its window stays
// hidden, and the new process answers and ends with 0.
TEST(Programa, AyudaYVersionNoLleganALaInstanciaEnMarcha) {
  prueba::CarpetaTemporal casa;
  Programa primera(casa, {"--oculto"});
  ASSERT_TRUE(esperar([&] { return fs::exists(casa / ".local/share/online.serversvurmo.vurmosync"); }));
  std::this_thread::sleep_for(1s);
  for (const char* argumento : {"--version", "--help"}) {
    SCOPED_TRACE(argumento);
    Programa otra(casa, {argumento});
    EXPECT_EQ(otra.fin(60s), std::optional<int>(0));
  }
  std::this_thread::sleep_for(1s);
  auto g = ventana_del_programa();
  EXPECT_FALSE(g && g->visible) << "the running program showed its window";
  EXPECT_TRUE(primera.vivo());
}

// The window carries the application id as both halves of its class, the
// name that docks match with the desktop entry's StartupWMClass.
TEST(Programa, LaVentanaLlevaElIdDeLaAplicacion) {
  prueba::CarpetaTemporal casa;
  Programa programa(casa);
  ASSERT_TRUE(esperar([&] {
    auto g = ventana_del_programa();
    return g && g->visible;
  })) << "the window never showed";
  EXPECT_EQ(salida_de("xprop -name VurmoSync WM_CLASS 2>/dev/null"),
            "WM_CLASS(STRING) = \"online.serversvurmo.vurmosync\", \"online.serversvurmo.vurmosync\"\n");
}

// A first start with the default settings makes the login entry that starts
// the program hidden, and only while its file exists; an entry left by the
// program in another place, or by an earlier release without TryExec, is
// written again for this one; a start with segundoPlano off removes it.
TEST(Programa, EntradaDeInicioSegunSegundoPlano) {
  prueba::CarpetaTemporal casa;
  const fs::path entrada = casa / ".config/autostart/VurmoSync.desktop";
  {
    Programa programa(casa);
    ASSERT_TRUE(esperar([&] { return fs::exists(entrada); }));
  }
  const std::string texto = prueba::leer_archivo(entrada);
  EXPECT_NE(texto.find("\nExec=" + kPrograma.string() + " --oculto\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nTryExec=" + kPrograma.string() + "\n"), std::string::npos) << texto;

  // The program moved: the entry names where it was.
  std::string viejo = texto;
  viejo.replace(viejo.find("\nExec=" + kPrograma.string()) + 6, kPrograma.string().size(), "/opt/antes/vurmosync");
  // An earlier release's entry: the right Exec, no TryExec.
  std::string sin_try_exec = texto;
  sin_try_exec.erase(sin_try_exec.find("TryExec="), ("TryExec=" + kPrograma.string() + "\n").size());
  for (const std::string& anterior : {viejo, sin_try_exec}) {
    SCOPED_TRACE(anterior);
    prueba::escribir_archivo(entrada, anterior);
    Programa programa(casa, {"--oculto"});
    EXPECT_TRUE(esperar([&] { return prueba::leer_archivo(entrada) == texto; }))
        << prueba::leer_archivo(entrada);
  }

  prueba::escribir_archivo(casa / ".config/VurmoSync/ajustes.json", R"({"segundoPlano": false})");
  Programa programa(casa);
  EXPECT_TRUE(esperar([&] { return !fs::exists(entrada); }));
}

// Started from another AppImage's launcher, file manager or terminal, the
// program inherits its APPIMAGE (and APPDIR): the login entry still starts
// this program, never that other file.
TEST(Programa, ElAppimageDeOtroProgramaNoEsElPropio) {
  prueba::CarpetaTemporal casa;
  const fs::path otra = casa / "Aplicaciones/OtraApp.AppImage";
  prueba::escribir_archivo(otra, "\x7f" "ELF");
  fs::create_directories(casa / "montaje");
  const fs::path entrada = casa / ".config/autostart/VurmoSync.desktop";
  for (const auto& entorno : {std::map<std::string, std::string>{{"APPIMAGE", otra}},
                              std::map<std::string, std::string>{{"APPIMAGE", otra}, {"APPDIR", casa / "montaje"}}}) {
    SCOPED_TRACE(entorno.size());
    fs::remove(entrada);
    Programa programa(casa, {"--oculto"}, entorno);
    ASSERT_TRUE(esperar([&] { return fs::exists(entrada); }));
    const std::string texto = prueba::leer_archivo(entrada);
    EXPECT_NE(texto.find("\nExec=" + kPrograma.string() + " --oculto\n"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("OtraApp"), std::string::npos) << texto;
  }
}

}  // namespace
}  // namespace vurmo
