// The main page's first frame next to a bare WebKitGTK window's: both
// programs are started by this benchmark, one after the other, under one
// virtual screen (an Xvfb of its own), each with a fresh session bus as
// dbus-run-session gives, and the time from the start of the process to its
// first frame is taken.
//
//   primer_pintado_bench [--rondas N] [--programa VURMOSYNC] [--desnuda VENTANA]
//                        [--capturas CARPETA] [--registro ARCHIVO] [--sin-rss]
//
// Defaults: 7 rounds; the program and the bare window built next to this
// benchmark. The medians are compared.
//
// The first frame is seen from outside, as the user would see it: the
// benchmark watches the screen with the X DAMAGE extension and, whenever the
// screen changed (or every 25 ms at the latest), reads the new window's
// pixels. The bare window's frame is its page: the window all in the page's
// background colour. The main page's frame is its header and loading
// skeleton: the header's coral gradient with its white texts, the page's
// background beside a white card, and a skeleton bar in the card. No command
// can answer before it: the program's community server is a loopback
// address that takes connections and never answers them.
//
// With --capturas every distinct frame of each round is saved there as a
// PPM image named after the time it was seen; the first frame of each
// program is saved as well. The programs' output goes to --registro.
//
// For information it also prints the memory of a hidden start ("--oculto"):
// the resident size of the program and of the processes it started, after
// 6 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "objetivo.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using vurmo::banco::mediana;
using vurmo::banco::segundos;
using namespace std::chrono_literals;

constexpr int kAncho = 980;  // the main window's size
constexpr int kAlto = 700;
constexpr std::uint32_t kFondo = 0xfff7f1;  // the page's background

[[noreturn]] void morir(const std::string& mensaje) {
  std::cerr << "primer_pintado_bench: " << mensaje << '\n';
  std::exit(1);
}

// ---------- Processes ----------

