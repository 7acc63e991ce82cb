// The update-package unpacker on any bytes: it finds the program's file or
// none, or fails with Mensaje.
#include <cstdint>

#include "app/actualizacion/desempaquetar.h"
#include "comun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  using namespace vurmo;
  const auto r = archivo_de_tar_gz(fuzz::como_texto(datos, n), ".AppImage");
  if (!r.ok()) fuzz::exigir(r.fallo().tipo() == TipoFallo::Mensaje, "a damaged package fails with Mensaje");
  return 0;
}
