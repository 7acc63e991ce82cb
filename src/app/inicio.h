// Start-up: everything from the process entry point to the event loop.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/comandos.h"
#include "app/escritorio.h"
#include "configuracion/contexto.h"

namespace vurmo {

// The stack of the start-up thread that builds the application context.
inline constexpr std::size_t kPilaHiloArranque = std::size_t{8} * 1024 * 1024;

// Runs f on a new thread with a stack of `pila` bytes and waits for it to end.
// Returns 0, or the system's error number when the thread could not be created
// (f has not run then).
using CrearHilo = std::function<int(std::size_t pila, std::function<void()> f)>;
int hilo_con_pila(std::size_t pila, std::function<void()> f);

// Ends start-up with status 101 after writing `mensaje` as one line to standard error.
[[noreturn]] void abortar_inicio(const std::string& mensaje);

// Runs `crear` on the start-up thread and returns what it made. When that
// thread cannot be created, or `crear` does not complete, start-up ends with
// status 101 and a one-line message.
template <class T>
T en_hilo_de_arranque(const std::function<T()>& crear, const CrearHilo& crear_hilo = hilo_con_pila) {
  std::optional<T> hecho;
  std::string error;
  const int n = crear_hilo(kPilaHiloArranque, [&] {
    try {
      hecho.emplace(crear());
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "excepción desconocida";
    }
  });
  if (n != 0)
    abortar_inicio("unable to create thread with 8MiB stack: " + std::string(std::strerror(n)) +
                   " (os error " + std::to_string(n) + ")");
  if (!hecho) abortar_inicio("no se pudo crear el contexto de la aplicación: " + error);
  return std::move(*hecho);
}

// A facility of the desktop shell (single instance, start at login,
// notifications, self-update), set up while the application is built, before
// the window exists.
struct Facilidad {
  std::string nombre;
  std::function<void()> al_construir;
};

// The application as start-up assembles it for the desktop shell.
struct Constructor {
  std::vector<Facilidad> facilidades;  // set up in registration order
  // The setup hook: called once on the main thread when the event loop runs,
  // after the window "main" exists, with the process arguments (without the
  // program name).
  std::function<void(Escritorio&, std::span<const std::string> argumentos)> preparar;
  ComandosRegistrados comandos;
};

// The shell's options from the application context: the window "main" as
// configured, its default icon, the page scheme serving the packaged table
// under the content policy, and the grant check. The command handler and what
// happens when the window closes are left to the caller.
OpcionesEscritorio opciones_de_contexto(ContextoApp contexto);

// The part of the setup hook built so far: shows the window unless some
// argument is exactly "--oculto".
void preparar(Escritorio& escritorio, std::span<const std::string> argumentos);

// Seams for the start-up tests; the program passes none.
struct GanchosInicio {
  CrearHilo crear_hilo = hilo_con_pila;
  // Runs in place of the event loop, on the main thread, once the application
  // is built; start-up then ends with status 0.
  std::function<void(Escritorio&, App&)> en_lugar_del_bucle;
};

// The whole start-up; the process entry point does nothing else. Does not
// return: the process ends from within the event loop, or with status 101 when
// the application cannot be built ("error al iniciar VurmoSync: …").
[[noreturn]] void iniciar(int argc, char** argv, const GanchosInicio& ganchos = {});

}  // namespace vurmo
