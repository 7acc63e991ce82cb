#include "base/procesos.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace vurmo {

namespace {

using Reloj = std::chrono::steady_clock;

// How often a running program is looked at while its output is quiet.
constexpr std::chrono::milliseconds kPaso{10};

std::string ruta_por_omision() {
  if (const char* p = std::getenv("PATH")) return p;
  const std::size_t n = confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string r(n, '\0');
  confstr(_CS_PATH, r.data(), n);
  r.resize(n - 1);
  return r;
}

std::string texto_limite(std::chrono::milliseconds limite) {
  const auto ms = limite.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Owns a file descriptor.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { cerrar(); }
  void cerrar() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct AccionesHijo {
  posix_spawn_file_actions_t acciones;
  posix_spawnattr_t atributos;
  AccionesHijo() {
    posix_spawn_file_actions_init(&acciones);
    posix_spawnattr_init(&atributos);
  }
  ~AccionesHijo() {
    posix_spawn_file_actions_destroy(&acciones);
    posix_spawnattr_destroy(&atributos);
  }
};

// True once the child has ended; it stays a zombie (WNOWAIT) so that its
// process id, and with it its group id, cannot be reused before we reap it.
bool termino_sin_recoger(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (SIGCHLD ignored); it has ended either way.
    return true;
  }
}

std::optional<int> recoger(pid_t pid) {
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(estado)) return WEXITSTATUS(estado);
  return std::nullopt;
}

// Kills the child's group and the child itself. Reaping happens on a detached
// thread: a program stuck inside a driver may not die at once, and the caller
// must not wait for it. Without a thread to spare it stays a zombie until
// this process ends; the caller's failure is reported all the same.
void matar(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  try {
    std::thread([pid] { recoger(pid); }).detach();
  } catch (const std::system_error&) {
  }
}

// The NULL-terminated argument vector of a new program: its name, then
// `argumentos`. Owns the texts the pointers point into.
class VectorArgumentos {
 public:
  VectorArgumentos(std::string_view nombre, const std::vector<std::string>& argumentos) {
    textos_.emplace_back(nombre);
    textos_.insert(textos_.end(), argumentos.begin(), argumentos.end());
    for (std::string& t : textos_) punteros_.push_back(t.data());
    punteros_.push_back(nullptr);
  }
  VectorArgumentos(const VectorArgumentos&) = delete;
  VectorArgumentos& operator=(const VectorArgumentos&) = delete;
  char* const* datos() { return punteros_.data(); }

 private:
  std::vector<std::string> textos_;
  std::vector<char*> punteros_;
};

}  // namespace

Resultado<std::filesystem::path> buscar_programa(std::string_view nombre,
                                                 const std::optional<std::string>& ruta_busqueda) {
  if (nombre.empty()) return Fallo::archivos(ENOENT);
  if (nombre.find('/') != std::string_view::npos) return std::filesystem::path(nombre);

  const std::string ruta = ruta_busqueda ? *ruta_busqueda : ruta_por_omision();
  int error = ENOENT;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = std::min(ruta.find(':', inicio), ruta.size());
    // An empty entry means the current folder, as in execvp.
    const std::string carpeta = fin == inicio ? "." : ruta.substr(inicio, fin - inicio);
    const std::filesystem::path candidato = std::filesystem::path(carpeta) / nombre;
    struct stat st{};
    if (::stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidato.c_str(), X_OK) == 0) return candidato;
      error = EACCES;
    }
    if (fin >= ruta.size()) break;
    inicio = fin + 1;
  }
  return Fallo::archivos(error);
}

