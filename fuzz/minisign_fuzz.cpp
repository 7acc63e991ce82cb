// The minisign key and signature parsers and the verification after them.
// An input is a mode byte, then the key file, a NUL, and the signature file
// (both as text); the signed file is fixed (kArchivoFirmado). The key file
// and the signature file taken as text, or given as their base64 as the
// update key is, must come to the same answer.
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "base/minisign.h"
#include "comun.h"
#include "minisign_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  using namespace vurmo;
  auto texto = fuzz::como_texto(datos, n);
  if (texto.empty()) return 0;
  const FirmaLegada legado = (texto[0] & 1) ? FirmaLegada::Aceptar : FirmaLegada::Rechazar;
  texto.remove_prefix(1);
  const std::size_t nul = texto.find('\0');
  const std::string_view llave = texto.substr(0, nul);
  const std::string_view firma = nul == std::string_view::npos ? std::string_view() : texto.substr(nul + 1);

  const auto r = verificar_minisign_comentario(llave, fuzz::kArchivoFirmado, firma, legado);
  const auto b = verificar_minisign_base64(base64_codificar(llave), fuzz::kArchivoFirmado, base64_codificar(firma),
                                           legado);
  fuzz::exigir(r.ok() == b.ok(), "text and base64 forms agree");
  if (r.ok()) {
    fuzz::exigir(*r == *b, "text and base64 forms give the same trusted comment");
  } else {
    fuzz::exigir(r.fallo() == b.fallo(), "text and base64 forms fail alike");
    fuzz::exigir(r.fallo().tipo() == TipoFallo::Firma, "a refused signature is a Firma failure");
  }
  if (legado == FirmaLegada::Rechazar) {
    fuzz::exigir(verificar_minisign(llave, fuzz::kArchivoFirmado, firma).ok() == r.ok(),
                 "both verifiers agree");
  }
  // The base64 forms themselves, as they come.
  (void)verificar_minisign_base64(llave, fuzz::kArchivoFirmado, firma, legado);
  return 0;
}
