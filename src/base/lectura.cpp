#include "base/lectura.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vurmo {

int abrir_sin_esperar(const std::filesystem::path& archivo, bool seguir_enlace) {
  return ::open(archivo.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (seguir_enlace ? 0 : O_NOFOLLOW));
}

Resultado<void> exigir_archivo_normal(int fd, std::string_view nombre, const std::filesystem::path& lugar) {
  const auto sistema = [&](int err) {
    Fallo f = Fallo::archivos(err);
    return lugar.empty() ? f : std::move(f).en(lugar);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return sistema(errno);
  if (S_ISDIR(st.st_mode)) return sistema(EISDIR);
  if (!S_ISREG(st.st_mode)) return Fallo::archivos(std::string(nombre) + " no es un archivo normal");
  const int banderas = ::fcntl(fd, F_GETFL);
  if (banderas < 0 || ::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK) != 0) return sistema(errno);
  return {};
}

Resultado<std::string> leer_archivo_completo(const std::filesystem::path& archivo, bool seguir_enlace) {
  const int fd = abrir_sin_esperar(archivo, seguir_enlace);
  if (fd < 0) return Fallo::archivos(errno).en(archivo);
  if (auto r = exigir_archivo_normal(fd, archivo.native(), archivo); !r) {
    ::close(fd);
    return std::move(r).fallo();
  }
  // Read until the end rather than trusting the size: files under /proc and
  // /sys report 0 bytes.
  std::string datos;
  auto leido = leer_en_partes(fd, archivo, [&](std::string_view pieza) { datos.append(pieza); });
  ::close(fd);
  if (!leido) return std::move(leido).fallo();
  return datos;
}

Resultado<void> leer_en_partes(int fd, const std::filesystem::path& archivo,
                               const std::function<void(std::string_view)>& pieza) {
  char bufer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bufer, sizeof bufer);
    if (n > 0) {
      pieza(std::string_view(bufer, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return Fallo::archivos(errno).en(archivo);
    }
  }
}

bool existe(const std::filesystem::path& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0;
}

Resultado<Entrada> mirar_entrada(const std::filesystem::path& ruta) {
  struct stat st;
  if (::lstat(ruta.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOTDIR) return Entrada::Ninguna;
    if (err == ENOENT) {
      // Missing, unless the way passes a link that leads nowhere (a folder
      // linked to a drive that is not mounted): what lies behind it cannot
      // be seen, and that link is named.
      for (auto p = ruta.parent_path(); p.has_relative_path(); p = p.parent_path()) {
        if (::lstat(p.c_str(), &st) != 0) continue;
        struct stat destino;
        if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &destino) != 0) return Fallo::archivos(errno).en(p);
        break;
      }
      return Entrada::Ninguna;
    }
    // No permission: the nearest folder on the way that can be looked at is
    // the one that may not be entered.
    if (err == EACCES)
      for (auto p = ruta.parent_path(); p.has_relative_path(); p = p.parent_path())
        if (::lstat(p.c_str(), &st) == 0) return Fallo::archivos(err).en(p);
    return Fallo::archivos(err).en(ruta);
  }
  if (S_ISREG(st.st_mode)) return Entrada::Archivo;
  if (S_ISLNK(st.st_mode)) return Entrada::Enlace;
  if (S_ISDIR(st.st_mode)) return Entrada::Carpeta;
  return Entrada::Otra;
}

Resultado<bool> hay_entrada(const std::filesystem::path& ruta) {
  VURMO_PROBAR(const Entrada e, mirar_entrada(ruta));
  return e != Entrada::Ninguna;
}

int error_de_escritura(const std::filesystem::path& carpeta, bool listar) {
  const int modo = W_OK | X_OK | (listar ? R_OK : 0);
  return ::faccessat(AT_FDCWD, carpeta.c_str(), modo, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace vurmo
