// The page command estado_servidor: the status of one Minecraft server.
#pragma once

#include <nlohmann/json.hpp>

#include "app/comandos.h"
#include "base/resultado.h"

namespace vurmo {

// Queries the server at the argument `direccion` ("host[:port]") and answers
// with its status record in JSON form. Every address gets a record, the
// offline one when the server cannot be reached in time; this never fails.
Resultado<nlohmann::ordered_json> comando_estado_servidor(const Argumentos& argumentos);

}  // namespace vurmo
