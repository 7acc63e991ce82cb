/*
 * Temporary folders for tests and whole-file helpers. CarpetaTemporal makes a unique folder under
 * the system temp path. CarpetaEnOtroDisco makes one on /dev/shm only when that lies on a
 * different device from `aqui`. Both remove their folder with all its contents on destruction.
 */
#include "soporte/carpeta_temporal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vurmo::prueba {

CarpetaTemporal::CarpetaTemporal() {
  // mkdtemp replaces the XXXXXX in place, so `plantilla` ends up holding the created name.
  std::string plantilla = (std::filesystem::temp_directory_path() / "vurmo-prueba-XXXXXX").string();
  if (!mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
  ruta_ = plantilla;
}

CarpetaEnOtroDisco::CarpetaEnOtroDisco(const std::filesystem::path& aqui) {
  struct stat a {}, b {};
  // Equal st_dev means one file system, so no folder is made and ruta_ stays empty.
  if (::stat("/dev/shm", &a) != 0 || ::stat(aqui.c_str(), &b) != 0 || a.st_dev == b.st_dev) return;
  std::string plantilla = "/dev/shm/vurmo-prueba-XXXXXX";
  if (mkdtemp(plantilla.data())) ruta_ = plantilla;
}

CarpetaEnOtroDisco::~CarpetaEnOtroDisco() {
  std::error_code ec;
  if (ruta_) std::filesystem::remove_all(*ruta_, ec);
}

CarpetaTemporal::~CarpetaTemporal() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(ruta_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Linked folders are left alone, since their targets may lie outside this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(ruta_, ec);
}

std::string leer_archivo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  EXPECT_TRUE(f.good()) << "no se puede leer " << p;
  // On a failed open the check is non-fatal, and an empty string is returned.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void escribir_archivo(const std::filesystem::path& p, std::string_view datos) {
  // create_directories throws if the parents cannot be made.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  ASSERT_TRUE(f.good()) << "no se puede escribir " << p;
}

}  // namespace vurmo::prueba
