#include "app/facilidades.h"

#include <cstdlib>
#include <system_error>

namespace vurmo {

void sincronizar_autoinicio(const Autoinicio& autoinicio, bool iniciar_con_sesion) {
  const Resultado<bool> activo = autoinicio.activo();
  if (activo.ok() && *activo == iniciar_con_sesion) {
    // An entry that starts the program from where it no longer is starts
    // nothing at login: write it again for this one.
    if (iniciar_con_sesion && autoinicio.apunta_al_programa) {
      const Resultado<bool> apunta = autoinicio.apunta_al_programa();
      if (apunta.ok() && !*apunta) (void)autoinicio.activar();
    }
    return;
  }
  if (iniciar_con_sesion)
    (void)autoinicio.activar();
  else if (activo.ok())
    (void)autoinicio.desactivar();
}

std::optional<std::filesystem::path> appimage_en_ejecucion() {
  const char* v = std::getenv("APPIMAGE");
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

Resultado<std::filesystem::path> programa_en_ejecucion() {
  if (auto a = appimage_en_ejecucion()) return *a;
  std::error_code ec;
  auto propio = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fallo::archivos(ec);
  return propio;
}

}  // namespace vurmo