std::vector<char*> punteros(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts argv[0] (searched in PATH) with `entorno`, its standard output and
// error going to `salida` (unless that is empty). `grupo` puts it in a
// process group of its own; `cerrar` is a descriptor it does not keep.
pid_t lanzar(std::vector<std::string> argv, std::vector<std::string> entorno, bool grupo, const std::string& salida,
             int cerrar = -1) {
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (cerrar >= 0) posix_spawn_file_actions_addclose(&acciones, cerrar);
  if (!salida.empty()) {
    posix_spawn_file_actions_addopen(&acciones, STDOUT_FILENO, salida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acciones, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  if (grupo) {
    posix_spawnattr_setpgroup(&atributos, 0);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
  }
  auto a = punteros(argv);
  auto e = punteros(entorno);
  pid_t pid = 0;
  const int n = posix_spawnp(&pid, argv[0].c_str(), &acciones, &atributos, a.data(), e.data());
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  if (n != 0) morir("cannot start " + argv[0] + ": " + std::strerror(n));
  return pid;
}

// Reads one line that a child writes to `fd` (Xvfb's display number, the
// bus address), waiting at most `limite`.
std::string leer_linea(int fd, std::chrono::milliseconds limite) {
  std::string s;
  const auto fin = Reloj::now() + limite;
  while (s.find('\n') == std::string::npos) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (resta <= 0 || poll(&p, 1, static_cast<int>(resta)) <= 0) return {};
    char b[256];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return {};
    s.append(b, static_cast<std::size_t>(n));
  }
  return s.substr(0, s.find('\n'));
}

// The children of `padre`; ended ones not yet reaped only with `zombis`.
std::set<pid_t> hijos_de(pid_t padre, bool zombis = false) {
  std::set<pid_t> hijos;
  for (const auto& d : fs::directory_iterator("/proc")) {
    const std::string nombre = d.path().filename();
    if (nombre.empty() || !std::isdigit(static_cast<unsigned char>(nombre[0]))) continue;
    std::ifstream f(d.path() / "stat");
    std::string linea;
    if (!std::getline(f, linea)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses.
    const auto cierre = linea.rfind(')');
    if (cierre == std::string::npos) continue;
    std::istringstream resto(linea.substr(cierre + 1));
    char estado = 0;
    pid_t ppid = 0;
    resto >> estado >> ppid;
    if (ppid == padre && (zombis || estado != 'Z')) hijos.insert(static_cast<pid_t>(std::stol(nombre)));
  }
  return hijos;
}

// Every process below `raiz`, `raiz` included.
std::set<pid_t> arbol(pid_t raiz) {
  std::set<pid_t> todos{raiz};
  std::vector<pid_t> pendientes{raiz};
  while (!pendientes.empty()) {
    const pid_t p = pendientes.back();
    pendientes.pop_back();
    for (pid_t h : hijos_de(p))
      if (todos.insert(h).second) pendientes.push_back(h);
  }
  return todos;
}

// Ends a program started by `lanzar` with a group of its own, together with
// every process it started (the web engine's processes among them), and
// waits until all of them are gone. This benchmark is their subreaper, so
// the ones that outlive their parent come back to it.
void terminar(pid_t pid, const std::set<pid_t>& conservar) {
  auto vivos = [&] {
    while (true) {
      const pid_t r = waitpid(-1, nullptr, WNOHANG);
      if (r <= 0) break;
    }
    std::set<pid_t> v;
    for (pid_t h : hijos_de(getpid(), true))
      if (!conservar.contains(h)) v.insert(h);
    return v;
  };
  kill(-pid, SIGTERM);
  for (pid_t h : vivos()) kill(h, SIGTERM);
  const auto fin = Reloj::now() + 5s;
  while (!vivos().empty() && Reloj::now() < fin) std::this_thread::sleep_for(20ms);
  for (pid_t h : vivos()) {
    for (pid_t p : arbol(h)) kill(p, SIGKILL);
  }
  kill(-pid, SIGKILL);
  while (!vivos().empty()) std::this_thread::sleep_for(20ms);
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind("VmRSS:", 0) == 0) return std::stol(linea.substr(6));
  return 0;
}

// ---------- The screen ----------

struct Imagen {
  int ancho = 0;
  int alto = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, rows top first
  std::uint32_t en(int x, int y) const { return rgb[static_cast<std::size_t>(y) * ancho + x]; }
};

int rojo(std::uint32_t c) { return static_cast<int>(c >> 16 & 0xff); }
int verde(std::uint32_t c) { return static_cast<int>(c >> 8 & 0xff); }
int azul(std::uint32_t c) { return static_cast<int>(c & 0xff); }

bool cerca(std::uint32_t c, std::uint32_t d, int tolerancia) {
  return std::abs(rojo(c) - rojo(d)) <= tolerancia && std::abs(verde(c) - verde(d)) <= tolerancia &&
         std::abs(azul(c) - azul(d)) <= tolerancia;
}

void guardar_ppm(const Imagen& im, const fs::path& ruta) {
  std::ofstream f(ruta, std::ios::binary);
  f << "P6\n" << im.ancho << ' ' << im.alto << "\n255\n";
  for (std::uint32_t c : im.rgb) {
    const char px[3] = {static_cast<char>(rojo(c)), static_cast<char>(verde(c)), static_cast<char>(azul(c))};
    f.write(px, 3);
  }
}

int g_errores_x = 0;
int al_error_x(Display*, XErrorEvent*) {
  ++g_errores_x;
  return 0;
}

// A connection to the virtual screen that sees top-level windows map and
// the screen change.
class Pantalla {
 public:
  explicit Pantalla(const std::string& nombre) {
    d_ = XOpenDisplay(nombre.c_str());
    if (d_ == nullptr) morir("cannot open the virtual screen " + nombre);
    XSetErrorHandler(al_error_x);
    raiz_ = DefaultRootWindow(d_);
    int error = 0;
    if (!XDamageQueryExtension(d_, &base_damage_, &error)) morir("the virtual screen has no DAMAGE extension");
    XSelectInput(d_, raiz_, SubstructureNotifyMask);
    damage_ = XDamageCreate(d_, raiz_, XDamageReportNonEmpty);
    XSync(d_, False);
  }
  ~Pantalla() { XCloseDisplay(d_); }

  int fd() const { return ConnectionNumber(d_); }

  // Handles the pending events: returns whether the screen changed, and sets
  // `ventana` to the first normal top-level window of at least 200 × 200
  // that maps while it is unset.
  bool atender(std::optional<Window>& ventana) {
    bool cambio = false;
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == base_damage_ + XDamageNotify) {
        cambio = true;
      } else if (ev.type == MapNotify && !ventana && !ev.xmap.override_redirect) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d_, ev.xmap.window, &a) && a.width >= 200 && a.height >= 200)
          ventana = ev.xmap.window;
      }
    }
    return cambio;
  }

  // The window's pixels; nothing when it cannot be read (gone, unmapped).
  std::optional<Imagen> leer(Window w) {
    XDamageSubtract(d_, damage_, None, None);
    XWindowAttributes a;
    const int antes = g_errores_x;
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* x = XGetImage(d_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
    XSync(d_, False);
    if (x == nullptr || g_errores_x != antes) {
      if (x != nullptr) XDestroyImage(x);
      return std::nullopt;
    }
    Imagen im;
    im.ancho = a.width;
    im.alto = a.height;
    im.rgb.resize(static_cast<std::size_t>(a.width) * a.height);
    const bool directo = x->bits_per_pixel == 32 && x->red_mask == 0xff0000 && x->green_mask == 0xff00 &&
                         x->blue_mask == 0xff && x->byte_order == LSBFirst;
    for (int y = 0; y < a.height; ++y) {
      if (directo) {
        const auto* fila = reinterpret_cast<const std::uint32_t*>(x->data + static_cast<std::ptrdiff_t>(y) *
                                                                                  x->bytes_per_line);
        for (int i = 0; i < a.width; ++i) im.rgb[static_cast<std::size_t>(y) * a.width + i] = fila[i] & 0xffffff;
      } else {
        for (int i = 0; i < a.width; ++i)
          im.rgb[static_cast<std::size_t>(y) * a.width + i] = static_cast<std::uint32_t>(XGetPixel(x, i, y)) & 0xffffff;
      }
    }
    XDestroyImage(x);
    return im;
  }

  void vaciar() {
    XSync(d_, False);
    std::optional<Window> nada = Window{};
    atender(nada);
  }

 private:
  Display* d_ = nullptr;
  Window raiz_ = 0;
  Damage damage_ = 0;
  int base_damage_ = 0;
};

