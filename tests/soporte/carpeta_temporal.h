// A temporary folder made for one test and removed with everything in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vurmo::prueba {

class CarpetaTemporal {
 public:
  CarpetaTemporal();
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(std::string_view rel) const { return ruta_ / rel; }

 private:
  std::filesystem::path ruta_;
};

// A folder on a second file system (a tmpfs at /dev/shm), removed with
// everything in it; none when the machine has no such file system apart from
// the one `aqui` lies on.
class CarpetaEnOtroDisco {
 public:
  explicit CarpetaEnOtroDisco(const std::filesystem::path& aqui);
  ~CarpetaEnOtroDisco();
  CarpetaEnOtroDisco(const CarpetaEnOtroDisco&) = delete;
  CarpetaEnOtroDisco& operator=(const CarpetaEnOtroDisco&) = delete;

  const std::optional<std::filesystem::path>& ruta() const { return ruta_; }

 private:
  std::optional<std::filesystem::path> ruta_;
};

// The reason a test gives when it skips for want of a second file system.
inline constexpr const char* kSinOtroDisco = "no hay un segundo sistema de archivos (un tmpfs en /dev/shm) en esta máquina";

// Whole-file helpers for fixtures (they abort the test on failure).
std::string leer_archivo(const std::filesystem::path& p);
void escribir_archivo(const std::filesystem::path& p, std::string_view datos);

}  // namespace vurmo::prueba
