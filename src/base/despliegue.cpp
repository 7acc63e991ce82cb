/*
 * Exposes the build-embedded deployment constants as string views. The host names come from macros
 * of the included hosts header; the keys and the certificate bundle come from byte arrays declared
 * extern here together with their sizes.
 */
#include "base/despliegue.h"

#include <cstddef>

#include "base/despliegue_hosts.h"

namespace vurmo::incrustado {
extern const unsigned char llave_catalogo[];
extern const std::size_t llave_catalogo_tam;
extern const unsigned char llave_actualizacion[];
extern const std::size_t llave_actualizacion_tam;
extern const unsigned char raices_ca[];
extern const std::size_t raices_ca_tam;
}  // namespace vurmo::incrustado

namespace vurmo {

namespace {
// The views use the stored size rather than a terminator, so the embedded data may hold zero bytes
// and need not end with one.
std::string_view vista(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
}  // namespace

std::string_view host_principal() { return VURMO_HOST_PRINCIPAL_TEXTO; }
std::string_view host_respaldo() { return VURMO_HOST_RESPALDO_TEXTO; }
std::string_view llave_catalogo() { return vista(incrustado::llave_catalogo, incrustado::llave_catalogo_tam); }
std::string_view llave_actualizacion() {
  return vista(incrustado::llave_actualizacion, incrustado::llave_actualizacion_tam);
}
std::string_view raices_ca() { return vista(incrustado::raices_ca, incrustado::raices_ca_tam); }

}  // namespace vurmo
