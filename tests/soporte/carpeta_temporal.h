// A temporary folder made for one test and removed with everything in it.
#pragma once

#include <filesystem>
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

// Whole-file helpers for fixtures (they abort the test on failure).
std::string leer_archivo(const std::filesystem::path& p);
void escribir_archivo(const std::filesystem::path& p, std::string_view datos);

}  // namespace vurmo::prueba
