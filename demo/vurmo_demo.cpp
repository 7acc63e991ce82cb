// vurmo-demo: starts VurmoSync against a community served on 127.0.0.1, with
// the player's home folder inside a folder of the demo's own.
//
//   vurmo-demo llave CARPETA
//       Makes the demo's signing key pair in CARPETA (llave.pub, llave.pem)
//       unless a valid one is there, and prints the public key file's path:
//       the program is built to trust it.
//   vurmo-demo correr CARPETA PROGRAMA [--captura PNG]
//       Serves the demo community signed with the key in CARPETA, makes a
//       fresh home at CARPETA/casa and starts PROGRAMA there. Without
//       --captura it runs until the window is closed; Enter on the terminal
//       publishes the next release of the packs. With --captura it waits for
//       the window and the page's first load, until the page stands drawn on
//       screen (the server cards when the program trusts the demo key, else
//       the refusal), saves a screenshot of the screen to PNG and ends the
//       program; it fails when the window never shows, the page never asks
//       for the catalogue, or the page is not drawn within two minutes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/procesos.h"
#include "demo/casa_demo.h"
#include "demo/comunidad_demo.h"
#include "demo/pantalla_demo.h"

extern char** environ;

namespace vurmo::demo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void morir(const std::string& mensaje) {
  std::cerr << "vurmo-demo: " << mensaje << '\n';
  std::exit(1);
}

// Set by SIGINT and SIGTERM: the demo ends the program before it ends itself.
volatile sig_atomic_t g_parar = 0;

void al_parar(int) { g_parar = 1; }

class Programa {
 public:
  Programa(const fs::path& programa, const fs::path& casa) {
    std::vector<std::string> actual;
    for (char** v = environ; *v != nullptr; ++v) actual.emplace_back(*v);
    std::vector<std::string> env = entorno_programa(casa, actual);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string nombre = programa;
    char* argv[] = {nombre.data(), nullptr};
    if (const int e = posix_spawn(&pid_, nombre.c_str(), nullptr, nullptr, argv, envp.data()); e != 0)
      morir("cannot start " + nombre + ": " + std::strerror(e));
  }
  ~Programa() { terminar(); }

  // Whether it still runs; reaps it once it has ended.
  bool vivo() {
    if (pid_ <= 0) return false;
    int estado = 0;
    if (waitpid(pid_, &estado, WNOHANG) == 0) return true;
    pid_ = 0;
    return false;
  }

