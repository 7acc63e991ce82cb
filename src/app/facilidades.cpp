#include "app/facilidades.h"

#include <cstdlib>
#include <system_error>

namespace vurmo {

void sincronizar_autoinicio(const Autoinicio& autoinicio, bool iniciar_con_sesion) {
  const Resultado<bool> activo = autoinicio.activo();
  if (activo.ok() && *activo == iniciar_con_sesion) {
    // An entry that starts the program from where it no longer is starts
    // nothing at login: point it at this one, keeping the rest of it.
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

std::optional<std::filesystem::path> appimage_propio(std::optional<std::string_view> appimage,
                                                     std::optional<std::string_view> appdir,
                                                     const std::filesystem::path& ejecutable) {
  if (!appimage || !appimage->starts_with('/') || !appdir || !ejecutable.is_absolute()) return std::nullopt;
  std::string_view d = *appdir;
  while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
  if (!d.starts_with('/') || d == "/") return std::nullopt;
  // Relative to the mount, a file inside it neither climbs out ("..", which a
  // mere shared prefix of the names gives too) nor is the mount itself (".").
  const auto dentro = ejecutable.lexically_normal().lexically_relative(std::filesystem::path(d).lexically_normal());
  if (dentro.empty() || dentro == "." || *dentro.begin() == "..") return std::nullopt;
  return std::filesystem::path(*appimage);
}

std::optional<std::filesystem::path> appimage_en_ejecucion() {
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (appimage == nullptr || appdir == nullptr) return std::nullopt;
  std::error_code ec;
  const auto ejecutable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // The mount as the kernel names it, as /proc/self/exe does: a link to it or
  // "." and ".." on the way would hide that the executable lies inside.
  const auto montaje = std::filesystem::canonical(appdir, ec);
  if (ec) return std::nullopt;
  return appimage_propio(appimage, montaje.native(), ejecutable);
}

Resultado<std::filesystem::path> programa_en_ejecucion() {
  if (auto a = appimage_en_ejecucion()) return *a;
  std::error_code ec;
  auto propio = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fallo::archivos(ec);
  return propio;
}

}  // namespace vurmo