// ---------- What a first frame is ----------

// Share of the points (x, y) for x in [x0, x1) step `paso` on row y that pass.
double fila_cumple(const Imagen& im, int y, int x0, int x1, int paso, const std::function<bool(std::uint32_t)>& f) {
  int n = 0, si = 0;
  for (int x = std::max(0, x0); x < std::min(im.ancho, x1); x += paso, ++n)
    if (f(im.en(x, y))) ++si;
  return n == 0 ? 0.0 : static_cast<double>(si) / n;
}

double columna_cumple(const Imagen& im, int x, int y0, int y1, int paso,
                      const std::function<bool(std::uint32_t)>& f) {
  int n = 0, si = 0;
  for (int y = std::max(0, y0); y < std::min(im.alto, y1); y += paso, ++n)
    if (f(im.en(x, y))) ++si;
  return n == 0 ? 0.0 : static_cast<double>(si) / n;
}

bool es_fondo(std::uint32_t c) { return cerca(c, kFondo, 3); }
bool es_blanco(std::uint32_t c) { return rojo(c) >= 0xf6 && verde(c) >= 0xf6 && azul(c) >= 0xf6; }

// The bare window's page: all of it in the page's background.
bool cuadro_desnudo(const Imagen& im) {
  int n = 0, si = 0;
  for (int y = 2; y < im.alto; y += 23)
    for (int x = 2; x < im.ancho; x += 17, ++n)
      if (es_fondo(im.en(x, y))) ++si;
  return n > 0 && si >= n * 99 / 100;
}

