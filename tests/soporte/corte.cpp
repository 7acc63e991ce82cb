#include "soporte/corte.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vurmo::prueba {
namespace {

constexpr int kSinPermiso = 77;

// ptrace takes its data as a pointer-sized argument.
void* dato(long valor) { return reinterpret_cast<void*>(valor); }

bool quita_o_renombra(std::uint64_t nr) {
  switch (nr) {
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_rmdir
    case SYS_rmdir:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_unlinkat:
    case SYS_renameat2:
      return true;
    default:
      return false;
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t kArquitectura = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArquitectura = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArquitectura = 0;
#endif

// A filter that stops its process, for its tracer, as it enters a call
// that removes or renames an entry, and lets every other call run on
// untouched. Without it the tracer stops the child at every call, which on
// a busy machine makes a traced run many times slower. Threads and
// processes the child starts inherit it.
struct Filtro {
  std::vector<sock_filter> instrucciones;
  sock_fprog programa{};
};

Filtro filtro_de_llamadas() {
  Filtro f;
  if (kArquitectura == 0) return f;
  f.instrucciones = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArquitectura, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  std::vector<std::uint32_t> llamadas = {SYS_unlinkat, SYS_renameat2};
#ifdef SYS_unlink
  llamadas.push_back(SYS_unlink);
#endif
#ifdef SYS_rmdir
  llamadas.push_back(SYS_rmdir);
#endif
#ifdef SYS_rename
  llamadas.push_back(SYS_rename);
#endif
#ifdef SYS_renameat
  llamadas.push_back(SYS_renameat);
#endif
  for (const std::uint32_t nr : llamadas) {
    f.instrucciones.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    f.instrucciones.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  f.instrucciones.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.programa = {static_cast<unsigned short>(f.instrucciones.size()), f.instrucciones.data()};
  return f;
}

// In the child: puts the filter on itself. Without the right to (a user
// without privileges, no_new_privs unset), the tracer stops it at every
// call instead.
void filtrar(const Filtro& f) {
  if (!f.instrucciones.empty()) (void)::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &f.programa, 0, 0);
}

// Whether the stopped child runs under that filter.
bool con_filtro(pid_t hijo) {
  std::ifstream f("/proc/" + std::to_string(hijo) + "/status");
  for (std::string linea; std::getline(f, linea);)
    if (linea.starts_with("Seccomp:")) return linea.find('2') != std::string::npos;
  return false;
}

// Follows the filtered child and every thread and process it starts (the
// filter stops them too), all in the child's own process group; only the
// child's own calls count, as when it is stopped at every call.
Corte seguir_filtrado(pid_t hijo, std::size_t n) {
  std::size_t vistas = 0;
  pid_t tarea = hijo;
  int senal = 0;
  int estado = 0;
  for (;;) {
    ::ptrace(PTRACE_CONT, tarea, nullptr, dato(senal));
    senal = 0;
    tarea = ::waitpid(-hijo, &estado, __WALL);
    if (tarea < 0) return Corte::SinTraza;
    if (WIFEXITED(estado) || WIFSIGNALED(estado)) {
      if (tarea != hijo) continue;
      if (WIFEXITED(estado)) return WEXITSTATUS(estado) == kSinPermiso ? Corte::SinTraza : Corte::Terminado;
      return Corte::Terminado;
    }
    if (!WIFSTOPPED(estado)) continue;
    const int evento = estado >> 16;
    if (evento == PTRACE_EVENT_SECCOMP) {
      if (tarea == hijo && ++vistas >= n) break;
      continue;
    }
    // A new thread or process, or the child becoming another program: it
    // goes on. A signal of the child's own: it gets it (a new task's first
    // stop is none).
    if (evento == 0 && WSTOPSIG(estado) != SIGSTOP) senal = WSTOPSIG(estado);
  }
  // Killed as it enters that call, with every process it started; the
  // child's end comes once its threads are gone.
  ::kill(-hijo, SIGKILL);
  while ((tarea = ::waitpid(-hijo, &estado, __WALL)) >= 0)
    if (tarea == hijo && (WIFEXITED(estado) || WIFSIGNALED(estado))) break;
  return Corte::Cortado;
}

// Follows the child from its first stop, a signal it got before any work
// (its own SIGSTOP, or the SIGTRAP of becoming a program while traced),
// which it does not get.
Corte seguir(pid_t hijo, std::size_t n) {
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) != hijo) return Corte::SinTraza;
  // A program that could not start ends here.
  if (WIFEXITED(estado)) return WEXITSTATUS(estado) == kSinPermiso ? Corte::SinTraza : Corte::Terminado;
  if (!WIFSTOPPED(estado)) {
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, &estado, 0);
    return Corte::SinTraza;
  }
  if (con_filtro(hijo)) {
    ::ptrace(PTRACE_SETOPTIONS, hijo, nullptr,
             dato(PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE |
                  PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK));
    return seguir_filtrado(hijo, n);
  }
  ::ptrace(PTRACE_SETOPTIONS, hijo, nullptr,
           dato(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
  std::size_t vistas = 0;
  int senal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, hijo, nullptr, dato(senal));
    senal = 0;
    if (::waitpid(hijo, &estado, 0) != hijo) return Corte::SinTraza;
    if (WIFEXITED(estado)) return WEXITSTATUS(estado) == kSinPermiso ? Corte::SinTraza : Corte::Terminado;
    if (WIFSIGNALED(estado)) return Corte::Terminado;
    if (!WIFSTOPPED(estado)) continue;
    // The child became another program: it goes on, traced as before.
    if (estado >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) continue;
    if (WSTOPSIG(estado) != (SIGTRAP | 0x80)) {
      // A signal of the child's own: it gets it.
      if (WSTOPSIG(estado) != SIGSTOP) senal = WSTOPSIG(estado);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, hijo, dato(static_cast<long>(sizeof info)), &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !quita_o_renombra(info.entry.nr)) continue;
    if (++vistas < n) continue;
    ::kill(-hijo, SIGKILL);
    ::waitpid(hijo, &estado, 0);
    return Corte::Cortado;
  }
}

