// The community's web account as the account page reaches it: calls of the
// account API relayed with the stored session token (the page never sees
// it), and the public elytra ranking. Both always go to the primary built-in
// community server on port 8443; no setting changes that.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/carpeta_configuracion.h"
#include "base/http.h"
#include "base/resultado.h"

namespace vurmo {

// A relayed reply, whatever its status.
struct RespuestaCuenta {
  std::uint16_t estado = 0;
  // The body as one JSON document (objects keyed in ascending byte order);
  // null when the body is empty or not JSON.
  nlohmann::json datos;

  bool operator==(const RespuestaCuenta&) const = default;
};

// {"estado": …, "datos": …}, in that order.
nlohmann::ordered_json respuesta_cuenta_json(const RespuestaCuenta& respuesta);

// "https://<primary host>:8443": no path, no trailing slash.
std::string base_cuenta();

// Test-only: where the calls go and the user environment of the session
// file. Production never builds one.
struct PruebaCuenta {
  // In place of base_cuenta(), for instance "http://127.0.0.1:PORT".
  std::string base;
  OpcionesPruebaHttp http{};
  std::chrono::milliseconds limite{15'000};
  EntornoUsuario entorno{};
};

// The paths below "/api" that the page may ask for: a leading "/" but not
// "//"; no ".." anywhere; at most 200 bytes; only ASCII letters, digits and
// the characters "/-_?=&%.". Before the query, moreover, only lower-case
// letters, digits and "/-_.", with no empty segment, no final "/" (but for
// "/" itself) and no segment that is a lone "." ("/./", or "/." at the end).
bool ruta_cuenta_permitida(std::string_view ruta);

// One call of the account API: `metodo` ("GET", "POST" or "DELETE") on the
// base followed by "/api" and `ruta`, with "X-Vurmo: 1" and a 15-second limit
// for the whole call.
//
// Every call but a login ("POST" "/sesion") carries the stored token as
// "Authorization: Bearer …". "POST" and "DELETE" send `cuerpo` (an empty
// object when absent) as compact JSON, keys in ascending byte order; a
// login's object gets "cliente": "app". "GET" sends no body.
//
// A login answered 200 with a "token" text stores that token, and the reply
// reaches the caller without its "token" member. A 401 on any call, and a
// closing call ("DELETE" "/sesion", or any "/sesiones/cerrar-todas")
// answered below 500, remove the stored token, unless a newer login has
// replaced it meanwhile.
//
// Fails with Mensaje "Ruta no permitida." (checked first) or "Método no
// permitido." before anything is sent; with Mensaje "El inicio de sesión
// necesita un objeto." for a login whose `cuerpo` is not an object; with Red
// when no complete reply arrives (a stored token that is not a valid header
// value included); with guardar_sesion's failure when a login's token cannot
// be stored. Any HTTP status is a reply.
Resultado<RespuestaCuenta> cuenta_api(std::string_view metodo, std::string_view ruta,
                                      const std::optional<nlohmann::json>& cuerpo,
                                      const PruebaCuenta* prueba = nullptr);

// The public ranking "/elytras/ranking.json" of the same server: "GET" with
// "Cache-Control: no-cache", no token, no "X-Vurmo", the same limit. Fails
// with Red only when no complete reply arrives.
Resultado<RespuestaCuenta> cuenta_ranking(const PruebaCuenta* prueba = nullptr);

}  // namespace vurmo
