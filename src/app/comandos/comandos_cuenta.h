// The account page's two commands, cuenta_api and cuenta_ranking, joined to
// the command table.
#pragma once

#include "app/comandos.h"
#include "comunidad/cuenta.h"

namespace vurmo {

// Registers cuenta_api ({metodo, ruta, cuerpo}) and cuenta_ranking; both
// answer with the reply record {estado, datos} or reject with the Fallo.
// `prueba` is for tests only (a copy is kept); the program passes none.
void registrar_comandos_cuenta(ComandosRegistrados& comandos, const PruebaCuenta* prueba = nullptr);

}  // namespace vurmo
