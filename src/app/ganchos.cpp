/*
 * Implements the desktop hooks through the application handle alone. The setup hook builds the
 * tray, syncs start at login with `segundoPlano`, shows the window unless "--oculto" was passed,
 * and starts the background check. The close handler turns a close into a hide when `segundoPlano`
 * is on. The tray and second-launch handlers show the window or dispatch menu ids. Optional handle
 * functions are checked before they are called.
 */
#include "app/ganchos.h"

#include <cstdio>
#include <exception>

namespace vurmo {

namespace {

// These ids are the strings menu_bandeja compares against, so renaming one here needs the same
// change there.
constexpr ElementoMenuBandeja kMenu[] = {
    {"abrir", "Abrir VurmoSync"},
    {"revisar", "Buscar actualizaciones ahora"},
    {"salir", "Salir"},
};

// One whole line, so it never interleaves with another thread's output.
void linea_error(const std::string& texto) { std::fputs((texto + "\n").c_str(), stderr); }

// With no crear_bandeja there is no tray and no message; a failed result and a thrown exception
// each write a different line.
void construir_bandeja(Aplicacion& a) {
  if (!a.crear_bandeja) return;
  try {
    auto r = a.crear_bandeja();
    if (!r) linea_error(std::string(kSinBandeja) + r.fallo().argumento());
  } catch (...) {
    // The library could not be loaded, or some other part broke outright.
    linea_error(std::string(kSinLibreriaBandeja));
  }
}

}  // namespace

std::span<const ElementoMenuBandeja> menu_bandeja_elementos() { return kMenu; }

void preparar(Aplicacion& a) {
  construir_bandeja(a);
  sincronizar_autoinicio(a, a.app.leer_ajustes().segundoPlano);
  bool oculto = false;
  for (const auto& arg : a.argumentos) {
    if (arg == "--oculto") {
      oculto = true;
      break;
    }
  }
  if (!oculto) mostrar_ventana(a);
  // The task captures the handle by reference, so the Aplicacion must outlive it.
  if (a.tarea_fondo) lanzar_tarea(std::string(kNombreRevision), [&a] { a.tarea_fondo(a); });
}

void evento_ventana(Aplicacion& a, EventoVentana& evento) {
  if (evento.tipo != EventoVentana::Tipo::PeticionCierre) return;
  // The settings are read again on every close request, so a changed `segundoPlano` applies from
  // the next close on.
  const Ajustes ajustes = a.app.leer_ajustes();
  if (!ajustes.segundoPlano) return;
  evento.cierre_rechazado = true;
  if (a.ocultar) a.ocultar();
  if (!ajustes.avisoBandejaMostrado) {
    notificar(a, std::string(kTituloSegundoPlano), std::string(kCuerpoSegundoPlano));
    // A failed save keeps the flag in memory: no second notice before a restart.
    (void)a.app.cambiar_ajustes([](Ajustes& x) { x.avisoBandejaMostrado = true; });
  }
}

void menu_bandeja(Aplicacion& a, std::string_view id) {
  if (id == "abrir") {
    mostrar_ventana(a);
  } else if (id == "revisar") {
    if (a.tarea_revisar) lanzar_tarea(std::string(kNombreRevision), [&a] { a.tarea_revisar(a); });
  } else if (id == "salir") {
    if (a.salir) a.salir(0);
  }
}

void clic_bandeja(Aplicacion& a, const EventoIcono& e) {
  // Only a left-button Clic counts, and only once the button is released.
  if (e.tipo == EventoIcono::Tipo::Clic && e.boton == EventoIcono::Boton::Izquierdo &&
      e.estado == EventoIcono::EstadoBoton::Arriba)
    mostrar_ventana(a);
}

void segunda_instancia(Aplicacion& a, const std::vector<std::string>&, const std::string&) {
  mostrar_ventana(a);
}

}  // namespace vurmo
