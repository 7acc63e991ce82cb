/*
 * Builds and renders the program's failure records. Named constructors fix the kind and the
 * argument, and con_linea and en return copies that carry an extra line or the path kept by the
 * first en. frase turns kind and argument into the Spanish sentence, and texto appends any extra
 * lines. codigo folds the kinds into the coarse codes that json and the stream operator report
 * beside that text.
 */
#include "base/fallo.h"

#include <cstring>
#include <ostream>

namespace vurmo {

Fallo Fallo::red(std::string t) { return {TipoFallo::Red, std::move(t)}; }

// Example: errno 2 becomes "<strerror text> (os error 2)".
Fallo Fallo::archivos(int numero_error) {
  return {TipoFallo::Archivos,
          std::string(std::strerror(numero_error)) + " (os error " + std::to_string(numero_error) + ")"};
}

Fallo Fallo::archivos(const std::error_code& ec) {
  // Generic and system category errors are formatted by their number, as archivos(int) does; any
  // other category uses its own message, with no number.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return archivos(ec.value());
  return {TipoFallo::Archivos, ec.message()};
}

Fallo Fallo::archivos(std::string d) { return {TipoFallo::Archivos, std::move(d)}; }
Fallo Fallo::firma(std::string t) { return {TipoFallo::Firma, std::move(t)}; }
Fallo Fallo::hash(std::string t) { return {TipoFallo::Hash, std::move(t)}; }
Fallo Fallo::ruta(std::string t) { return {TipoFallo::Ruta, std::move(t)}; }
Fallo Fallo::sitio_no_permitido(std::string t) { return {TipoFallo::SitioNoPermitido, std::move(t)}; }
Fallo Fallo::formato(std::string t) { return {TipoFallo::Formato, std::move(t)}; }
Fallo Fallo::launcher_abierto() { return {TipoFallo::LauncherAbierto, {}}; }
Fallo Fallo::juego_abierto() { return {TipoFallo::JuegoAbierto, {}}; }
Fallo Fallo::sin_launcher() { return {TipoFallo::SinLauncher, {}}; }
Fallo Fallo::sin_respaldo() { return {TipoFallo::SinRespaldo, {}}; }
Fallo Fallo::mensaje(std::string t) { return {TipoFallo::Mensaje, std::move(t)}; }

Fallo Fallo::con_linea(std::string linea) const {
  Fallo f = *this;
  // Lines accumulate in order: con_linea("a") followed by con_linea("b") leaves the extra text
  // "a\nb".
  f.linea_ = linea_.empty() ? std::move(linea) : linea_ + "\n" + linea;
  return f;
}

Fallo Fallo::en(std::filesystem::path ruta) && {
  // Only the first path sticks, so the innermost operation that calls en decides it, and later
  // calls by outer callers leave it unchanged.
  if (!lugar_) lugar_ = std::move(ruta);
  return std::move(*this);
}

std::string Fallo::texto() const { return linea_.empty() ? frase() : frase() + "\n" + linea_; }

std::string Fallo::frase() const {
  const std::string& a = argumento_;
  switch (tipo_) {
    case TipoFallo::Red: return "No se pudo conectar con el servidor: " + a;
    case TipoFallo::Archivos: return "Error de archivos: " + a;
    case TipoFallo::Firma: return "La firma no es válida (" + a + "). Por seguridad no se instaló nada.";
    case TipoFallo::Hash: return "El archivo " + a + " no coincide con su hash. Por seguridad no se instaló nada.";
    case TipoFallo::Ruta: return "Ruta no permitida en el perfil: " + a;
    case TipoFallo::SitioNoPermitido: return "Descarga desde un sitio no permitido: " + a;
    case TipoFallo::Formato: return "Formato inválido: " + a;
    case TipoFallo::LauncherAbierto: return "Cierra el launcher de Minecraft para continuar.";
    case TipoFallo::JuegoAbierto: return "Minecraft está abierto con este perfil. Ciérralo para continuar.";
    case TipoFallo::SinLauncher:
      return "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.";
    case TipoFallo::SinRespaldo: return "No hay ninguna versión anterior a la cual volver.";
    case TipoFallo::Mensaje: return a;
  }
  // Reached only for a value outside the enumerators, in which case the bare argument is shown.
  return a;
}

std::string_view Fallo::codigo() const {
  switch (tipo_) {
    case TipoFallo::Red: return "red";
    case TipoFallo::Firma:
    case TipoFallo::Hash:
    case TipoFallo::Ruta:
    // Signature, hash, path and site failures all report the single code "seguridad", so the code
    // alone cannot tell them apart.
    case TipoFallo::SitioNoPermitido: return "seguridad";
    case TipoFallo::LauncherAbierto: return "launcher_abierto";
    case TipoFallo::JuegoAbierto: return "juego_abierto";
    case TipoFallo::SinLauncher: return "sin_launcher";
    case TipoFallo::Archivos:
    case TipoFallo::Formato:
    case TipoFallo::SinRespaldo:
    case TipoFallo::Mensaje: return "otro";
  }
  return "otro";
}

// ordered_json keeps insertion order, so "codigo" is serialised before "mensaje".
nlohmann::ordered_json Fallo::json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["codigo"] = std::string(codigo());
  j["mensaje"] = texto();
  return j;
}

std::ostream& operator<<(std::ostream& os, const Fallo& f) { return os << "Fallo{" << f.codigo() << ": " << f.texto() << "}"; }

}  // namespace vurmo
