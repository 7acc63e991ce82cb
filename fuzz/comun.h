// Shared by the fuzz targets: the property checks and a scratch folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vurmo::fuzz {

// A broken property is a crash, so that libFuzzer keeps the input and the
// replay test fails on it.
inline void exigir(bool condicion, std::string_view que) {
  if (condicion) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(que.size()), que.data());
  std::abort();
}

// A folder of this process's own under the system's temporary folder,
// removed when the process ends normally.
inline const std::filesystem::path& carpeta_de_trabajo() {
  struct Carpeta {
    std::filesystem::path ruta;
    Carpeta() {
      std::string plantilla = (std::filesystem::temp_directory_path() / "vurmo-fuzz-XXXXXX").string();
      if (!::mkdtemp(plantilla.data())) {
        std::perror("mkdtemp");
        std::abort();
      }
      ruta = plantilla;
    }
    ~Carpeta() {
      std::error_code ec;
      std::filesystem::remove_all(ruta, ec);
    }
  };
  static const Carpeta carpeta;
  return carpeta.ruta;
}

inline std::string_view como_texto(const unsigned char* datos, std::size_t n) {
  return {reinterpret_cast<const char*>(datos), n};
}

}  // namespace vurmo::fuzz
