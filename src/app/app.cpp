/*
 * Keeps the live settings behind one mutex, and every read, change and save check takes that lock.
 * Each of them first calls releer_si_hace_falta, which swaps in the saved file's settings once a
 * file that failed at start-up can be read. Hardware detection runs once through the shared cell
 * on the blocking pool.
 */
#include "app/app.h"

#include "base/tareas.h"

#include <utility>

namespace vurmo {

App::App(Ajustes ajustes) : ajustes_(std::move(ajustes)) {}

App::App(Resultado<Ajustes> del_archivo)
    : ajustes_(del_archivo ? *del_archivo : ajustes_por_defecto()), releer_(!del_archivo.ok()) {}

void App::releer_si_hace_falta() const {
  if (!releer_) return;
  auto leidos = leer_ajustes_guardados();
  // A failed reread leaves releer_ set, so the next locked call tries the file again.
  if (!leidos) return;
  ajustes_ = std::move(leidos).valor();
  releer_ = false;
}

Ajustes App::leer_ajustes() const {
  std::lock_guard lk(candado_ajustes_);
  releer_si_hace_falta();
  return clonar_ajustes(ajustes_);
}

Resultado<Ajustes> App::cambiar_ajustes(const std::function<void(Ajustes&)>& cambio) {
  std::lock_guard lk(candado_ajustes_);
  releer_si_hace_falta();
  cambio(ajustes_);
  VURMO_EXIGIR(guardar(ajustes_));
  return clonar_ajustes(ajustes_);
}

Resultado<void> App::probar_guardado() const {
  std::lock_guard lk(candado_ajustes_);
  releer_si_hace_falta();
  return vurmo::probar_guardado();
}

InfoHardware App::obtener_hardware() {
  return hardware.obtener([] { return en_bloqueante([] { return detectar_hardware(); }).get(); });
}

std::string_view version_app() { return VURMO_VERSION; }

}  // namespace vurmo
