#include "app/aplicacion.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace vurmo {

void lanzar_tarea(std::string nombre, std::function<void()> f) {
  // An exception that left the thread would end the whole program, windows,
  // tray and running commands with it; the task alone ends instead.
  auto tarea = [nombre = std::move(nombre), f = std::move(f)] {
    try {
      f();
    } catch (const std::exception& e) {
      std::fputs(("error interno en " + nombre + ": " + e.what() + "\n").c_str(), stderr);
    } catch (...) {
      std::fputs(("error interno en " + nombre + "\n").c_str(), stderr);
    }
  };
  try {
    std::thread(std::move(tarea)).detach();
  } catch (const std::system_error&) {
  }
}

void notificar(const Aplicacion& a, const std::string& titulo, const std::string& cuerpo) {
  if (a.notificador) a.notificador(titulo, cuerpo);
}

void mostrar_ventana(const Aplicacion& a) {
  if (a.mostrar) a.mostrar();
}

void sincronizar_autoinicio(const Aplicacion& a, bool iniciar_con_sesion) {
  if (a.autoinicio.activo) sincronizar_autoinicio(a.autoinicio, iniciar_con_sesion);
}

void terminar_proceso(int estado) {
  std::fflush(nullptr);
  std::_Exit(estado);
}

}  // namespace vurmo
