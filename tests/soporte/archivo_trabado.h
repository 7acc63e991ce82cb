// A file that nothing may remove, as a player meets one: on a read-only
// mount, under a permission of another user, or held by another program on
// some file systems.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vurmo::prueba {

class ArchivoTrabado {
 public:
  // Makes the regular file `archivo` impossible to remove or rename: with
  // the immutable flag when this process may set it (it takes
  // CAP_LINUX_IMMUTABLE, which root has, and a file system that keeps the
  // flag), else by making its folder read-only (mode 0555), which stops
  // every user but root. Either is checked to have taken, not assumed. The
  // flag or the mode is taken off by liberar() or when this goes, wherever
  // the file or its folder has been moved meanwhile.
  explicit ArchivoTrabado(const std::filesystem::path& archivo);
  ~ArchivoTrabado();
  ArchivoTrabado(const ArchivoTrabado&) = delete;
  ArchivoTrabado& operator=(const ArchivoTrabado&) = delete;

  bool trabado() const { return error_ != 0; }
  // What removing the file meets: EPERM under the flag, EACCES under the
  // folder's mode.
  int error() const { return error_; }
  void liberar();

 private:
  int fd_ = -1;  // the file under the flag, its folder under the mode
  bool inmutable_ = false;
  mode_t modo_ = 0;
  int error_ = 0;
};

// The reason a test gives when it skips for want of either way.
inline constexpr const char* kSinTraba =
    "no se puede trabar un archivo aquí: ni la marca inmutable (hace falta CAP_LINUX_IMMUTABLE) ni una "
    "carpeta de solo lectura (root no la respeta)";

}  // namespace vurmo::prueba