// The main page's header and loading skeleton:
//  - the header: its top rows in the coral gradient (#ffb27a to #ee5d6c),
//    and white text on it beside the logo;
//  - below it, the left margin of the content in the page's background;
//  - a card (white) holding a skeleton bar (#fdebe0 / #f1e2d8) down the
//    column a quarter of the way across.
bool cuadro_principal(const Imagen& im) {
  if (im.ancho < 400 || im.alto < 300) return false;
  auto coral = [](std::uint32_t c) {
    return rojo(c) >= 0xe4 && verde(c) >= 0x50 && verde(c) <= 0xc0 && azul(c) >= 0x5a && azul(c) <= 0x8c;
  };
  if (fila_cumple(im, 3, 0, im.ancho, 5, coral) < 0.97) return false;
  // The header's height: the first row below it that is not coral at the left edge.
  int barra = 4;
  while (barra < im.alto / 3 && coral(im.en(2, barra))) ++barra;
  if (barra < 40 || barra >= im.alto / 3) return false;
  int texto = 0;
  for (int y = 6; y < barra - 4; ++y)
    for (int x = 70; x < std::min(im.ancho, 360); ++x)
      if (es_blanco(im.en(x, y))) ++texto;
  if (texto < 60) return false;
  if (columna_cumple(im, 8, barra + 4, im.alto - 4, 3, es_fondo) < 0.97) return false;
  auto esqueleto = [](std::uint32_t c) {
    return rojo(c) >= 0xee && rojo(c) <= 0xfe && verde(c) >= 0xdd && verde(c) <= 0xee && azul(c) >= 0xd3 &&
           azul(c) <= 0xe3;
  };
  const int x = im.ancho / 4;
  int blancos = 0, barra_esqueleto = 0, mejor = 0;
  for (int y = barra; y < std::min(im.alto, barra + 260); ++y) {
    const std::uint32_t c = im.en(x, y);
    if (es_blanco(c)) ++blancos;
    barra_esqueleto = esqueleto(c) ? barra_esqueleto + 1 : 0;
    mejor = std::max(mejor, barra_esqueleto);
  }
  return blancos >= 20 && mejor >= 14;
}

// ---------- One start ----------

struct Arranque {
  std::string nombre;
  std::vector<std::string> argv;
  std::function<bool(const Imagen&)> cuadro;
};

struct Medida {
  double ventana = 0;  // the window mapped
  double cambio = 0;   // the window's first pixels other than its first look
  double cuadro = 0;   // the first frame
};

class Banco {
 public:
  Banco(std::vector<std::string> entorno, Pantalla& pantalla, std::set<pid_t> conservar, int escucha,
        std::string salida)
      : entorno_(std::move(entorno)),
        pantalla_(pantalla),
        conservar_(std::move(conservar)),
        escucha_(escucha),
        salida_(std::move(salida)) {}

  std::optional<Medida> medir(const Arranque& a, const std::optional<fs::path>& capturas, int ronda) {
    pantalla_.vaciar();
    const auto entorno = con_bus();
    const auto t0 = Reloj::now();
    const pid_t pid = lanzar(a.argv, entorno, true, salida_);
    std::optional<Window> ventana;
    std::optional<Imagen> primera, anterior;
    Medida m;
    bool listo = false;
    auto ultima_lectura = Reloj::now();
    bool sucio = false;
    std::vector<int> colgadas;
    const auto fin = t0 + 60s;
    while (!listo && Reloj::now() < fin) {
      pollfd p[2] = {{pantalla_.fd(), POLLIN, 0}, {escucha_, POLLIN, 0}};
      poll(p, 2, ventana ? 5 : 50);
      if (p[1].revents & POLLIN) {
        const int c = accept(escucha_, nullptr, nullptr);
        if (c >= 0) colgadas.push_back(c);  // taken, never answered
      }
      const bool habia = ventana.has_value();
      sucio = pantalla_.atender(ventana) || sucio;
      if (!ventana) {
        int estado = 0;
        if (waitpid(pid, &estado, WNOHANG) == pid) {
          std::cerr << "primer_pintado_bench: " << a.nombre << " ended before its window showed (status "
                    << (WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado)) << ")\n";
          break;
        }
        continue;
      }
      if (!habia) m.ventana = segundos(Reloj::now() - t0);
      if (!sucio && Reloj::now() - ultima_lectura < 25ms) continue;
      sucio = false;
      ultima_lectura = Reloj::now();
      auto im = pantalla_.leer(*ventana);
      const double t = segundos(Reloj::now() - t0);
      if (!im) continue;
      if (!primera) primera = im;
      if (m.cambio == 0 && im->rgb != primera->rgb) m.cambio = t;
      const bool nuevo = !anterior || im->rgb != anterior->rgb;
      if (capturas && nuevo) {
        char n[96];
        std::snprintf(n, sizeof n, "%s-%d-%06.3f.ppm", a.nombre.c_str(), ronda, t);
        guardar_ppm(*im, *capturas / n);
      }
      if (a.cuadro(*im)) {
        m.cuadro = t;
        listo = true;
        if (capturas) guardar_ppm(*im, *capturas / (a.nombre + "-" + std::to_string(ronda) + "-primer-cuadro.ppm"));
      }
      anterior = std::move(im);
    }
    terminar(pid, conservar_);
    for (int c : colgadas) close(c);
    if (!listo) {
      std::cerr << "primer_pintado_bench: no first frame of " << a.nombre << " within 60 s\n";
      return std::nullopt;
    }
    return m;
  }

  // The resident memory of a start, summed over the program and every process below it.
  long rss_oculto(const std::vector<std::string>& argv, std::chrono::seconds espera) {
    const pid_t pid = lanzar(argv, con_bus(), true, salida_);
    std::vector<int> colgadas;
    const auto fin = Reloj::now() + espera;
    while (Reloj::now() < fin) {
      pollfd p{escucha_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        const int c = accept(escucha_, nullptr, nullptr);
        if (c >= 0) colgadas.push_back(c);
      }
    }
    long total = 0;
    for (pid_t p : arbol(pid)) total += rss_kib(p);
    terminar(pid, conservar_);
    for (int c : colgadas) close(c);
    return total;
  }

 private:
  // A session bus of its own for the next start, with the start's
  // environment (its services live in the same home), and that environment
  // with the bus's address. The bus ends with the start, so no name that a
  // start held is ever found taken by the next one.
  std::vector<std::string> con_bus() {
    int tubo[2];
    if (pipe(tubo) != 0) morir("pipe");
    lanzar({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(tubo[1])},
           entorno_, false, salida_, tubo[0]);
    close(tubo[1]);
    const std::string direccion = leer_linea(tubo[0], 20s);
    close(tubo[0]);
    if (direccion.empty()) morir("dbus-daemon did not start");
    auto entorno = entorno_;
    entorno.push_back("DBUS_SESSION_BUS_ADDRESS=" + direccion);
    return entorno;
  }

  std::vector<std::string> entorno_;
  Pantalla& pantalla_;
  std::set<pid_t> conservar_;
  int escucha_;
  std::string salida_;
};

