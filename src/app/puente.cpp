/*
 * Carries the page side and the shell side of each page call. `guion_puente` fills placeholders in
 * a script template that defines the global API object and a hidden delivery function. That
 * delivery function is named after the object with "ENTREGAR" appended and is reached through
 * `cuerpo_entrega_evento`. Each message the script sends is parsed by `leer_peticion` and routed
 * by `atender_peticion`. That routing sends "plugin:" keys through the grant check and serves only
 * listening, which validates the event name and records it through `ruteo.escuchar`. Every other
 * key goes to `ruteo.manejador`, and each answer goes back wrapped by `sobre_respuesta`.
 */
#include "app/puente.h"

namespace vurmo {

namespace {

// References to JSON and the message channel are taken before any page script
// runs, so a page that replaces them later does not change how calls travel.
constexpr std::string_view kGuion = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@OBJETO@')) return;
  const canal = window.webkit.messageHandlers['@CANAL@'];
  const enviar = canal.postMessage.bind(canal);
  const aTexto = JSON.stringify;
  const deTexto = JSON.parse;
  const congelar = Object.freeze;
  const escuchas = new Map();

  function invoke(command, args) {
    let mensaje;
    try {
      mensaje = aTexto({comando: String(command), argumentos: args === undefined ? null : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    return enviar(mensaje).then((texto) => {
      const sobre = deTexto(texto);
      if (sobre.ok) return sobre.valor;
      throw sobre.error;
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    const nombre = String(event);
    return invoke('@ESCUCHAR@', {event: nombre}).then(() => {
      let lista = escuchas.get(nombre);
      if (!lista) {
        lista = [];
        escuchas.set(nombre, lista);
      }
      lista.push(handler);
      return () => {
        const i = lista.indexOf(handler);
        if (i >= 0) lista.splice(i, 1);
      };
    });
  }

  function entregar(evento, datos) {
    const lista = escuchas.get(evento);
    if (!lista) return;
    const payload = deTexto(datos);
    for (const h of lista.slice()) {
      try {
        h({event: evento, payload});
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '@OBJETO@', {
    value: congelar({core: congelar({invoke}), event: congelar({listen})}),
    enumerable: true,
  });
  Object.defineProperty(window, '@OBJETO@ENTREGAR', {value: entregar});
})();
)JS";

// The search resumes after the inserted text, so a replacement that itself contains `de` is not
// replaced again.
void reemplazar(std::string& s, std::string_view de, std::string_view por) {
  for (auto pos = s.find(de); pos != std::string::npos; pos = s.find(de, pos + por.size()))
    s.replace(pos, de.size(), por);
}

// Writes compact JSON; invalid UTF-8 is replaced rather than thrown on.
std::string volcar(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Listening takes one text argument, "event", and runs in line.
constexpr ArgumentoComando kArgumentosEscuchar[] = {{"event", TipoArgumento::Texto}};
constexpr FirmaComando kFirmaEscuchar = {kClaveEscuchar, Ejecucion::EnLinea, kArgumentosEscuchar};

// Answers null on success; the page script adds the handler to its own list only after this answer
// resolves.
Respuesta escuchar(const nlohmann::json& argumentos, const Ruteo& ruteo) {
  auto decodificado = decodificar_argumentos(kFirmaEscuchar, argumentos);
  if (auto* rechazo = std::get_if<std::string>(&decodificado)) return Respuesta::rechazo(std::move(*rechazo));
  const std::string& evento = std::get<Argumentos>(decodificado).texto("event");
  if (!nombre_evento_valido(evento))
    return Respuesta::rechazo("command " + std::string(kClaveEscuchar) +
                              " invalid value for key event: expected a name of ASCII letters, digits, "
                              "'-', '/', ':' and '_'");
  ruteo.escuchar(evento);
  return Respuesta::exito(nullptr);
}

}  // namespace

// Built on first use and reused; the script template never changes after that.
const std::string& guion_puente() {
  static const std::string guion = [] {
    std::string s(kGuion);
    reemplazar(s, "@OBJETO@", kObjetoGlobal);
    reemplazar(s, "@CANAL@", kCanalMensajes);
    reemplazar(s, "@ESCUCHAR@", kClaveEscuchar);
    return s;
  }();
  return guion;
}

std::string_view cuerpo_entrega_evento() {
  // With the current names this is "window.__VURMO__ENTREGAR(evento, datos);", the property the
  // script defines with defineProperty.
  static const std::string cuerpo = "window." + std::string(kObjetoGlobal) + "ENTREGAR(evento, datos);";
  return cuerpo;
}

std::string datos_evento(const nlohmann::ordered_json& payload) { return volcar(payload); }

// Bytes are read as unsigned, so any non-ASCII byte fails every range and is refused:
// "app:ready/1" passes, "a b" does not.
bool nombre_evento_valido(std::string_view nombre) {
  if (nombre.empty()) return false;
  for (unsigned char c : nombre) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string sobre_respuesta(const Respuesta& r) {
  nlohmann::ordered_json sobre;
  // "ok" comes first in the output, since ordered_json keeps insertion order.
  sobre["ok"] = r.aceptada;
  sobre[r.aceptada ? "valor" : "error"] = r.valor;
  return volcar(sobre);
}

// Extra keys are ignored; a missing "argumentos" leaves it null, while any present value, null
// included, is taken as it is.
Resultado<PeticionPagina> leer_peticion(std::string_view texto) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(texto);
  } catch (const nlohmann::json::exception& e) {
    return Fallo::formato(std::string("mensaje de la página: ") + e.what());
  }
  if (!j.is_object()) return Fallo::formato("mensaje de la página: no es un objeto");
  auto comando = j.find("comando");
  if (comando == j.end() || !comando->is_string())
    return Fallo::formato("mensaje de la página: falta el comando");
  PeticionPagina p{comando->get<std::string>(), nullptr};
  if (auto a = j.find("argumentos"); a != j.end()) p.argumentos = std::move(*a);
  return p;
}

std::string texto_no_permitido(std::string_view clave) {
  return "Command " + std::string(clave) + " not allowed by ACL";
}

void atender_peticion(PeticionPagina peticion, std::string_view ventana, const Ruteo& ruteo,
                      Responder responder) {
  const std::string& clave = peticion.clave;
  // Shell operations are checked as a local page; a refusal answers before the key is even looked
  // up.
  if (clave.starts_with("plugin:")) {
    if (!ruteo.permitido(clave, ventana, true))
      return responder(Respuesta::rechazo(texto_no_permitido(clave)));
    if (clave == kClaveEscuchar) return responder(escuchar(peticion.argumentos, ruteo));
    // Granted operations other than listening are answered as not found.
    return responder(Respuesta::rechazo(texto_comando_no_encontrado(clave)));
  }
  // The key is copied because `peticion.clave` moves into the Llamada but is still needed for the
  // not-found text.
  std::string nombre = clave;
  // False means the handler does not know the name and has not answered; true leaves answering to
  // the handler, now or later.
  if (!ruteo.manejador(Llamada{std::move(peticion.clave), std::move(peticion.argumentos), responder}))
    responder(Respuesta::rechazo(texto_comando_no_encontrado(nombre)));
}

}  // namespace vurmo
