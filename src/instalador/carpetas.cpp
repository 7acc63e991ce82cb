#include "instalador/carpetas.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/texto_unicode.h"

namespace vurmo {

std::optional<std::string> home_del_entorno() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

std::vector<std::filesystem::path> candidatas_minecraft() { return candidatas_minecraft(home_del_entorno()); }

std::vector<std::filesystem::path> candidatas_minecraft(const std::optional<std::string>& home) {
  if (!home) return {};
  const std::filesystem::path base(*home);
  return {base / ".minecraft", base / ".var/app/com.mojang.Minecraft/.minecraft"};
}

Resultado<std::filesystem::path> carpeta_minecraft(const std::optional<std::string>& dirMinecraft) {
  return carpeta_minecraft(dirMinecraft, home_del_entorno());
}

Resultado<std::filesystem::path> carpeta_minecraft(const std::optional<std::string>& dirMinecraft,
                                                   const std::optional<std::string>& home) {
  const auto candidatas = dirMinecraft && !dirMinecraft->empty()
                              ? std::vector<std::filesystem::path>{*dirMinecraft}
                              : candidatas_minecraft(home);
  for (const auto& c : candidatas) {
    // Only the entry's existence counts (a folder or a link to anything that
    // exists will do); any error just means "not this one".
    struct stat st;
    if (::stat((c / "launcher_profiles.json").c_str(), &st) == 0) return c;
  }
  return Fallo::sin_launcher();
}

Resultado<std::filesystem::path> carpeta_juego(const std::filesystem::path& minecraft,
                                               std::string_view nombre) {
  // The name becomes one folder under "vurmosync/": a separator, "." or ".."
  // would move the game folder, and everything written there, elsewhere. Only
  // that is refused; names that Windows alone cannot hold ("aux", "a:b",
  // "x.") are plain folder names here.
  constexpr std::string_view kSeparadores("/\\\0", 3);
  if (nombre.empty() || nombre == "." || nombre == ".." ||
      nombre.find_first_of(kSeparadores) != std::string_view::npos || !es_utf8(nombre))
    return Fallo::ruta(std::string(nombre));
  return minecraft / "vurmosync" / nombre;
}

Resultado<std::filesystem::path> carpeta_juego_de(const std::optional<std::filesystem::path>& minecraft,
                                                  std::string_view nombre) {
  return carpeta_juego_de(minecraft, nombre, home_del_entorno());
}

Resultado<std::filesystem::path> carpeta_juego_de(const std::optional<std::filesystem::path>& minecraft,
                                                  std::string_view nombre,
                                                  const std::optional<std::string>& home) {
  if (minecraft) return carpeta_juego(*minecraft, nombre);
  const auto candidatas = candidatas_minecraft(home);
  return carpeta_juego(candidatas.empty() ? std::filesystem::path() : candidatas.front(), nombre);
}

}  // namespace vurmo
