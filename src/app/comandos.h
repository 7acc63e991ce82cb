// The command handler: the program's fifteen page commands by name, the
// decoding of their named JSON arguments, and where each one runs.
//
// This layer knows nothing of GTK or WebKit. A call arrives with a responder,
// a one-shot function that settles the page's promise; the desktop shell makes
// the responder safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/fallo.h"
#include "base/resultado.h"

namespace vurmo {

// How a page call ends: resolved with a value, or rejected with a value (a
// Fallo as {codigo, mensaje}, or the shell's plain refusal text as a string).
struct Respuesta {
  bool aceptada = false;
  nlohmann::ordered_json valor;

  static Respuesta exito(nlohmann::ordered_json valor) { return {true, std::move(valor)}; }
  static Respuesta fallo(const Fallo& f) { return {false, f.json()}; }
  static Respuesta rechazo(std::string texto) { return {false, nlohmann::ordered_json(std::move(texto))}; }

  bool operator==(const Respuesta&) const = default;
};

// Settles one page promise. Called at most once.
using Responder = std::function<void(Respuesta)>;

// "Command {} not found", the shell's answer to a name it cannot run.
std::string texto_comando_no_encontrado(std::string_view nombre);

// The JSON an argument must be.
enum class TipoArgumento {
  Texto,        // a string
  Booleano,     // true or false
  Seleccion,    // an object whose every value is true or false
  TextoONada,   // a string; absent or null is none
  CuentaONada,  // a whole number 0..2^64-1 written without fraction or exponent; absent or null is none
  JsonONada,    // any JSON value; absent or null is none
};

struct ArgumentoComando {
  std::string_view clave;
  TipoArgumento tipo;
};

enum class Ejecucion {
  EnLinea,  // on the thread that delivered the call (the event loop), answered before the handler returns
  Tarea,    // on a thread of its own, answered whenever it ends
};

struct FirmaComando {
  std::string_view nombre;
  Ejecucion ejecucion;
  std::span<const ArgumentoComando> argumentos;  // in decoding order
};

// The program's fifteen commands with their arguments, as the pages call them.
std::span<const FirmaComando> comandos_del_programa();
// The command of exactly that name (case-sensitive, nothing trimmed), or none.
const FirmaComando* buscar_comando(std::string_view nombre);

using MapaSeleccion = std::map<std::string, bool, std::less<>>;

// The decoded arguments of one call. Each getter reads a key of the command's
// own signature with the getter of its type; anything else is a programming
// error and throws std::bad_variant_access or std::out_of_range.
class Argumentos {
 public:
  using Valor = std::variant<std::string, bool, MapaSeleccion, std::optional<std::string>,
                             std::optional<std::uint64_t>, std::optional<nlohmann::json>>;

  const std::string& texto(std::string_view clave) const;
  bool booleano(std::string_view clave) const;
  const MapaSeleccion& seleccion(std::string_view clave) const;
  const std::optional<std::string>& texto_o_nada(std::string_view clave) const;
  std::optional<std::uint64_t> cuenta_o_nada(std::string_view clave) const;
  const std::optional<nlohmann::json>& json_o_nada(std::string_view clave) const;

  void poner(std::string_view clave, Valor v);

 private:
  const Valor& valor(std::string_view clave) const;
  std::map<std::string, Valor, std::less<>> valores_;
};

// Decodes the argument object of a call in the signature's order. The first
// argument that cannot be decoded ends the decoding; the result is then the
// shell's plain refusal text ("command {} missing required key {}" for a
// missing key). A null or absent argument object counts as an empty one; keys
// the command does not know are ignored.
std::variant<Argumentos, std::string> decodificar_argumentos(const FirmaComando& firma,
                                                             const nlohmann::json& objeto);

// The body of a command: the decoded arguments in, the JSON answer or a Fallo out.
using CuerpoComando = std::function<Resultado<nlohmann::ordered_json>(const Argumentos&)>;

// One page call as the shell delivers it.
struct Llamada {
  std::string comando;
  nlohmann::json argumentos;  // null when the page gave none
  Responder responder;
};

// The commands whose bodies are built, each with its signature.
class ComandosRegistrados {
 public:
  // Registers the body of one of the fifteen; false, and nothing registered,
  // for any other name.
  bool registrar(std::string_view nombre, CuerpoComando cuerpo);
  // Registers a command outside the fifteen, with its own signature (whose
  // strings and arguments must outlive this table). Only test binaries do.
  void registrar_otro(FirmaComando firma, CuerpoComando cuerpo);

  struct Registro {
    FirmaComando firma;
    CuerpoComando cuerpo;
  };
  const Registro* buscar(std::string_view nombre) const;

 private:
  std::map<std::string, Registro, std::less<>> registros_;
};

// Handles one page call. Returns false, and answers nothing, when no
// registered command has exactly that name (the shell then answers "Command
// {} not found"). An inline command has answered before this returns; a task
// command is moved whole onto a new thread of its own (never the bounded
// blocking pool, so a task that waits for a lock starves nothing) and answers
// from there.
bool manejador_comandos(const ComandosRegistrados& comandos, Llamada llamada);

}  // namespace vurmo
