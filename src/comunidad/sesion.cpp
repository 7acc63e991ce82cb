#include "comunidad/sesion.h"

#include <unistd.h>

#include <mutex>

#include "base/archivo_atomico.h"
#include "base/lectura.h"
#include "base/texto_unicode.h"

namespace vurmo {

namespace {

constexpr std::string_view kArchivo = "sesion-mercado";

// Account calls run concurrently. Stores and removals of this process take
// turns, so a removal that first compares the stored token cannot interleave
// with a login's store; readers need no turn, since a store is one rename.
std::mutex& turno_sesion() {
  static std::mutex m;
  return m;
}

}  // namespace

Resultado<std::filesystem::path> ruta_sesion(const EntornoUsuario& entorno) {
  VURMO_PROBAR(auto carpeta, carpeta_configuracion(false, entorno));
  return carpeta.ruta / kArchivo;
}

std::optional<std::string> leer_sesion(const EntornoUsuario& entorno) {
  auto ruta = ruta_sesion(entorno);
  if (!ruta) return std::nullopt;
  // Never through a link: the token goes out to the server, and only our own
  // file may supply it.
  auto bytes = leer_archivo_completo(*ruta, /*seguir_enlace=*/false);
  if (!bytes || !es_utf8(*bytes)) return std::nullopt;
  const std::string_view token = recortar(*bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

Resultado<void> guardar_sesion(std::string_view token, const EntornoUsuario& entorno) {
  std::lock_guard turno(turno_sesion());
  VURMO_PROBAR(auto carpeta, carpeta_configuracion(true, entorno));
  const std::filesystem::path ruta = carpeta.ruta / kArchivo;
  // A wider mode left on an older file is not kept: the token is for the
  // user's eyes only.
  const OpcionesEscritura opciones{.seguir_enlace = false, .modo = 0600, .conservar_modo = false};
  return escribir_atomico(ruta, token, nombre_con_extension(ruta, "tmp"), opciones);
}

void borrar_sesion(const EntornoUsuario& entorno) {
  std::lock_guard turno(turno_sesion());
  if (auto ruta = ruta_sesion(entorno)) ::unlink(ruta->c_str());
}

void borrar_sesion_si(const std::optional<std::string>& vigente, const EntornoUsuario& entorno) {
  std::lock_guard turno(turno_sesion());
  auto ruta = ruta_sesion(entorno);
  if (ruta && leer_sesion(entorno) == vigente) ::unlink(ruta->c_str());
}

}  // namespace vurmo
