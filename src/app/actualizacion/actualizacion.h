// Self-update as the program drives it: the check and the install through the
// application handle's updater, the two page commands, and the restart.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/actualizacion/actualizador.h"
#include "app/aplicacion.h"
#include "app/comandos.h"
#include "configuracion/contexto.h"

namespace vurmo {

// The program's updater from the application configuration: its endpoints
// and update key, this system's platform keys, the updater's own HTTP client
// (system certificate store, user agent "VurmoSync-actualizador/<version>")
// and the AppImage named by APPIMAGE. Fails as the facility refuses a
// configuration: no endpoint, an endpoint that is not https, or a system
// without platform keys.
Resultado<Actualizador> actualizador_del_programa(const ConfigActualizador& config,
                                                  const std::string& version);

// consultar_actualizacion / instalar_paquete with the handle's updater
// (Mensaje when it has none).
Resultado<std::optional<Actualizacion>> consultar_actualizacion(const Aplicacion& a);
Resultado<void> instalar_paquete(const Aplicacion& a, const Actualizacion& u);

// Whether the handle's updater can install a release itself: only when the
// program runs as an AppImage (false without an updater).
bool actualizacion_instalable(const Aplicacion& a);

// What the page is told of a newer release, by buscar_actualizacion and by
// the event "actualizacion-app": {"version": the version text, "instalable":
// whether the program can install it itself; otherwise the system's package
// manager does}.
nlohmann::ordered_json datos_actualizacion(const Actualizacion& u, bool instalable);

// The page command: datos_actualizacion of the newer release, or null.
Resultado<nlohmann::ordered_json> buscar_actualizacion(const Aplicacion& a);
// The page command: null when there is no newer version; otherwise installs
// it and restarts the program, and does not return. Fails with Mensaje (the
// program then stays as it was, or, when only the restart failed, the new
// file waits for the next start); without an AppImage it fails before
// downloading anything.
Resultado<nlohmann::ordered_json> instalar_actualizacion(const Aplicacion& a);

// Registers buscar_actualizacion and instalar_actualizacion as task commands.
void registrar_comandos_actualizacion(ComandosRegistrados& comandos, std::shared_ptr<const Aplicacion> a);

// Starts `programa` with `argumentos` as a process of its own (not a child
// of this one), then calls `salir(0)`. Returns only when the program could
// not be started (Mensaje).
Resultado<void> reiniciar_con(const std::filesystem::path& programa,
                              const std::vector<std::string>& argumentos,
                              const std::function<void(int)>& salir);

}  // namespace vurmo
