#include "app/app.h"

#include "base/tareas.h"

#include <utility>

namespace vurmo {

App::App(Ajustes ajustes) : ajustes_(std::move(ajustes)) {}

Ajustes App::leer_ajustes() const {
  std::lock_guard lk(candado_ajustes_);
  return clonar_ajustes(ajustes_);
}

Resultado<Ajustes> App::cambiar_ajustes(const std::function<void(Ajustes&)>& cambio) {
  std::lock_guard lk(candado_ajustes_);
  cambio(ajustes_);
  VURMO_EXIGIR(guardar(ajustes_));
  return clonar_ajustes(ajustes_);
}

InfoHardware App::obtener_hardware() {
  return hardware.obtener([] { return en_bloqueante([] { return detectar_hardware(); }).get(); });
}

std::string_view version_app() { return VURMO_VERSION; }

}  // namespace vurmo
