/*
 * Answers estado_servidor by querying the given address and turning its status into JSON.
 */
#include "app/comandos/estado_servidor.h"

#include "comunidad/estado_mc.h"

namespace vurmo {

Resultado<nlohmann::ordered_json> comando_estado_servidor(const Argumentos& argumentos) {
  return estado_mc_json(consultar_estado(argumentos.texto("direccion")));
}

}  // namespace vurmo
