// The four commands that do short local work on the event loop: open a
// profile's game folder, start the official launcher on the profile, save
// the settings dialog, and end the program.
#pragma once

#include <chrono>
#include <optional>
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

// The official launcher's entry was not written by a sync run yet.
inline constexpr std::string_view kPerfilSinEntrada = "El perfil todavía no está en el launcher: aprieta Instalar.";
// Neither launcher program could be started.
inline constexpr std::string_view kSinProgramaLauncher =
    "No encontré el launcher oficial para abrirlo. Ábrelo tú y elige el perfil de Vurmo.";

// {perfil}: creates the profile's game folder with its parents when missing
// and opens it with "xdg-open". Fails with SinLauncher without a Minecraft
// folder, Ruta for an id that is no plain folder name (nothing is created),
// Archivos when the folder cannot be made or xdg-open cannot be started
// (the folder then stays). Answers null.
Resultado<nlohmann::ordered_json> abrir_carpeta(App& app, const Argumentos& argumentos,
                                                const PruebaComandos* prueba = nullptr);

// The body of jugar. With the official launcher running the answer is
// "ya_abierto" and its profile file is left alone. Otherwise the program's
// entry "vurmosync-<perfil>" gets "lastUsed" = `ahora` (UTC, milliseconds)
// and the file is rewritten with its keys sorted, all under the lock every
// writer of that file holds: "seleccionado". Either way "minecraft-launcher"
// is then started, else "flatpak run com.mojang.Minecraft". Fails with
// SinLauncher; Archivos or Formato from reading or writing the file; Mensaje
// kPerfilSinEntrada when the entry is missing (nothing is started); Mensaje
// kSinProgramaLauncher when neither program starts ("lastUsed" stays
// written).
Resultado<std::string> abrir_launcher(const Ajustes& ajustes, std::string_view perfil,
                                      std::chrono::system_clock::time_point ahora,
                                      const PruebaComandos* prueba = nullptr);

// {perfil}: abrir_launcher with a copy of the settings and the clock.
Resultado<nlohmann::ordered_json> jugar(App& app, const Argumentos& argumentos,
                                        const PruebaComandos* prueba = nullptr);

// The server text the settings keep for what the dialog sent: trimmed of
// Unicode white space; the empty text when it names one of the built-in
// servers (every trailing "/" ignored on both sides, ASCII case ignored);
// else the trimmed text, its own trailing "/" kept.
std::string servidor_para_guardar(const std::optional<std::string>& servidor);

// {servidor, ramMb, segundoPlano, autoActualizar}: a non-empty server
// (`servidor_para_guardar`) that a catalogue fetch would refuse fails with
// that Formato (`url_base_servidor`) and nothing is stored. Otherwise stores
// the four values and saves the settings under their lock (Archivos when the
// save fails: the values stay live and the login entry is not touched); then
// brings the start-at-login entry in line with segundoPlano. Answers null.
Resultado<nlohmann::ordered_json> guardar_ajustes(const Aplicacion& a, const Argumentos& argumentos);

// Asks the shell to end the program with status 0. Answers null, when it
// answers at all.
Resultado<nlohmann::ordered_json> salir(const Aplicacion& a);

}  // namespace vurmo