  void terminar() {
    if (!vivo()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && vivo(); ++i) std::this_thread::sleep_for(100ms);
    if (vivo()) kill(pid_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

bool esperar(const std::function<bool()>& listo, std::chrono::seconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!listo()) {
    if (g_parar || std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// How long the page may take, on a busy machine, to stand drawn on screen.
constexpr std::chrono::seconds kLimiteDibujo{120};

// The whole virtual screen as 8-bit RGB; empty when it cannot be read.
std::string pantalla() {
  OpcionesPrograma opciones;
  opciones.limite = 30s;
  auto r = ejecutar_programa("import", {"-window", "root", "-depth", "8", "rgb:-"}, opciones);
  return r.ok() && r->exito() ? std::move(r->salida) : std::string();
}

bool ventana_visible() {
  auto r = ejecutar_programa("xwininfo", {"-name", "VurmoSync"});
  return r.ok() && r->exito() && r->salida.find("Map State: IsViewable") != std::string::npos;
}

int captura(Programa& programa, ComunidadDemo& comunidad, const fs::path& png) {
  if (!esperar([&] { return ventana_visible() || !programa.vivo(); }, 90s) || !programa.vivo()) {
    std::cerr << "vurmo-demo: the window never showed\n";
    return 1;
  }
  std::cout << "window shown\n";
  const bool catalogo = esperar([&] { return comunidad.peticiones_catalogo() > 0; }, 30s);
  std::cout << "catalogue requested: " << (catalogo ? "yes" : "no") << '\n';
  // Each profile's pack is fetched right after the catalogue's signature
  // checked out; a program that does not trust the demo key never asks.
  const bool packs = catalogo && esperar([&] { return comunidad.peticiones_packs() >= 2; }, 15s);
  std::cout << "packs requested: " << (packs ? "yes" : "no (the program does not trust the demo key)") << '\n';
  // The page asks for the players online right after it has put the server
  // cards in its document; the web view paints them later, so the screen
  // itself must then stand drawn and still (the loading skeleton shimmers).
  // However busy the machine, the screenshot waits for both.
  const auto limite = std::chrono::steady_clock::now() + kLimiteDibujo;
  const auto resta = [&] {
    return std::chrono::ceil<std::chrono::seconds>(std::max(limite - std::chrono::steady_clock::now(),
                                                            std::chrono::steady_clock::duration::zero()));
  };
  const bool tarjetas = packs && esperar([&] { return comunidad.consultas_estado() > 0; }, resta());
  Quietud quietud;
  // Without the catalogue request the page did not get far: the screenshot
  // shows how far, and the run fails below.
  const bool dibujada = !catalogo || ((!packs || tarjetas) && esperar([&] { return quietud.ver(pantalla()); }, resta()));
  if (!dibujada) {
    std::cerr << "vurmo-demo: the page was not drawn on screen within " << kLimiteDibujo.count() << " s ("
              << (packs && !tarjetas ? "no status query reached the demo game server"
                                     : "the screen never stood still with the page drawn")
              << ")\n";
    programa.terminar();
    return 1;
  }
  if (catalogo) std::cout << (tarjetas ? "server cards drawn\n" : "page drawn\n");
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  fs::remove(png, ec);
  OpcionesPrograma opciones;
  opciones.limite = 30s;
  auto r = ejecutar_programa("import", {"-window", "root", png.string()}, opciones);
  if (!r.ok() || !r->exito() || !fs::exists(png)) {
    std::cerr << "vurmo-demo: no screenshot: " << (r.ok() ? "import failed" : r.fallo().texto()) << '\n';
    return 1;
  }
  std::cout << "screenshot: " << png.string() << '\n';
  programa.terminar();
  if (!catalogo) std::cerr << "vurmo-demo: the page never loaded the catalogue\n";
  return catalogo ? 0 : 1;
}

int interactivo(Programa& programa, ComunidadDemo& comunidad, const fs::path& casa) {
  std::cout << "Demo community at " << comunidad.base() << "; the player's home is " << casa.string() << ".\n"
            << "Press Enter here to publish release 1.1.0 of the packs. Close the window to end the demo.\n"
            << std::flush;
  bool leer_entrada = true;
  while (!g_parar && programa.vivo()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (!leer_entrada || poll(&p, 1, 200) <= 0) {
      if (!leer_entrada) std::this_thread::sleep_for(200ms);
      continue;
    }
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      leer_entrada = false;  // end of input: only the window ends the demo now
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') continue;
      if (comunidad.publicar_siguiente())
        std::cout << "Published release 1.1.0 and a new announcement. «↻ Buscar cambios» on an installed profile "
                     "shows the release; the announcement shows once the page loads again, as it does after the "
                     "settings are saved (the gear button, then «Guardar»).\n";
      else
        std::cout << "There is no further release.\n";
    }
    std::cout << std::flush;
  }
  programa.terminar();
  std::cout << "Demo ended. The player's folders stay in " << casa.string() << " until the next demo.\n";
  return 0;
}

int correr(const fs::path& carpeta, const fs::path& ejecutable, const std::optional<fs::path>& png) {
  if (!png && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    morir("there is no display to open the window on (DISPLAY is unset); try --captura under xvfb-run");
  auto llave = llave_demo(carpeta);
  if (!llave.ok()) morir(llave.fallo().texto());
  ComunidadDemo comunidad(std::move(llave).valor(), png ? 0 : 600);
  const fs::path casa = fs::absolute(carpeta / "casa");
  if (auto r = preparar_casa(casa, comunidad); !r.ok()) morir(casa.string() + ": " + r.fallo().texto());
  // Caught before the program starts (it gets the default handling back).
  struct sigaction sa {};
  sa.sa_handler = al_parar;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  Programa programa(ejecutable, casa);
  return png ? captura(programa, comunidad, *png) : interactivo(programa, comunidad, casa);
}

int uso() {
  std::cerr << "usage: vurmo-demo llave CARPETA\n"
               "       vurmo-demo correr CARPETA PROGRAMA [--captura PNG]\n";
  return 2;
}

}  // namespace
}  // namespace vurmo::demo

int main(int argc, char** argv) {
  using vurmo::demo::correr;
  using std::filesystem::path;
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "llave") {
    if (auto r = vurmo::demo::llave_demo(a[1]); !r.ok()) vurmo::demo::morir(r.fallo().texto());
    std::cout << std::filesystem::absolute(path(a[1]) / "llave.pub").string() << '\n';
    return 0;
  }
  if (a.size() == 3 && a[0] == "correr") return correr(a[1], a[2], std::nullopt);
  if (a.size() == 5 && a[0] == "correr" && a[3] == "--captura") return correr(a[1], a[2], path(a[4]));
  return vurmo::demo::uso();
}
