// The Minecraft folder (the one holding the official launcher's
// launcher_profiles.json) and the game folder of each profile below it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

// The value of HOME as raw bytes; nothing when HOME is not set.
std::optional<std::string> home_del_entorno();

// The default places, in order: <home>/.minecraft, then the Flatpak
// launcher's <home>/.var/app/com.mojang.Minecraft/.minecraft. An empty home
// gives the two relative paths; no home gives an empty list. The overload
// without `home` reads HOME.
std::vector<std::filesystem::path> candidatas_minecraft();
std::vector<std::filesystem::path> candidatas_minecraft(const std::optional<std::string>& home);

// The Minecraft folder. A non-empty `dirMinecraft` is the only candidate,
// taken literally; otherwise the default places are tried in order. The first
// candidate holding an entry "launcher_profiles.json" (links followed) wins.
// Fails with SinLauncher when none does; nothing is cached.
Resultado<std::filesystem::path> carpeta_minecraft(const std::optional<std::string>& dirMinecraft);
Resultado<std::filesystem::path> carpeta_minecraft(const std::optional<std::string>& dirMinecraft,
                                                   const std::optional<std::string>& home);

// <minecraft>/vurmosync/<nombre>. The name comes from the catalogue and must
// be one plain path component: not empty, not "." or "..", no "/", "\" or
// NUL, valid UTF-8; otherwise it fails with Ruta holding the name. Names
// only Windows refuses (device names such as "aux", ":", a trailing "." or
// blank) are accepted. Touches no file.
Resultado<std::filesystem::path> carpeta_juego(const std::filesystem::path& minecraft,
                                               std::string_view nombre);

// The game folder for callers that may have no Minecraft folder: without one
// the base is <home>/.minecraft (unchecked), or the empty path when there is
// no home, which makes the result relative. Fails as carpeta_juego does. The
// overload without `home` reads HOME.
Resultado<std::filesystem::path> carpeta_juego_de(const std::optional<std::filesystem::path>& minecraft,
                                                  std::string_view nombre);
Resultado<std::filesystem::path> carpeta_juego_de(const std::optional<std::filesystem::path>& minecraft,
                                                  std::string_view nombre,
                                                  const std::optional<std::string>& home);

}  // namespace vurmo
