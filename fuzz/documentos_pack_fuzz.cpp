// The readers of a profile's TOML documents (pack, index, metafile) on any
// bytes: each gives its record, or a Formato that names the place.
#include <cstdint>

#include "catalogo/documentos_pack.h"
#include "comun.h"

namespace {

template <class T>
void comprobar(const vurmo::Resultado<T>& r) {
  if (r.ok()) return;
  vurmo::fuzz::exigir(r.fallo().tipo() == vurmo::TipoFallo::Formato, "a document fails with Formato");
  vurmo::fuzz::exigir(r.fallo().argumento().starts_with("TOML parse error at line "),
                      "a document's failure names the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto texto = vurmo::fuzz::como_texto(datos, n);
  comprobar(vurmo::leer_pack(texto));
  comprobar(vurmo::leer_index(texto));
  comprobar(vurmo::leer_metaarchivo(texto));
  return 0;
}
