// Standard base64 (RFC 4648 alphabet A-Z a-z 0-9 + /, padded with "=").
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// The padded standard encoding of `bytes`.
std::string base64_codificar(std::string_view bytes);

// Decodes padded standard base64 strictly: the length must be a multiple of
// four, only the alphabet is allowed (no white space, no URL-safe letters),
// "=" only as the last one or two characters, and the unused bits of the last
// group must be zero, so every byte string has exactly one accepted encoding.
// Fails with `Formato` naming the defect.
Resultado<std::string> base64_decodificar(std::string_view texto);

}  // namespace vurmo
