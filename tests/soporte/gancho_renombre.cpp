#include "soporte/gancho_renombre.h"

#include "instalador/aplicar.h"

namespace vurmo {

namespace prueba {
GanchoRenombre gancho_renombre = nullptr;
}  // namespace prueba

// The strong definition of the installer's weak hook: it exists only in test
// programs.
Resultado<void> gancho_renombre_prueba(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  if (prueba::gancho_renombre) return prueba::gancho_renombre(origen, destino);
  return {};
}

}  // namespace vurmo
