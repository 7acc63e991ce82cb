#include "base/quitar_arbol.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace vurmo {
namespace {

namespace fs = std::filesystem;

struct Quitado {
  std::optional<int> error;
  fs::path donde;

  void fallar(const fs::path& ruta, int numero) {
    if (error) return;
    error = numero;
    donde = ruta;
  }
};

bool quitar_en(int padre, const std::string& nombre, const fs::path& ruta, std::string_view ultimo,
               Quitado& q);

// Empties the folder open as `fd`, which it closes. The names are all read
// before anything goes: a folder changed while it is listed may skip some.
bool vaciar(int fd, const fs::path& ruta, std::string_view ultimo, Quitado& q) {
  const int lista = ::dup(fd);
  DIR* dir = lista < 0 ? nullptr : ::fdopendir(lista);
  if (!dir) {
    q.fallar(ruta, errno);
    if (lista >= 0) ::close(lista);
    ::close(fd);
    return false;
  }
  std::vector<std::string> nombres;
  bool entero = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        q.fallar(ruta, errno);
        entero = false;
      }
      break;
    }
    const std::string_view nombre = e->d_name;
    if (nombre != "." && nombre != "..") nombres.emplace_back(nombre);
  }
  ::closedir(dir);

  bool hay_ultimo = false;
  for (const std::string& nombre : nombres) {
    if (!ultimo.empty() && nombre == ultimo) {
      hay_ultimo = true;
      continue;
    }
    if (!quitar_en(fd, nombre, ruta / nombre, {}, q)) entero = false;
  }
  if (entero && hay_ultimo) entero = quitar_en(fd, std::string(ultimo), ruta / ultimo, {}, q);
  ::close(fd);
  return entero;
}

// Removes the entry `nombre` of the folder open as `padre`; `ruta` is its
// path, for the failure.
bool quitar_en(int padre, const std::string& nombre, const fs::path& ruta, std::string_view ultimo,
               Quitado& q) {
  struct stat st;
  if (::fstatat(padre, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    q.fallar(ruta, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(padre, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (!vaciar(fd, ruta, ultimo, q)) return false;
      if (::unlinkat(padre, nombre.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
      q.fallar(ruta, errno);
      return false;
    }
    if (errno == ENOENT) return true;
    // A folder no more (a link or a file took its place since): it goes as
    // what it is now.
    if (errno != ELOOP && errno != ENOTDIR) {
      q.fallar(ruta, errno);
      return false;
    }
  }
  if (::unlinkat(padre, nombre.c_str(), 0) == 0 || errno == ENOENT) return true;
  q.fallar(ruta, errno);
  return false;
}

}  // namespace

Resultado<void> quitar_arbol(const fs::path& ruta, std::string_view ultimo) {
  const std::string nombre = ruta.filename().string();
  if (nombre.empty() || nombre == "." || nombre == "..") return Fallo::archivos(EINVAL).en(ruta);
  const fs::path carpeta = ruta.parent_path().empty() ? fs::path(".") : ruta.parent_path();
  const int padre = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (padre < 0) {
    // No folder there: nothing below it to remove either.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fallo::archivos(errno).en(ruta);
  }
  Quitado q;
  quitar_en(padre, nombre, ruta, ultimo, q);
  ::close(padre);
  if (!q.error) return {};
  return Fallo::archivos(*q.error).en(q.donde);
}

}  // namespace vurmo
