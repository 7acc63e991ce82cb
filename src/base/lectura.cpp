#include "base/lectura.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vurmo {

Resultado<std::string> leer_archivo_completo(const std::filesystem::path& archivo, bool seguir_enlace) {
  const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC | (seguir_enlace ? 0 : O_NOFOLLOW));
  if (fd < 0) return Fallo::archivos(errno);
  // Read until the end rather than trusting the size: files under /proc and
  // /sys report 0 bytes.
  std::string datos;
  char bufer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bufer, sizeof bufer);
    if (n > 0) {
      datos.append(bufer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return Fallo::archivos(e);
    }
  }
  ::close(fd);
  return datos;
}

bool existe(const std::filesystem::path& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0;
}

}  // namespace vurmo
