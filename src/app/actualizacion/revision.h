// The background check: the program's own update, the catalogue's
// announcement, serious variant advice and the automatic update of the
// installed profiles, each with its notification and its event to the page;
// the loop that repeats it for the whole life of the process, and the
// one-off check of the tray.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/aplicacion.h"
#include "instalador/sincronizar.h"

namespace vurmo {

// Waits of the loop: before the first check, after a check that asks to try
// again soon, and after any other check.
inline constexpr std::chrono::seconds kPrimeraEspera{15};
inline constexpr std::chrono::seconds kEsperaPronto{120};
inline constexpr std::chrono::seconds kEsperaNormal{1800};

// The events the check sends to the page.
inline constexpr std::string_view kEventoActualizacionApp = "actualizacion-app";
inline constexpr std::string_view kEventoAnuncio = "anuncio";
inline constexpr std::string_view kEventoPerfilActualizado = "perfil-actualizado";

// Test-only context of the check; the program never builds one and uses the
// built-in catalogue key, services, process table and timer.
struct PruebaRevision {
  // The catalogue key and HTTP options, the Fabric service and the /proc root
  // of the catalogue fetch and of every automatic update.
  PruebaSincronizacion sincronizacion;
  // Stands in for the loop's timer: called with each wait instead of
  // sleeping; false ends the loop.
  std::function<bool(std::chrono::seconds)> dormir;
};

// One whole check, in this order:
//  1. The program's own update (whatever the settings say). When the program
//     does not run as an AppImage it cannot install it: "actualizacion-app"
//     with the version and "instalable" false, and the notice "Hay una
//     versión nueva de VurmoSync" once per version and process; nothing is
//     downloaded. Otherwise, when the window "main" answers that it is
//     visible, "actualizacion-app" with the version and "instalable" true;
//     else, when no sync or undo holds the sync lock at that moment, the
//     notice "Actualizando VurmoSync", the install and the restart. A failed
//     check, a busy lock or a failed install (or restart) go on silently.
//  2. One copy of the settings serves the rest. The catalogue is fetched
//     (false when that fails); a new, non-blank announcement that differs
//     from `anuncioVisto` is notified, saved as `anuncioVisto` and sent as
//     "anuncio".
//  3. The installed profiles (those whose state file records a file) in
//     catalogue order (false when there is no Minecraft folder): a serious
//     variant warning is notified once per profile, its id saved in
//     `avisosVariante`.
//  4. With `autoActualizar` on, each installed profile is updated in turn,
//     holding the sync lock only when it is free at its turn (busy: true at
//     once, the rest wait for the next check). A pack the player went back
//     from is not installed, while the profile still gets its launcher
//     entry and version files for the pack in place (sincronizar_perfil).
//     Changes are notified, the id leaves `avisados` and
//     "perfil-actualizado" carries it; a running game or launcher makes the
//     answer true and is notified once per blocked period (`avisados`); any
//     other failure writes "revisión automática de <id>: <texto>" to
//     standard error.
// Answers whether the next check should come soon. Blocks on the network
// and on the sync run; call it from a task, never from the main thread.
bool revision_automatica(const Aplicacion& a, const PruebaRevision* prueba = nullptr);

// The background loop: 15 s, then a check, then 120 s after a check that
// answered true and 1800 s otherwise, for ever. Started once by the setup
// hook on a task of its own.
void tarea_fondo(const Aplicacion& a, const PruebaRevision* prueba = nullptr);

// The tray's "Buscar actualizaciones ahora": one check, then
// "perfil-actualizado" with null, whatever the check did.
void tarea_revisar(const Aplicacion& a, const PruebaRevision* prueba = nullptr);

}  // namespace vurmo
