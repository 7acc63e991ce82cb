// The deployment constants, as the build embedded them.
#pragma once

#include <string_view>

namespace vurmo {

// The community's primary and fallback host names.
std::string_view host_principal();
std::string_view host_respaldo();
// Text of the minisign public key file that signs catalogues and packs.
std::string_view llave_catalogo();
// Base64 of the whole minisign public key file that signs releases.
std::string_view llave_actualizacion();
// PEM bundle of the trusted root certificates.
std::string_view raices_ca();

}  // namespace vurmo
