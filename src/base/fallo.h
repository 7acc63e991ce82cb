// Fallo: the program's one error record. Every fallible operation returns
// Resultado<T>, which holds either its value or a Fallo.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vurmo {

enum class TipoFallo {
  Red,
  Archivos,
  Firma,
  Hash,
  Ruta,
  SitioNoPermitido,
  Formato,
  LauncherAbierto,
  JuegoAbierto,
  SinLauncher,
  SinRespaldo,
  Mensaje,
};

class Fallo {
 public:
  // Red: the HTTP client's own error text ("HTTP status client error (404 Not Found) for url (…)").
  static Fallo red(std::string texto_cliente);
  // Archivos from a system error number: "<description> (os error N)".
  static Fallo archivos(int numero_error);
  static Fallo archivos(const std::error_code& ec);
  // Archivos with a text of the caller's: a description of an error without
  // a number, or the system's text after the path it happened at.
  static Fallo archivos(std::string descripcion);
  static Fallo firma(std::string texto);
  static Fallo hash(std::string ruta);
  static Fallo ruta(std::string ruta);
  static Fallo sitio_no_permitido(std::string direccion);
  static Fallo formato(std::string texto);
  static Fallo launcher_abierto();
  static Fallo juego_abierto();
  static Fallo sin_launcher();
  static Fallo sin_respaldo();
  static Fallo mensaje(std::string texto);

  TipoFallo tipo() const { return tipo_; }
  // The argument as text ("" for variants without one).
  const std::string& argumento() const { return argumento_; }

  // The sentence shown to people.
  std::string texto() const;
  // "red", "seguridad", "otro", "launcher_abierto", "juego_abierto" or "sin_launcher".
  std::string_view codigo() const;
  // The same failure (kind, code, sentence) with `linea` on a line of its
  // own after the sentence: for a caller that knows more than the failure.
  Fallo con_linea(std::string linea) const;
  // The same failure, with the path of the file or folder it happened at
  // kept beside it. The sentence does not change: the path is there for a
  // caller that names it in its own terms (the installer, relative to the
  // game folder). A failure that keeps a path already keeps it: the
  // operation nearest to the system call knows best which path it was.
  Fallo en(std::filesystem::path ruta) &&;
  // The path that en() kept, if any.
  const std::optional<std::filesystem::path>& lugar() const { return lugar_; }
  // {"codigo": …, "mensaje": …}, in that order.
  nlohmann::ordered_json json() const;

  // Two failures are the same when they say the same: the kept path is no
  // part of what a failure says.
  bool operator==(const Fallo& otro) const {
    return tipo_ == otro.tipo_ && argumento_ == otro.argumento_ && linea_ == otro.linea_;
  }

 private:
  Fallo(TipoFallo tipo, std::string argumento) : tipo_(tipo), argumento_(std::move(argumento)) {}
  std::string frase() const;

  TipoFallo tipo_;
  std::string argumento_;
  std::string linea_;
  std::optional<std::filesystem::path> lugar_;
};

// For test output and diagnostics.
std::ostream& operator<<(std::ostream& os, const Fallo& f);

}  // namespace vurmo
