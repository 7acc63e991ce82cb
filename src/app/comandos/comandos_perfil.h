// The commands on one profile's card: the three that answer with its
// refreshed view (revisar, elegir_variante, cambiar_entrada_directa), and the
// two that change its game folder (sincronizar, deshacer).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/aplicacion.h"
#include "app/app.h"
#include "app/comandos.h"
#include "app/comandos/comandos_programa.h"
#include "base/resultado.h"
#include "catalogo/ajustes.h"

namespace vurmo {

// The view of profile `perfil` for the settings copy `ajustes`: the profile
// and its pack loaded afresh (cargar_perfil), the Minecraft folder located
// (none when it cannot be found; that is no failure), the game folder
// scanned. Fails with the catalogue's, the pack's or the scan's Fallo, or
// Mensaje "El perfil <id> ya no está en el servidor.". Writes nothing.
Resultado<nlohmann::ordered_json> refrescar_perfil(App& app, const Ajustes& ajustes, std::string_view perfil,
                                                   const PruebaComandos* prueba = nullptr);

// {perfil, seleccion}: the view as if `seleccion` were the profile's stored
// selection of optional files; nothing is stored.
Resultado<nlohmann::ordered_json> revisar(App& app, const Argumentos& argumentos,
                                          const PruebaComandos* prueba = nullptr);

// {perfil, variante}: stores the variant as sent (not checked against the
// catalogue) and saves the settings, then answers with the view. A failed
// save rejects with Archivos before the refresh; the value stays live.
Resultado<nlohmann::ordered_json> elegir_variante(App& app, const Argumentos& argumentos,
                                                  const PruebaComandos* prueba = nullptr);

// {perfil, activo}: stores the direct-entry switch and saves the settings,
// then answers with the view; a failed save as in elegir_variante.
Resultado<nlohmann::ordered_json> cambiar_entrada_directa(App& app, const Argumentos& argumentos,
                                                          const PruebaComandos* prueba = nullptr);

// {perfil, seleccion}: waits for the sync lock (no time limit, first come
// first served), stores the selection and saves the settings, then runs the
// manual sync of the profile, sending its progress to the page as
// "progreso" events. On success the profile leaves App.avisados and the
// answer is its view with `respetados`. Every failure is returned as it came
// (a failed save as Archivos; the selection stays stored either way). The
// lock is released on every path before this returns.
Resultado<nlohmann::ordered_json> sincronizar(const Aplicacion& a, const Argumentos& argumentos,
                                              const PruebaComandos* prueba = nullptr);

// {perfil}: waits for the sync lock, locates the Minecraft folder
// (SinLauncher) and the game folder (Ruta for an id that is no plain folder
// name), refuses with JuegoAbierto while the game runs with that folder (the
// launcher is not looked at), and runs deshacer_ultimo on the blocking pool:
// an apply that was cut short is rolled back, else the newest backup undone
// (SinRespaldo without one). The variant of the restored state, when it
// names one, is stored as the profile's chosen variant: the undo looks
// first that the settings can take it (App::probar_guardado), and is
// refused with that Archivos failure, changing nothing, when they cannot.
// Answers null; should the save still fail once the files are back, the
// undo is done all the same and the answer is a text that says so and
// names the failure. The lock is released on every path before this
// returns.
Resultado<nlohmann::ordered_json> deshacer(App& app, const Argumentos& argumentos,
                                           const PruebaComandos* prueba = nullptr);

}  // namespace vurmo
