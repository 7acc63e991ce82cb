/*
 * Registers the two account commands, cuenta_api and cuenta_ranking, whose bodies call the account
 * functions and turn their answers into JSON with respuesta_cuenta_json, passing any Fallo
 * through.
 */
#include "app/comandos/comandos_cuenta.h"

#include <memory>

namespace vurmo {

void registrar_comandos_cuenta(ComandosRegistrados& comandos, const PruebaCuenta* prueba) {
  // Tasks may outlive the caller's record, so they share a copy of it.
  std::shared_ptr<const PruebaCuenta> copia;
  // Without a test record the pointer stays null, and both bodies pass null on.
  if (prueba) copia = std::make_shared<const PruebaCuenta>(*prueba);
  const auto como_json = [](Resultado<RespuestaCuenta> r) -> Resultado<nlohmann::ordered_json> {
    if (!r) return std::move(r).fallo();
    return respuesta_cuenta_json(*r);
  };
  comandos.registrar("cuenta_api", [copia, como_json](const Argumentos& a) {
    return como_json(cuenta_api(a.texto("metodo"), a.texto("ruta"), a.json_o_nada("cuerpo"), copia.get()));
  });
  comandos.registrar("cuenta_ranking", [copia, como_json](const Argumentos&) {
    return como_json(cuenta_ranking(copia.get()));
  });
}

}  // namespace vurmo
