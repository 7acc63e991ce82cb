#include "comunidad/cuenta.h"

#include <algorithm>

#include "base/despliegue.h"
#include "base/json_estricto.h"
#include "comunidad/sesion.h"

namespace vurmo {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRutaMaxima = 200;
constexpr std::chrono::milliseconds kLimite = 15s;

bool caracter_de_ruta(unsigned char c) {
  constexpr std::string_view kSignos = "/-_?=&%.";
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kSignos.find(static_cast<char>(c)) != std::string_view::npos;
}

// A "." segment ("/./" or a final "/."): the HTTP client drops it, so the
// server would get a path that the relay's exact matches of the login and
// the session ends never saw.
bool segmento_punto(std::string_view camino) {
  return camino.find("/./") != std::string_view::npos || camino.ends_with("/.");
}

// Before the query, only a path that every server reads as it is written.
// Servers decode escapes before routing ("/%73esion" is "/sesion"), some fold
// case ("/SESION") or redirect an empty segment or a final "/" to the clean
// path ("/sesion/", "/sesion//"): each would reach the login or a session end
// as a call the relay never took for one. The page's own paths are all lower
// case and its input goes only into queries.
bool camino_limpio(std::string_view camino) {
  if (camino == "/") return true;  // the API's root
  if (camino.ends_with('/') || camino.find("//") != std::string_view::npos) return false;
  constexpr std::string_view kSignos = "/-_.";
  const auto permitido = [&](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kSignos.find(static_cast<char>(c)) != std::string_view::npos;
  };
  return std::all_of(camino.begin(), camino.end(), permitido) && !segmento_punto(camino);
}

// The whole body as one JSON document, or null.
nlohmann::json datos_de(std::string_view cuerpo) {
  auto valor = json::leer_valor(cuerpo);
  return valor ? std::move(valor).valor() : nlohmann::json();
}

struct Destino {
  std::string base;
  ClienteHttp cliente;
  std::chrono::milliseconds limite;
};

Destino destino(const PruebaCuenta* prueba) {
  if (prueba) return {prueba->base, cliente_http(prueba->http), prueba->limite};
  return {base_cuenta(), cliente_http(), kLimite};
}

}  // namespace

nlohmann::ordered_json respuesta_cuenta_json(const RespuestaCuenta& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["estado"] = r.estado;
  j["datos"] = nlohmann::ordered_json(r.datos);
  return j;
}

std::string base_cuenta() { return "https://" + std::string(host_principal()) + ":8443"; }

bool ruta_cuenta_permitida(std::string_view ruta) {
  if (ruta.empty() || ruta.size() > kRutaMaxima || ruta.front() != '/' || ruta.starts_with("//"))
    return false;
  if (ruta.find("..") != std::string_view::npos) return false;
  if (!std::all_of(ruta.begin(), ruta.end(), [](unsigned char c) { return caracter_de_ruta(c); }))
    return false;
  return camino_limpio(ruta.substr(0, ruta.find('?')));
}

Resultado<RespuestaCuenta> cuenta_api(std::string_view metodo, std::string_view ruta,
                                      const std::optional<nlohmann::json>& cuerpo,
                                      const PruebaCuenta* prueba) {
  if (!ruta_cuenta_permitida(ruta)) return Fallo::mensaje("Ruta no permitida.");
  if (metodo != "GET" && metodo != "POST" && metodo != "DELETE")
    return Fallo::mensaje("Método no permitido.");
  const bool login = metodo == "POST" && ruta == "/sesion";

  PeticionHttp peticion;
  peticion.metodo = std::string(metodo);
  if (metodo != "GET") {
    nlohmann::json valor = cuerpo.value_or(nlohmann::json::object());
    if (login) {
      if (!valor.is_object()) return Fallo::mensaje("El inicio de sesión necesita un objeto.");
      valor["cliente"] = "app";
    }
    // The page's texts are valid UTF-8 already; replacing only keeps the
    // writer from throwing.
    peticion.cuerpo = valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  const EntornoUsuario entorno = prueba ? prueba->entorno : entorno_usuario();
  Destino d = destino(prueba);
  peticion.url = d.base + "/api" + std::string(ruta);
  peticion.limite = d.limite;
  peticion.cabeceras.emplace_back("X-Vurmo", "1");
  // The session this call belongs to, read once: it is what the call sends,
  // and the only session that its answer may end.
  const std::optional<std::string> sesion = leer_sesion(entorno);
  if (sesion && !login) peticion.cabeceras.emplace_back("Authorization", "Bearer " + *sesion);
  if (peticion.cuerpo) peticion.cabeceras.emplace_back("Content-Type", "application/json");

  VURMO_PROBAR(RespuestaHttp http, pedir(d.cliente, peticion));
  RespuestaCuenta respuesta{http.estado, datos_de(http.cuerpo)};

  if (login && respuesta.estado == 200 && respuesta.datos.is_object()) {
    if (auto it = respuesta.datos.find("token"); it != respuesta.datos.end()) {
      if (it->is_string()) VURMO_EXIGIR(guardar_sesion(it->get_ref<const std::string&>(), entorno));
      respuesta.datos.erase(it);
    }
  }
  const bool cierre = respuesta.estado < 500 &&
                      ((metodo == "DELETE" && ruta == "/sesion") || ruta == "/sesiones/cerrar-todas");
  if (respuesta.estado == 401 || cierre) borrar_sesion_si(sesion, entorno);
  return respuesta;
}

Resultado<RespuestaCuenta> cuenta_ranking(const PruebaCuenta* prueba) {
  Destino d = destino(prueba);
  PeticionHttp peticion;
  peticion.url = d.base + "/elytras/ranking.json";
  peticion.limite = d.limite;
  peticion.cabeceras.emplace_back("Cache-Control", "no-cache");
  VURMO_PROBAR(RespuestaHttp http, pedir(d.cliente, peticion));
  return RespuestaCuenta{http.estado, datos_de(http.cuerpo)};
}

}  // namespace vurmo
