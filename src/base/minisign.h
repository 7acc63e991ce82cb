// Verification of detached minisign signatures (Ed25519 over the BLAKE2b-512
// digest of the file, plus a signed trusted comment).
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// Whether a legacy signature (tag "Ed": Ed25519 over the raw file instead of
// its digest) is accepted. Catalogues and packs never accept one.
enum class FirmaLegada { Rechazar, Aceptar };

// Checks the signature file `firma_bytes` for the bytes `archivo` with the
// text of a minisign public key file. Checks, in order, the first failure
// winning, each a `Firma` failure:
//   - the signature is UTF-8, else "firma no es texto";
//   - the key (surrounding white space trimmed; its second line in base64,
//     42 bytes, tag "Ed"/"ED") reads, else "llave pública inválida: " and the
//     verifier text below;
//   - the signature's four lines read (LF ends, a CR before it dropped; the
//     third line starts "trusted comment: "), else
//     "Invalid encoding in minisign data"; its tag is "ED" or "Ed", else
//     "This signature algorithm is not supported by this implementation";
//   - the key ids match, else
//     "The signature was created with a different key than the one provided";
//   - the tag is "ED", else "Unexpected signature algorithm";
//   - the signature over BLAKE2b-512(archivo) and then the global signature
//     over signature || trusted comment verify, else
//     "The signature verification failed".
Resultado<void> verificar_minisign(std::string_view llave_publica_texto, std::string_view archivo,
                                   std::string_view firma_bytes);

// The same checks; on success gives the trusted comment (the third line after
// "trusted comment: "). With FirmaLegada::Aceptar a legacy signature by the
// right key is checked over the raw file instead of being refused.
Resultado<std::string> verificar_minisign_comentario(std::string_view llave_publica_texto, std::string_view archivo,
                                                     std::string_view firma_bytes,
                                                     FirmaLegada legado = FirmaLegada::Rechazar);

// For keys and signatures held as the base64 of the whole key or signature
// file (the update key and release signatures). Base64 that does not decode
// fails like a malformed file: "llave pública inválida: Invalid encoding in
// minisign data" for the key, "Invalid encoding in minisign data" for the
// signature. Then the same checks as verificar_minisign_comentario.
Resultado<std::string> verificar_minisign_base64(std::string_view llave_base64, std::string_view archivo,
                                                 std::string_view firma_base64,
                                                 FirmaLegada legado = FirmaLegada::Rechazar);

}  // namespace vurmo
