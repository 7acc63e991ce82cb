#include "soporte/corte.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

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

}  // namespace

Corte cortar_en_llamada(std::size_t n, const std::function<void()>& trabajo) {
  const pid_t hijo = ::fork();
  if (hijo < 0) return Corte::SinTraza;
  if (hijo == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kSinPermiso);
    ::raise(SIGSTOP);
    trabajo();
    ::_exit(0);
  }
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) != hijo || !WIFSTOPPED(estado)) {
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, &estado, 0);
    return Corte::SinTraza;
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
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, &estado, 0);
    return Corte::Cortado;
  }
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