// The texts as execve takes them, ending in a null.
std::vector<char*> punteros(const std::vector<std::string>& textos) {
  std::vector<char*> p;
  for (const auto& t : textos) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// What the child of a program needs, made before it starts.
struct Lanzamiento {
  char* const* argv;
  char* const* envp;
  int nulo;
  const Filtro* filtro;
  const sigset_t* mascara;
};

// The child of a program: on this process's memory, with this process
// waiting, until it becomes the program; so it only makes calls.
int iniciar_programa(void* dato) {
  const auto* l = static_cast<const Lanzamiento*>(dato);
  ::setpgid(0, 0);
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kSinPermiso);
  filtrar(*l->filtro);
  if (l->nulo >= 0) ::dup2(l->nulo, STDOUT_FILENO);
  ::sigprocmask(SIG_SETMASK, l->mascara, nullptr);
  ::execve(l->argv[0], l->argv, l->envp);
  ::_exit(127);
}

}  // namespace

Corte cortar_en_llamada(std::size_t n, const std::function<void()>& trabajo) {
  const pid_t hijo = ::fork();
  if (hijo < 0) return Corte::SinTraza;
  if (hijo == 0) {
    ::setpgid(0, 0);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kSinPermiso);
    // The tracer takes the filter's stops from the first stop on.
    filtrar(filtro_de_llamadas());
    ::raise(SIGSTOP);
    trabajo();
    ::_exit(0);
  }
  ::setpgid(hijo, hijo);
  return seguir(hijo, n);
}

Corte cortar_en_llamada(std::size_t n, const Programa& programa) {
  const std::vector<char*> argv = punteros(programa.argumentos);
  const std::vector<char*> envp = punteros(programa.entorno);
  const Filtro filtro = filtro_de_llamadas();
  const int nulo = programa.sin_salida ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  // No handler of this process may run in the child before it is the
  // program: every signal waits, and the program gets this mask back.
  sigset_t todas;
  sigset_t antes;
  ::sigfillset(&todas);
  ::pthread_sigmask(SIG_SETMASK, &todas, &antes);
  const Lanzamiento l{argv.data(), envp.data(), nulo, &filtro, &antes};
  std::vector<char> pila(256 * 1024);
  const pid_t hijo = ::clone(iniciar_programa, pila.data() + pila.size(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                             const_cast<Lanzamiento*>(&l));
  ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
  if (nulo >= 0) ::close(nulo);
  if (hijo < 0) return Corte::SinTraza;
  return seguir(hijo, n);
}

void ejecutar(const Programa& programa) {
  const std::vector<char*> argv = punteros(programa.argumentos);
  const std::vector<char*> envp = punteros(programa.entorno);
  if (programa.sin_salida)
    if (const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC); nulo >= 0) ::dup2(nulo, STDOUT_FILENO);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

Programa esta_prueba(const std::string& prueba, const std::vector<std::string>& argumentos) {
  Programa p;
  char propio[4096];
  const ssize_t n = ::readlink("/proc/self/exe", propio, sizeof propio - 1);
  p.argumentos = {std::string(propio, n > 0 ? static_cast<std::size_t>(n) : 0), "--gtest_filter=" + prueba,
                  "--gtest_also_run_disabled_tests"};
  p.argumentos.insert(p.argumentos.end(), argumentos.begin(), argumentos.end());
  if (const char* home = std::getenv("HOME")) p.entorno.push_back(std::string("HOME=") + home);
  return p;
}

std::string argumento_propio(const std::string& nombre) {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const std::string prefijo = nombre + "=";
  for (std::size_t i = 0; i < cmdline.size();) {
    const std::size_t fin = std::min(cmdline.find('\0', i), cmdline.size());
    if (const std::string_view a(cmdline.data() + i, fin - i); a.starts_with(prefijo))
      return std::string(a.substr(prefijo.size()));
    i = fin + 1;
  }
  return {};
}

}  // namespace vurmo::prueba
