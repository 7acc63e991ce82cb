#include "soporte/gancho_renombre.h"

#include "instalador/aplicar.h"
#include "instalador/respaldos.h"

namespace vurmo {

namespace prueba {
GanchoRenombre gancho_renombre = nullptr;
GanchoDeshacer gancho_deshacer = nullptr;
}  // namespace prueba

// The strong definitions of the installer's weak hooks: they exist only in
// test programs.
Resultado<void> gancho_renombre_prueba(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  if (prueba::gancho_renombre) return prueba::gancho_renombre(origen, destino);
  return {};
}

Resultado<void> gancho_deshacer_prueba(const std::filesystem::path& ruta) {
  if (prueba::gancho_deshacer) return prueba::gancho_deshacer(ruta);
  return {};
}

}  // namespace vurmo
