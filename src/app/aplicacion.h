// The application handle: what the hooks, the window and tray handlers, the
// commands and the background tasks reach of the desktop shell and of its four
// facilities (single instance, start at login, notifications, self-update).
// Start-up fills it while the application is built; tests fill it with fakes.
// Nothing here knows GTK.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/facilidades.h"
#include "base/resultado.h"

namespace vurmo {

class InstanciaUnica;

struct Aplicacion {
  explicit Aplicacion(App& estado) : app(estado) {}
  Aplicacion(const Aplicacion&) = delete;
  Aplicacion& operator=(const Aplicacion&) = delete;

  // The shared state, with the settings loaded at start-up.
  App& app;
  // The process's arguments, the program's path first.
  std::vector<std::string> argumentos;

  // The window "main": show (then un-minimise, then focus) and hide. Safe
  // from any thread; nothing happens once the window is gone.
  std::function<void()> mostrar;
  std::function<void()> ocultar;
  // Whether the window "main" is visible: false when it is gone; fails when
  // the shell cannot answer. Safe from any thread.
  std::function<Resultado<bool>()> ventana_visible;
  // An event to the page; safe from any thread.
  std::function<void(std::string evento, const nlohmann::ordered_json& payload)> emitir;

  // The facilities; an empty one is not registered and does nothing.
  std::shared_ptr<InstanciaUnica> instancia;
  Autoinicio autoinicio;
  Notificador notificador;
  std::shared_ptr<const Actualizador> actualizador;

  // Builds the notification-area icon with its menu. Returns the error of a
  // part that could not be made; throws when the icon cannot be built at all
  // (no indicator library, no icon image).
  std::function<Resultado<void>()> crear_bandeja;
  // Ends the process with this status (the shell's exit). Does not return.
  std::function<void(int estado)> salir;
  // Starts the program again from its (replaced) file and ends this process.
  // Returns only when the new process could not be started.
  std::function<Resultado<void>()> reiniciar;

  // The background check (tarea_fondo, started once by preparar) and the
  // one-off check of the tray item "revisar" (tarea_revisar); start-up sets
  // both. Empty ones start nothing.
  std::function<void(Aplicacion&)> tarea_fondo;
  std::function<void(Aplicacion&)> tarea_revisar;
};

// Starts `f` as a task on a thread of its own; nothing waits for it. A thread
// that cannot be created loses the task. A task that throws ends there, with
// the line "error interno en <nombre>: <what>" on standard error; the program
// goes on.
void lanzar_tarea(std::string nombre, std::function<void()> f);

// Shows a desktop notification with exactly this title and body; best effort.
void notificar(const Aplicacion& a, const std::string& titulo, const std::string& cuerpo);
// Shows the window "main", takes it out of the minimised state and focuses it.
void mostrar_ventana(const Aplicacion& a);
// Brings the start-at-login entry in line with `iniciar_con_sesion` (see the
// Autoinicio overload); best effort.
void sincronizar_autoinicio(const Aplicacion& a, bool iniciar_con_sesion);

// Ends the process at once with `estado`, after flushing the standard
// streams: no exit handler and no destructor runs, so no half-torn state is
// seen by threads still at work.
[[noreturn]] void terminar_proceso(int estado);

}  // namespace vurmo
