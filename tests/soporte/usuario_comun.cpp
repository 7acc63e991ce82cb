/*
 * Lets a test run work as a user whom file modes stop. entregar_al_usuario_comun runs first,
 * handing the tree and the closed temporary folders above it to kNadie. como_usuario_comun then
 * forks: the child drops to that user and runs the work, and the parent reads the pipe until end
 * of file before reaping the child. A process that is not root changes no ids.
 */
#include "soporte/usuario_comun.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vurmo::prueba {

namespace {

constexpr uid_t kNadie = 65534;

// Keeps writing after partial or interrupted writes; any other failure, or a write of zero bytes,
// gives false.
bool escribir_todo(int fd, const std::string& texto) {
  std::size_t hecho = 0;
  while (hecho < texto.size()) {
    const ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

uid_t usuario_comun() { return ::geteuid() == 0 ? kNadie : ::geteuid(); }

void entregar_al_usuario_comun(const std::filesystem::path& raiz) {
  if (::geteuid() != 0) return;
  // A failure shows as the work's own failure.
  const auto dar = [](const std::filesystem::path& p) { return ::lchown(p.c_str(), kNadie, kNadie) == 0; };
  std::error_code ec;
  dar(raiz);
  for (auto it = std::filesystem::recursive_directory_iterator(raiz, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    dar(it->path());
  // The temporary folders on the way that only their owner may enter
  // (mkdtemp's 0700); nothing above the system's temporary folder.
  const auto temporal = std::filesystem::temp_directory_path(ec);
  // Climbs from the parent of raiz and stops at the root, at the temporary folder, or at any path
  // outside it (its relative path starts with "..").
  for (auto p = raiz.parent_path(); !ec && p.has_relative_path() && p != temporal &&
                                    p.lexically_relative(temporal).native().rfind("..", 0) != 0;
       p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_IXOTH) == 0)
      dar(p);
  }
}

std::optional<std::string> como_usuario_comun(const std::function<std::string()>& trabajo) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(tubo[0]);
    ::close(tubo[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(tubo[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNadie) != 0 || ::setuid(kNadie) != 0 || ::geteuid() != kNadie))
      ::_exit(3);
    const std::string texto = "+" + trabajo();
    ::_exit(escribir_todo(tubo[1], texto) ? 0 : 4);
  }
  ::close(tubo[1]);
  std::string leido;
  char bufer[4096];
  for (;;) {
    const ssize_t n = ::read(tubo[0], bufer, sizeof bufer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    leido.append(bufer, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 means the child could not drop its ids; any other end returns what reached the
  // pipe, less its leading "+".
  if (WIFEXITED(estado) && WEXITSTATUS(estado) == 3) return std::nullopt;
  return leido.empty() ? std::string() : leido.substr(1);
}

}  // namespace vurmo::prueba
