// The program's side of living on the desktop: the setup hook, the window's
// close handling, the notification-area menu and icon handlers, and the
// single-instance callback. They only use the application handle, so they run
// without a display in tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/aplicacion.h"

namespace vurmo {

// The tray icon as start-up builds it.
inline constexpr std::string_view kIdBandeja = "principal";
inline constexpr std::string_view kDescripcionBandeja = "VurmoSync";

struct ElementoMenuBandeja {
  std::string_view id;
  std::string_view texto;
};
// "abrir", "revisar" and "salir", in this order.
std::span<const ElementoMenuBandeja> menu_bandeja_elementos();

// The notice of the first close that only hides the window.
inline constexpr std::string_view kTituloSegundoPlano = "VurmoSync sigue funcionando";
inline constexpr std::string_view kCuerpoSegundoPlano =
    "Revisa actualizaciones cada 30 minutos. Para verlo, ábrelo de nuevo desde Aplicaciones; para cerrarlo "
    "del todo, Ajustes → Salir.";

// The two lines the setup hook writes to standard error without an icon.
inline constexpr std::string_view kSinBandeja = "sin bandeja: ";
inline constexpr std::string_view kSinLibreriaBandeja =
    "sin bandeja: no se pudo cargar la librería del sistema";

// The name under which a background check that breaks down is reported
// ("error interno en revisión automática: …").
inline constexpr std::string_view kNombreRevision = "revisión automática";

// The setup hook, once, on the main thread, after the window "main" exists:
// builds the tray icon (a failure writes one line to standard error and the
// program goes on without it), brings the start-at-login entry in line with
// `segundoPlano`, shows the window unless one of the process's arguments is
// exactly "--oculto", and starts the background check.
void preparar(Aplicacion& a);

// An event of the window "main". The shell passes close requests only.
struct EventoVentana {
  enum class Tipo { PeticionCierre };
  Tipo tipo = Tipo::PeticionCierre;
  // Set by the handler: the close does not happen.
  bool cierre_rechazado = false;
};

// With `segundoPlano` on, a close request is refused and the window hidden;
// the first time (while `avisoBandejaMostrado` is off) a notification says so
// and the flag is saved (a failed save leaves it set in memory). With
// `segundoPlano` off the close goes on untouched.
void evento_ventana(Aplicacion& a, EventoVentana& evento);

// A click on a tray menu item: "abrir" shows the window, "revisar" starts a
// one-off background check and returns at once, "salir" ends the program with
// status 0; any other id does nothing.
void menu_bandeja(Aplicacion& a, std::string_view id);

// An event of the tray icon itself.
struct EventoIcono {
  enum class Tipo { Clic, DobleClic, Entrar, Mover, Salir };
  enum class Boton { Izquierdo, Derecho, Medio };
  enum class EstadoBoton { Arriba, Abajo };
  Tipo tipo = Tipo::Clic;
  Boton boton = Boton::Izquierdo;
  EstadoBoton estado = EstadoBoton::Arriba;
};
// A left click, when the button is released, shows the window; nothing else
// does anything.
void clic_bandeja(Aplicacion& a, const EventoIcono& evento);

// A later launch of the program: shows the window. Its arguments and working
// folder are ignored.
void segunda_instancia(Aplicacion& a, const std::vector<std::string>& argumentos, const std::string& carpeta);

}  // namespace vurmo
