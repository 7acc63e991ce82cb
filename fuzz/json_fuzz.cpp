// The strict JSON reader and the records read with it: the settings file,
// the catalogue, the state file and the backup record. What the program
// writes back of a record it read reads again as the same record.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json_estricto.h"
#include "catalogo/ajustes.h"
#include "catalogo/catalogo.h"
#include "comun.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"

namespace {

using namespace vurmo;
using fuzz::exigir;

std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool sin_fracciones(const nlohmann::json& v) {
  if (v.is_number_float()) return false;
  if (!v.is_structured()) return true;
  for (const auto& e : v)
    if (!sin_fracciones(e)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto texto = fuzz::como_texto(datos, n);

  if (auto v = json::leer_valor(texto); v.ok()) {
    const std::string escrito = v->dump();
    // Fractions are read as serde_json reads them by default, which may land
    // an ulp away from the written shortest form (or past the largest double):
    // only values without them must come back exactly.
    if (sin_fracciones(*v)) {
      auto otra = json::leer_valor(escrito);
      exigir(otra.ok() && *otra == *v, "a generic value reads back from its text");
    }
  }

  if (auto a = leer_ajustes_json(texto); a.ok()) {
    auto otra = leer_ajustes_json(ajustes_json(*a));
    exigir(otra.ok() && *otra == *a, "settings read back from the settings file");
  }

  (void)leer_catalogo(texto);

  if (auto e = json::leer_como<Estado>(texto); e.ok()) {
    const std::filesystem::path archivo = fuzz::carpeta_de_trabajo() / "estado.json";
    exigir(escribir_estado(archivo, *e).ok(), "a state read is written");
    auto otra = json::leer_como<Estado>(leer(archivo));
    exigir(otra.ok() && *otra == *e, "a state reads back from the state file");
  }

  if (auto r = json::leer_como<Respaldo>(texto); r.ok()) {
    const std::filesystem::path archivo = fuzz::carpeta_de_trabajo() / "respaldo" / "respaldo.json";
    exigir(escribir_respaldo(archivo, *r).ok(), "a backup record read is written");
    auto otra = json::leer_como<Respaldo>(leer(archivo));
    exigir(otra.ok() && *otra == *r, "a backup record reads back from its file");
  }
  return 0;
}
