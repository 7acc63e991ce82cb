/*
 * Holds the fixed table of the fifteen page commands with their argument signatures, decodes a
 * call's JSON object against a signature into typed Argumentos, and dispatches registered bodies.
 * manejador_comandos looks up the registration, then either runs it on the calling thread or moves
 * the call onto a detached thread. On both paths ejecutar decodes, runs the body and answers once,
 * turning a decoding refusal, a Fallo or a thrown exception into a rejection.
 */
#include "app/comandos.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>

namespace vurmo {

namespace {

using enum TipoArgumento;
using enum Ejecucion;

constexpr ArgumentoComando kPerfil[] = {{"perfil", Texto}};
constexpr ArgumentoComando kPerfilSeleccion[] = {{"perfil", Texto}, {"seleccion", Seleccion}};
constexpr ArgumentoComando kPerfilVariante[] = {{"perfil", Texto}, {"variante", Texto}};
constexpr ArgumentoComando kPerfilActivo[] = {{"perfil", Texto}, {"activo", Booleano}};
constexpr ArgumentoComando kDireccion[] = {{"direccion", Texto}};
constexpr ArgumentoComando kCuentaApi[] = {{"metodo", Texto}, {"ruta", Texto}, {"cuerpo", JsonONada}};
constexpr ArgumentoComando kGuardarAjustes[] = {{"servidor", TextoONada},
                                                {"ramMb", CuentaONada},
                                                {"segundoPlano", Booleano},
                                                {"autoActualizar", Booleano}};

// buscar_comando walks these entries in order and returns the first name that matches, so each
// name must appear once.
constexpr std::array<FirmaComando, 15> kComandos = {{
    {"cargar", Tarea, {}},
    {"revisar", Tarea, kPerfilSeleccion},
    {"elegir_variante", Tarea, kPerfilVariante},
    {"cambiar_entrada_directa", Tarea, kPerfilActivo},
    {"sincronizar", Tarea, kPerfilSeleccion},
    {"deshacer", Tarea, kPerfil},
    {"buscar_actualizacion", Tarea, {}},
    {"instalar_actualizacion", Tarea, {}},
    {"estado_servidor", Tarea, kDireccion},
    {"cuenta_api", Tarea, kCuentaApi},
    {"cuenta_ranking", Tarea, {}},
    {"abrir_carpeta", EnLinea, kPerfil},
    {"jugar", EnLinea, kPerfil},
    {"guardar_ajustes", EnLinea, kGuardarAjustes},
    {"salir", EnLinea, {}},
}};

// Gives the "expected ..." part of a type refusal; the final return is reached only for a value
// outside the enum.
std::string_view esperado(TipoArgumento t) {
  switch (t) {
    case Texto:
      return "a string";
    case Booleano:
      return "true or false";
    case Seleccion:
      return "an object whose every value is true or false";
    case TextoONada:
      return "a string or null";
    case CuentaONada:
      // This bound is 2^64-1, the largest std::uint64_t.
      return "a whole number from 0 to 18446744073709551615, or null";
    case JsonONada:
      return "any JSON value";
  }
  return "";
}

// One argument; none when the value has the wrong JSON type.
std::optional<Argumentos::Valor> decodificar(TipoArgumento tipo, const nlohmann::json* v) {
  // Absent and null are treated alike here; decodificar_argumentos has already refused absence for
  // the required types, so for them this catches an explicit null.
  const bool nada = v == nullptr || v->is_null();
  switch (tipo) {
    case Texto:
      if (nada || !v->is_string()) return std::nullopt;
      return v->get<std::string>();
    case Booleano:
      if (nada || !v->is_boolean()) return std::nullopt;
      return v->get<bool>();
    case Seleccion: {
      // One non-boolean value rejects the whole object, e.g. {"a":true,"b":1} fails at "b"; an
      // empty object gives an empty map.
      if (nada || !v->is_object()) return std::nullopt;
      MapaSeleccion s;
      for (const auto& [clave, valor] : v->items()) {
        if (!valor.is_boolean()) return std::nullopt;
        s[clave] = valor.get<bool>();
      }
      return s;
    }
    case TextoONada:
      // An engaged result holding an empty inner optional means "none", while the outer
      // std::nullopt means a wrong type.
      if (nada) return std::optional<std::string>();
      if (!v->is_string()) return std::nullopt;
      return std::optional<std::string>(v->get<std::string>());
    case CuentaONada:
      if (nada) return std::optional<std::uint64_t>();
      // The reader keeps a number as unsigned only when it was written as plain
      // digits within range; a sign, a fraction, an exponent or a larger value
      // makes it another kind of number.
      if (!v->is_number_unsigned()) return std::nullopt;
      return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    case JsonONada:
      if (nada) return std::optional<nlohmann::json>();
      // Any non-null value, arrays and objects included, is copied as is.
      return std::optional<nlohmann::json>(*v);
  }
  return std::nullopt;
}

// Moves the value out on success; on failure the Fallo becomes the {codigo, mensaje} rejection.
void responder_con(const Responder& r, Resultado<nlohmann::ordered_json> resultado) {
  if (resultado.ok())
    r(Respuesta::exito(std::move(resultado).valor()));
  else
    r(Respuesta::fallo(resultado.fallo()));
}

// Decodes and runs one call on the current thread, answering it in every case.
void ejecutar(const ComandosRegistrados::Registro& registro, Llamada& llamada) {
  // A refusal answers with its plain text and the body never runs.
  auto decodificado = decodificar_argumentos(registro.firma, llamada.argumentos);
  if (auto* rechazo = std::get_if<std::string>(&decodificado)) {
    llamada.responder(Respuesta::rechazo(std::move(*rechazo)));
    return;
  }
  try {
    responder_con(llamada.responder, registro.cuerpo(std::get<Argumentos>(decodificado)));
  } catch (const std::exception& e) {
    // A body must not throw; if one does, the page still gets an answer.
    llamada.responder(Respuesta::fallo(
        Fallo::mensaje(std::string("error interno en ") + llamada.comando + ": " + e.what())));
  }
}

}  // namespace

std::string texto_comando_no_encontrado(std::string_view nombre) {
  return "Command " + std::string(nombre) + " not found";
}

std::span<const FirmaComando> comandos_del_programa() { return kComandos; }

// Exact byte comparison over the fifteen entries: "Cargar" or "cargar " finds nothing.
const FirmaComando* buscar_comando(std::string_view nombre) {
  for (const auto& c : kComandos)
    if (c.nombre == nombre) return &c;
  return nullptr;
}

const Argumentos::Valor& Argumentos::valor(std::string_view clave) const {
  auto it = valores_.find(clave);
  if (it == valores_.end()) throw std::out_of_range("argumento desconocido: " + std::string(clave));
  return it->second;
}

const std::string& Argumentos::texto(std::string_view c) const { return std::get<std::string>(valor(c)); }
bool Argumentos::booleano(std::string_view c) const { return std::get<bool>(valor(c)); }
const MapaSeleccion& Argumentos::seleccion(std::string_view c) const {
  return std::get<MapaSeleccion>(valor(c));
}
const std::optional<std::string>& Argumentos::texto_o_nada(std::string_view c) const {
  return std::get<std::optional<std::string>>(valor(c));
}
// Returned by value, unlike the other getters, which return references into valores_.
std::optional<std::uint64_t> Argumentos::cuenta_o_nada(std::string_view c) const {
  return std::get<std::optional<std::uint64_t>>(valor(c));
}
const std::optional<nlohmann::json>& Argumentos::json_o_nada(std::string_view c) const {
  return std::get<std::optional<nlohmann::json>>(valor(c));
}

// A second poner with the same key replaces the earlier value.
void Argumentos::poner(std::string_view clave, Valor v) {
  valores_.insert_or_assign(std::string(clave), std::move(v));
}

std::variant<Argumentos, std::string> decodificar_argumentos(const FirmaComando& firma,
                                                             const nlohmann::json& objeto) {
  const std::string nombre(firma.nombre);
  // Null passes as an empty object; an array, string, number or boolean is refused before any key
  // is read.
  if (!objeto.is_null() && !objeto.is_object())
    return "command " + nombre + " expects an object of named arguments";
  Argumentos args;
  for (const auto& a : firma.argumentos) {
    const std::string clave(a.clave);
    const nlohmann::json* v = nullptr;
    if (objeto.is_object()) {
      auto it = objeto.find(clave);
      if (it != objeto.end()) v = &*it;
    }
    // Only the three ONada types may be absent; e.g. revisar without "seleccion" ends here with
    // "missing required key seleccion".
    const bool opcional = a.tipo == TextoONada || a.tipo == CuentaONada || a.tipo == JsonONada;
    if (v == nullptr && !opcional) return "command " + nombre + " missing required key " + clave;
    // A key that is present but null reaches decodificar and, for a required type, is refused with
    // the type message rather than the missing-key one.
    auto valor = decodificar(a.tipo, v);
    if (!valor)
      return "command " + nombre + " invalid type for key " + clave + ": expected " +
             std::string(esperado(a.tipo));
    args.poner(a.clave, std::move(*valor));
  }
  return args;
}

// The signature comes from the fixed table, so the body always decodes the arguments the page
// calls with; registering a name again replaces the earlier body.
bool ComandosRegistrados::registrar(std::string_view nombre, CuerpoComando cuerpo) {
  const FirmaComando* firma = buscar_comando(nombre);
  if (firma == nullptr) return false;
  registros_.insert_or_assign(std::string(nombre), Registro{*firma, std::move(cuerpo)});
  return true;
}

// Replaces any earlier registration of the same name, one of the fifteen included.
void ComandosRegistrados::registrar_otro(FirmaComando firma, CuerpoComando cuerpo) {
  registros_.insert_or_assign(std::string(firma.nombre), Registro{firma, std::move(cuerpo)});
}

const ComandosRegistrados::Registro* ComandosRegistrados::buscar(std::string_view nombre) const {
  auto it = registros_.find(nombre);
  return it == registros_.end() ? nullptr : &it->second;
}

bool manejador_comandos(const ComandosRegistrados& comandos, Llamada llamada) {
  const auto* registro = comandos.buscar(llamada.comando);
  if (registro == nullptr) return false;
  if (registro->firma.ejecucion == Ejecucion::EnLinea) {
    ejecutar(*registro, llamada);
    return true;
  }
  // The task owns a copy of its registration, so it never depends on the
  // table outliving it; nothing keeps a reference to the task.
  Responder responder = llamada.responder;
  try {
    std::thread([copia = *registro, llamada = std::move(llamada)]() mutable {
      ejecutar(copia, llamada);
    }).detach();
  } catch (const std::system_error& e) {
    responder(Respuesta::fallo(Fallo::mensaje(std::string("no se pudo iniciar la tarea: ") + e.what())));
  }
  // True on this path even when the thread could not start, because the call has been answered
  // either way.
  return true;
}

}  // namespace vurmo
