// User environments for tests of the configuration folder rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/carpeta_configuracion.h"

namespace vurmo::prueba {

// This user, with XDG_CONFIG_HOME set to `xdg` and nothing else.
EntornoUsuario entorno_con_xdg(const std::filesystem::path& xdg);

// This user with no configuration folder at all (nor a home in the password
// database), so the rule falls back to the temporary folder `tmp`.
EntornoUsuario entorno_temporal(const std::filesystem::path& tmp);

// This user with these variables, this home folder in the password database
// and `tmp` as the temporary folder.
EntornoUsuario entorno_de(std::optional<std::string> xdg, std::optional<std::string> home,
                          std::optional<std::string> home_de_cuenta, const std::filesystem::path& tmp);

}  // namespace vurmo::prueba