fs::path junto_a_este(const fs::path& relativa) {
  return fs::canonical("/proc/self/exe").parent_path() / relativa;
}

void escribir(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << texto;
}

}  // namespace

int main(int argc, char** argv) {
  int rondas = 7;
  fs::path programa = junto_a_este("../src/app/vurmosync");
  fs::path desnuda = junto_a_este("ventana_desnuda");
  std::optional<fs::path> capturas;
  bool medir_rss = true;
  fs::path registro = "/dev/null";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hay = i + 1 < argc;
    if (a == "--rondas" && hay) rondas = std::max(1, std::atoi(argv[++i]));
    else if (a == "--programa" && hay) programa = argv[++i];
    else if (a == "--desnuda" && hay) desnuda = argv[++i];
    else if (a == "--capturas" && hay) capturas = fs::absolute(argv[++i]);
    else if (a == "--registro" && hay) registro = fs::absolute(argv[++i]);
    else if (a == "--sin-rss") medir_rss = false;
    else morir("usage: primer_pintado_bench [--rondas N] [--programa P] [--desnuda P] [--capturas DIR] "
               "[--registro ARCHIVO] [--sin-rss]");
  }
  for (const auto& p : {programa, desnuda})
    if (!fs::exists(p)) morir(p.string() + " is missing; build it first");
  if (capturas) fs::create_directories(*capturas);

  // Processes that outlive the program they came from come back here, so
  // that every round ends with all of them gone.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);

  char plantilla[] = "/tmp/primer-pintado-XXXXXX";
  if (mkdtemp(plantilla) == nullptr) morir("cannot make a temporary folder");
  const fs::path tmp = plantilla;

  // The virtual screen, as the tests' xvfb-run has it.
  int tubo[2];
  if (pipe(tubo) != 0) morir("pipe");
  const pid_t xvfb = lanzar({"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"},
                            {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                            false, "/dev/null", tubo[0]);
  close(tubo[1]);
  const std::string numero = leer_linea(tubo[0], 20s);
  close(tubo[0]);
  if (numero.empty()) morir("Xvfb did not start");
  const std::string pantalla_nombre = ":" + numero;

  // The community server: a loopback port that takes connections and never
  // answers them, so no command answers while the first frame is awaited.
  const int escucha = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  if (escucha < 0 || bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || listen(escucha, 128) != 0 ||
      getsockname(escucha, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
    morir("cannot listen on 127.0.0.1");
  const int puerto = ntohs(dir.sin_port);

  // One home for every start, as a user's who has started the program before.
  const fs::path casa = tmp / "casa";
  escribir(casa / ".config/VurmoSync/ajustes.json",
           "{\n  \"servidor\": \"https://127.0.0.1:" + std::to_string(puerto) + "\",\n  \"segundoPlano\": false\n}\n");
  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all, fs::perm_options::replace);

  std::map<std::string, std::string> e;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string s = *v;
    if (const auto igual = s.find('='); igual != std::string::npos) e[s.substr(0, igual)] = s.substr(igual + 1);
  }
  for (const char* fuera : {"WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DESKTOP_STARTUP_ID"})
    e.erase(fuera);
  // The web engine as it comes: none of its switches from this shell.
  std::erase_if(e, [](const auto& par) { return par.first.starts_with("WEBKIT_"); });
  e["DISPLAY"] = pantalla_nombre;
  e["GDK_BACKEND"] = "x11";
  // The light scheme, whatever the desktop's: the first frame is told by its colours.
  e["GTK_THEME"] = "Adwaita";
  e["HOME"] = casa;
  e["XDG_CONFIG_HOME"] = casa / ".config";
  e["XDG_DATA_HOME"] = casa / ".local/share";
  e["XDG_CACHE_HOME"] = casa / ".cache";
  e["XDG_STATE_HOME"] = casa / ".local/state";
  e["XDG_RUNTIME_DIR"] = tmp / "run";
  e["NO_PROXY"] = e["no_proxy"] = "127.0.0.1,localhost";
  std::vector<std::string> entorno;
  for (const auto& [k, v] : e) entorno.push_back(k + "=" + v);

  std::vector<double> t_principal, t_base, v_principal, v_base;
  long rss = 0;
  bool bien = true;
  {
    Pantalla pantalla(pantalla_nombre);
    Banco banco(entorno, pantalla, {xvfb}, escucha, registro.string());
    const Arranque principal{"principal", {programa.string()}, cuadro_principal};
    const Arranque base{"desnuda",
                        {desnuda.string(), std::to_string(kAncho), std::to_string(kAlto), "#fff7f1"},
                        cuadro_desnudo};

    // One start of each first, unmeasured: both find the files in the page cache.
    bien = banco.medir(base, std::nullopt, 0).has_value() && banco.medir(principal, std::nullopt, 0).has_value();
    for (int r = 1; bien && r <= rondas; ++r) {
      // Alternately first, so that neither always follows the other.
      for (const Arranque* a : r % 2 == 1 ? std::vector{&base, &principal} : std::vector{&principal, &base}) {
        auto m = banco.medir(*a, capturas, r);
        if (!m) {
          bien = false;
          break;
        }
        std::printf("ronda %d  %-9s  ventana %.3f s  primer cambio %.3f s  primer cuadro %.3f s\n", r,
                    a->nombre.c_str(), m->ventana, m->cambio, m->cuadro);
        std::fflush(stdout);
        (a == &principal ? t_principal : t_base).push_back(m->cuadro);
        (a == &principal ? v_principal : v_base).push_back(m->ventana);
      }
    }

    if (bien && medir_rss) rss = banco.rss_oculto({programa.string(), "--oculto"}, 6s);
  }  // the screen's connection closes before the screen ends

  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  close(escucha);
  std::error_code ec;
  fs::remove_all(tmp, ec);

  if (!bien) {
    vurmo::banco::imprimir_objetivo("primer_pintado", "-", "<= 1.15 × ventana desnuda", false);
    return 1;
  }
  const double mp = mediana(t_principal), mb = mediana(t_base);
  const double razon = mp / mb;
  std::printf("medianas de %d: ventana mapeada %.3f s y %.3f s; primer cuadro: página principal %.3f s, "
              "ventana desnuda %.3f s\n",
              rondas, mediana(v_principal), mediana(v_base), mp, mb);
  if (medir_rss) std::printf("inicio oculto: %.0f MB residentes (informativo)\n", rss / 1024.0);
  vurmo::banco::imprimir_objetivo("primer_pintado", vurmo::banco::formato("%.2f × ventana desnuda", razon),
                                  "<= 1.15 × ventana desnuda", razon <= 1.15);
  return razon <= 1.15 ? 0 : 1;
}
