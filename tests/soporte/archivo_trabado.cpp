/*
 * Makes a file impossible to remove for a test, and undoes that later through a descriptor it
 * keeps. It first tries the immutable flag on the file itself, reading the flags back to confirm
 * it. Otherwise it makes the parent folder mode 0555 and saves the old mode. liberar() restores
 * whichever was applied, and the destructor calls it.
 */
#include "soporte/archivo_trabado.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vurmo::prueba {
namespace {

bool inmutable(int fd) {
  int marcas = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &marcas) == 0 && (marcas & FS_IMMUTABLE_FL) != 0;
}

bool poner_inmutable(int fd, bool si) {
  int marcas = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &marcas) != 0) return false;
  marcas = si ? (marcas | FS_IMMUTABLE_FL) : (marcas & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd, FS_IOC_SETFLAGS, &marcas) == 0;
}

}  // namespace

ArchivoTrabado::ArchivoTrabado(const std::filesystem::path& archivo) {
  // O_NOFOLLOW keeps a link from being opened in place of the file it names.
  const int fd = ::open(archivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (poner_inmutable(fd, true) && inmutable(fd)) {
    fd_ = fd;
    inmutable_ = true;
    // EPERM is what unlink meets on an immutable file.
    error_ = EPERM;
    return;
  }
  ::close(fd);

  const std::filesystem::path carpeta = archivo.parent_path();
  const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (dir < 0) return;
  if (::fstat(dir, &st) != 0 || ::fchmod(dir, 0555) != 0) {
    ::close(dir);
    return;
  }
  fd_ = dir;
  // Only the permission bits are kept, for liberar() to give back.
  modo_ = st.st_mode & 07777;
  // Root writes there all the same.
  if (::access(carpeta.c_str(), W_OK) != 0 && errno == EACCES) {
    error_ = EACCES;
    return;
  }
  // When the folder is still writable (as for root), the mode stops nothing. It is undone at once,
  // error_ stays 0 and trabado() reports false.
  liberar();
}

// Works through the saved descriptor, so it reaches the file or folder even after a rename.
void ArchivoTrabado::liberar() {
  if (fd_ < 0) return;
  if (inmutable_)
    (void)poner_inmutable(fd_, false);
  else
    (void)::fchmod(fd_, modo_);
  ::close(fd_);
  fd_ = -1;
}

ArchivoTrabado::~ArchivoTrabado() { liberar(); }

}  // namespace vurmo::prueba
