// The program's per-user configuration folder ("VurmoSync" under the user's
// configuration folder), shared by the settings file and the account session.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/resultado.h"

namespace vurmo {

// The facts about the user that decide where the folder is. Production takes
// them from the process (entorno_usuario); tests build their own.
struct EntornoUsuario {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  // The home folder from the password database; asked only when needed.
  std::function<std::optional<std::string>()> home_de_cuenta;
  std::optional<std::string> tmpdir;
  uid_t uid = 0;
};

// This process's environment, password entry and user id.
EntornoUsuario entorno_usuario();

struct CarpetaConfiguracion {
  std::filesystem::path ruta;
  // The folder lies in the shared temporary folder: it is ours alone (0700,
  // owned by us, not a link), and files in it are opened without following
  // links.
  bool compartida = false;
};

// The user's base configuration folder: XDG_CONFIG_HOME when set to an
// absolute path; HOME/.config when HOME is absolute; <home of the account in
// the password database>/.config; none when nothing applies.
std::optional<std::filesystem::path> base_configuracion_usuario(const EntornoUsuario& entorno);

// The base folder is base_configuracion_usuario's, else the temporary folder
// (TMPDIR when absolute, else /tmp). The result is that base joined with "VurmoSync".
//
// crear: make the folder when it is missing (with its parents, 0777 before
// the umask; in the temporary folder only the last one, 0700).
// In the temporary folder an existing "VurmoSync" that is a link, not a
// folder, owned by another user or open to others is refused with Archivos.
Resultado<CarpetaConfiguracion> carpeta_configuracion(bool crear,
                                                      const EntornoUsuario& entorno = entorno_usuario());

}  // namespace vurmo
