/*
 * Ties a fake process list to a temporary folder the object owns; construction and vaciar both
 * reset the list to empty.
 */
#include "soporte/procesos_prueba.h"

#include "soporte/procesos_falsos.h"

namespace vurmo::prueba {

ProcesosPrueba::ProcesosPrueba() { quitar_procesos(carpeta_.ruta()); }

void ProcesosPrueba::proceso(int pid, const std::string& comm, const std::vector<std::string>& argumentos) {
  poner_proceso(carpeta_.ruta(), pid, comm, argumentos);
}

void ProcesosPrueba::vaciar() { quitar_procesos(carpeta_.ruta()); }

}  // namespace vurmo::prueba
