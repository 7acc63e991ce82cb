#include "app/aplicacion.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vurmo {

void lanzar_tarea(std::function<void()> f) {
  try {
    std::thread(std::move(f)).detach();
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
