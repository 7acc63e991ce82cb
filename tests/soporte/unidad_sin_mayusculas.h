// A drive that ignores the case of names, as players share with Windows:
// a file system image of its own, on a loop device, mounted through FUSE.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vurmo::prueba {

enum class TipoUnidad {
  Exfat,  // exfat-fuse
  Ntfs,   // lowntfs-3g with ignore_case
};

// Makes a 64 MiB image in a temporary folder, formats it, attaches it to a
// free loop device (exfat-fuse needs a block device) and mounts it there.
// Each instance takes a loop device of its own, so tests may run at the same
// time. The destructor unmounts, and the loop device detaches itself once
// the driver lets it go (it is attached to go away with its last user, so a
// test that dies before mounting leaves none behind); the folder and the
// image go too. Whatever step fails undoes the ones before it.
class UnidadSinMayusculas {
 public:
  explicit UnidadSinMayusculas(TipoUnidad tipo);
  ~UnidadSinMayusculas();
  UnidadSinMayusculas(const UnidadSinMayusculas&) = delete;
  UnidadSinMayusculas& operator=(const UnidadSinMayusculas&) = delete;

  // The mounted folder, where "A" and "a" name one file; none when no such
  // drive could be mounted here, and motivo() says why (for GTEST_SKIP).
  const std::optional<std::filesystem::path>& ruta() const { return ruta_; }
  const std::string& motivo() const { return motivo_; }

 private:
  void montar(TipoUnidad tipo);
  void desmontar();

  std::filesystem::path carpeta_;  // the image and the mount point
  std::optional<std::filesystem::path> ruta_;
  std::filesystem::path montada_;  // the mount point while mounted
  std::filesystem::path nodo_;     // a loop device node made here, if any
  std::string motivo_;
};

}  // namespace vurmo::prueba
