// The page bridge without the web view: the script that gives our pages their
// global API object, the form of the messages it sends and of the answers it
// receives, and the routing of one call through the grant check to the command
// handler or the shell's own event operation.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/comandos.h"
#include "base/resultado.h"

namespace vurmo {

// The page's global API object: window.__VURMO__ with core.invoke(command,
// args) -> Promise and event.listen(name, handler) -> Promise of an
// unlisten function; the handler receives {event, payload}.
inline constexpr std::string_view kObjetoGlobal = "__VURMO__";
// The WebKit script message handler the object talks through.
inline constexpr std::string_view kCanalMensajes = "vurmo";
// The shell's operation behind event.listen.
inline constexpr std::string_view kClaveEscuchar = "plugin:event|listen";

// The user script, run at document start in the top frame of our own pages.
const std::string& guion_puente();

// The body of the function that hands an event to the page; it takes the
// arguments `evento` (the name) and `datos` (the payload as JSON text), so no
// payload is ever part of script text.
std::string_view cuerpo_entrega_evento();

// The payload as JSON text for cuerpo_entrega_evento (bytes that are not
// UTF-8 become U+FFFD).
std::string datos_evento(const nlohmann::ordered_json& payload);

// Event names: non-empty, ASCII letters, digits, '-', '/', ':' and '_'.
bool nombre_evento_valido(std::string_view nombre);

// The envelope every answer travels in: {"ok":true,"valor":…} or
// {"ok":false,"error":…}; the page script resolves with valor or rejects with
// error unchanged.
std::string sobre_respuesta(const Respuesta& r);

// One call as the page script sends it: {"comando": text, "argumentos": any}.
struct PeticionPagina {
  std::string clave;
  nlohmann::json argumentos;  // null when the page gave none
};
Resultado<PeticionPagina> leer_peticion(std::string_view texto);

// "Command {} not allowed by ACL", the grant's refusal.
std::string texto_no_permitido(std::string_view clave);

// Where a call may go.
struct Ruteo {
  // The grant check: may a page of ours (`local`) in window `ventana` call the
  // shell operation `clave` ("plugin:…")?
  std::function<bool(std::string_view clave, std::string_view ventana, bool local)> permitido;
  // The program's command handler (manejador_comandos); false when it does
  // not know the name.
  std::function<bool(Llamada)> manejador;
  // Records that the calling page listens to an event.
  std::function<void(const std::string& evento)> escuchar;
};

// Routes one call of one of our own pages shown in window `ventana` and
// answers it through `responder` (now, or later for a task command). Keys
// "plugin:…" pass the grant check first ("Command {} not allowed by ACL");
// of the granted operations only event listening is built, the others get
// "Command {} not found", as does a name the handler does not know.
void atender_peticion(PeticionPagina peticion, std::string_view ventana, const Ruteo& ruteo,
                      Responder responder);

}  // namespace vurmo
