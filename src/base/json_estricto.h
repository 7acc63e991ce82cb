// Strict reader for typed JSON records (catalogue, settings, state file,
// backup record).
//
// It accepts and refuses what a serde-derived reader over serde_json does,
// and its error texts and positions are the same words, because they reach
// the user: "missing field `perfiles` at line 3 column 1". One difference:
// a record takes the array form only where it asks for it (admite_lista).
//
// A record type T is made readable by an overload found through argument
// lookup:
//
//   void leer_json(json::Lector& l, Loader& v) {
//     l.registro("Loader", {json::campo("tipo", v.tipo), json::campo("version", v.version)});
//   }
//
// and then read with json::leer_como<T>(texto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.h"

namespace vurmo::json {

class Lector;

// One member of a record: its key, whether a missing key fails the record, and
// how to read its value. A member that is not required keeps whatever its
// destination held (the record's default) when the key is missing.
struct Campo {
  std::string_view nombre;
  bool requerido = true;
  std::function<void(Lector&)> leer;
};

// Reads one JSON value at a time from the document, in document order. Every
// operation either consumes a whole value of the wanted kind or stops the
// document with the reader's error text. Only usable inside leer_documento.
class Lector {
 public:
  explicit Lector(std::string_view datos) : d_(datos) {}
  Lector(const Lector&) = delete;
  Lector& operator=(const Lector&) = delete;

  // A JSON string (must be valid UTF-8 once unescaped).
  std::string texto();
  // A JSON integer without sign, fraction or exponent, within range.
  std::uint32_t u32();
  std::uint64_t u64();
  // true or false.
  bool booleano();
  // Consumes a JSON null and answers true; at any other value consumes
  // nothing (but white space) and answers false.
  bool nulo();
  // Skips any well-formed value.
  void ignorar();
  // Any value, built as a generic one the way a generic serde_json value is
  // read (trailing commas and the nesting limit checked; a key given twice
  // keeps its later value; objects sorted by key bytes).
  nlohmann::json valor();
  // A JSON array; `elemento` is called once per element and must read it.
  void lista(const std::function<void(Lector&)>& elemento);
  // A JSON object taken as a map; `entrada` is called once per member with its
  // key and must read the value. Repeated keys reach `entrada` each time.
  void mapa(const std::function<void(Lector&, std::string)>& entrada);
  // A record named `nombre` ("struct <nombre>" in messages): an object whose
  // members may come in any order; unknown keys are skipped, a key given twice
  // and a required key missing are errors. With `admite_lista`, an array also
  // gives the fields in declaration order, missing trailing ones taking their
  // defaults.
  void registro(std::string_view nombre, std::initializer_list<Campo> campos, bool admite_lista = false);
  // Fails the document with `texto` (for checks of a record's own),
  // positioned where the innermost record, list or map being read ends.
  [[noreturn]] void error_propio(std::string texto);

 private:
  friend Resultado<void> leer_documento(std::string_view, const std::function<void(Lector&)>&);
  struct Numero;

  std::optional<unsigned char> peek() const;
  unsigned char peek_or_null() const;
  std::optional<unsigned char> next();
  std::optional<unsigned char> espacios();
  [[noreturn]] void error(const char* codigo) const;
  [[noreturn]] void peek_error(const char* codigo) const;
  [[noreturn]] void tipo_invalido(std::string_view esperado);
  void ident(const char* resto);
  std::string cadena();
  void escape(std::string& destino);
  std::uint16_t hex4();
  void saltar_cadena();
  void saltar_escape();
  void saltar_numero();
  Numero entero(bool positivo);
  Numero numero_tras_digitos(bool positivo, std::uint64_t significando);
  double decimal(bool positivo, std::uint64_t significando, std::int32_t exponente);
  double exponente(bool positivo, std::uint64_t significando, std::int32_t inicial);
  double entero_largo(bool positivo, std::uint64_t significando);
  double desde_partes(bool positivo, std::uint64_t significando, std::int32_t exponente);
  std::uint64_t sin_signo(std::uint64_t maximo, const char* esperado);
  void entrar();
  void salir() { ++profundidad_; }
  std::optional<unsigned char> separador(bool& primero, unsigned char cierre, const char* eof,
                                         const char* coma_o_cierre);
  bool siguiente_elemento(bool& primero);
  std::optional<std::string> siguiente_clave(bool& primero);
  void dos_puntos();
  void fin_lista();
  void fin_objeto();
  template <class F>
  auto posicionar(F&& f) -> decltype(f());
  template <class Contenido, class Cierre>
  void contenedor(Contenido&& contenido, Cierre cierre);
  void fin();

  std::string_view d_;
  std::size_t i_ = 0;
  int profundidad_ = 128;
};

// Reads one document: `leer` reads the value, then only blank, tab, line feed
// and carriage return may follow. Fails with Formato holding the reader's
// text, "<what> at line L column C".
Resultado<void> leer_documento(std::string_view datos, const std::function<void(Lector&)>& leer);

// A whole document of any shape as a generic value (Lector::valor), for
// free-form documents such as the launcher's profile file.
Resultado<nlohmann::json> leer_valor(std::string_view datos);

// The overloads for the value kinds the records use.
void leer_json(Lector& l, std::string& v);
void leer_json(Lector& l, std::uint32_t& v);
void leer_json(Lector& l, std::uint64_t& v);
void leer_json(Lector& l, bool& v);

// null reads as empty; any other value as the contained type.
template <class T>
void leer_json(Lector& l, std::optional<T>& v) {
  if (l.nulo()) {
    v.reset();
    return;
  }
  T x{};
  leer_json(l, x);
  v = std::move(x);
}

template <class T>
void leer_json(Lector& l, std::vector<T>& v) {
  v.clear();
  l.lista([&v](Lector& e) {
    T x{};
    leer_json(e, x);
    v.push_back(std::move(x));
  });
}

// A key given twice keeps its later value. Keys that come in order (as the
// program writes its maps) each go in at the end in constant time.
template <class T>
void leer_json(Lector& l, std::map<std::string, T>& v) {
  v.clear();
  l.mapa([&v](Lector& e, std::string clave) {
    T x{};
    leer_json(e, x);
    v.insert_or_assign(v.end(), std::move(clave), std::move(x));
  });
}

template <class T>
struct es_opcional : std::false_type {};
template <class T>
struct es_opcional<std::optional<T>> : std::true_type {};

// A record member read into `destino`. Required, except for std::optional
// members, which are empty when the key is missing.
template <class T>
Campo campo(std::string_view nombre, T& destino) {
  return Campo{nombre, !es_opcional<T>::value, [&destino](Lector& l) { leer_json(l, destino); }};
}

// A member that keeps the value already in `destino` when the key is missing.
template <class T>
Campo con_defecto(std::string_view nombre, T& destino) {
  return Campo{nombre, false, [&destino](Lector& l) { leer_json(l, destino); }};
}

// Reads a whole document as a T (default-constructed, then filled).
template <class T>
Resultado<T> leer_como(std::string_view datos) {
  T valor{};
  VURMO_EXIGIR(leer_documento(datos, [&valor](Lector& l) { leer_json(l, valor); }));
  return valor;
}

}  // namespace vurmo::json