Resultado<SalidaPrograma> ejecutar_programa(std::string_view programa, const std::vector<std::string>& argumentos,
                                            const OpcionesPrograma& opciones) {
  VURMO_PROBAR(const std::filesystem::path ejecutable, buscar_programa(programa, opciones.ruta_busqueda));

  Descriptor lectura, escritura;
  if (opciones.capturar_salida) {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return Fallo::archivos(errno);
    lectura.fd = tubo[0];
    escritura.fd = tubo[1];
  }

  AccionesHijo hijo;
  posix_spawn_file_actions_addopen(&hijo.acciones, 0, "/dev/null", O_RDONLY, 0);
  if (opciones.capturar_salida)
    posix_spawn_file_actions_adddup2(&hijo.acciones, escritura.fd, 1);
  else
    posix_spawn_file_actions_addopen(&hijo.acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&hijo.acciones, 2, "/dev/null", O_WRONLY, 0);

  // Its own process group, so that a timeout kills whatever it started too;
  // default signal handling and an empty mask whatever this process uses.
  sigset_t vacio, por_omision;
  sigemptyset(&vacio);
  sigemptyset(&por_omision);
  sigaddset(&por_omision, SIGPIPE);
  posix_spawnattr_setflags(&hijo.atributos, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&hijo.atributos, 0);
  posix_spawnattr_setsigmask(&hijo.atributos, &vacio);
  posix_spawnattr_setsigdefault(&hijo.atributos, &por_omision);

  const std::string nombre(programa);
  VectorArgumentos argv(nombre, argumentos);

  pid_t pid = 0;
  const Reloj::time_point plazo = Reloj::now() + opciones.limite;
  if (const int e = posix_spawn(&pid, ejecutable.c_str(), &hijo.acciones, &hijo.atributos, argv.datos(), environ))
    return Fallo::archivos(e);
  escritura.cerrar();

  SalidaPrograma r;
  bool termino = false;
  for (;;) {
    const Reloj::time_point ahora = Reloj::now();
    if (!termino && ahora >= plazo) {
      matar(pid);
      return Fallo::mensaje("El programa " + nombre + " no terminó en " + texto_limite(opciones.limite) +
                            " y se detuvo.");
    }
    // The program has ended but something it started still holds the output
    // open and keeps writing: stop at the limit.
    if (termino && (lectura.fd < 0 || ahora >= plazo)) break;

    const auto restante = std::chrono::ceil<std::chrono::milliseconds>(plazo - ahora);
    const int espera = termino ? 0 : static_cast<int>(std::min(restante, kPaso).count());
    if (lectura.fd >= 0) {
      pollfd p{lectura.fd, POLLIN, 0};
      const int listo = ::poll(&p, 1, espera);
      if (listo > 0) {
        char bufer[16384];
        const ssize_t n = ::read(lectura.fd, bufer, sizeof bufer);
        if (n > 0)
          r.salida.append(bufer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          lectura.cerrar();
      } else if (listo == 0 && termino) {
        // Ended, and nothing left in the pipe: whatever still holds it open
        // is not the program we were asked to run.
        break;
      } else if (listo < 0 && errno != EINTR) {
        const int e = errno;
        matar(pid);
        return Fallo::archivos(e);
      }
    } else {
      std::this_thread::sleep_for(std::min(restante, kPaso));
    }
    if (!termino) termino = termino_sin_recoger(pid);
  }
  r.codigo = recoger(pid);
  return r;
}

Resultado<void> iniciar_programa(std::string_view programa, const std::vector<std::string>& argumentos,
                                 const std::optional<std::string>& ruta_busqueda) {
  VURMO_PROBAR(const std::filesystem::path ejecutable, buscar_programa(programa, ruta_busqueda));

  // Only the signal state is reset: this process may block or ignore signals
  // that the new program must see as usual.
  AccionesHijo hijo;
  sigset_t vacio, por_omision;
  sigemptyset(&vacio);
  sigemptyset(&por_omision);
  sigaddset(&por_omision, SIGPIPE);
  posix_spawnattr_setflags(&hijo.atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&hijo.atributos, &vacio);
  posix_spawnattr_setsigdefault(&hijo.atributos, &por_omision);

  VectorArgumentos argv(programa, argumentos);
  pid_t pid = 0;
  // The C library reports a failed exec here as well, so a program that the
  // system refuses to run is a failure of this call.
  if (const int e = posix_spawn(&pid, ejecutable.c_str(), nullptr, &hijo.atributos, argv.datos(), environ))
    return Fallo::archivos(e);
  // Reaped when it ends, so it never lingers as a zombie; its status is not
  // looked at. Without a thread to spare it stays a zombie until this
  // process ends, which harms nothing else.
  try {
    std::thread([pid] { recoger(pid); }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace vurmo
