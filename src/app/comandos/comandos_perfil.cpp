#include "app/comandos/comandos_perfil.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/tareas.h"
#include "instalador/aplicar.h"
#include "instalador/carpetas.h"
#include "instalador/estado.h"
#include "instalador/launcher.h"
#include "instalador/perfiles.h"
#include "instalador/sincronizar.h"
#include "instalador/vista.h"

namespace vurmo {

namespace {

SeleccionOpcional seleccion_de(const Argumentos& argumentos) {
  const MapaSeleccion& s = argumentos.seleccion("seleccion");
  return SeleccionOpcional(s.begin(), s.end());
}

// The undo on the blocking pool. Work that ends abnormally there still ends
// the command with a failure: the page must not believe in an undo that did
// not happen.
Resultado<void> deshacer_en_bloqueante(const std::filesystem::path& juego, const AntesDeDeshacer& antes) {
  static std::atomic<std::uint64_t> siguiente{1};
  const std::string tarea = std::to_string(siguiente.fetch_add(1));
  auto futuro = en_bloqueante([juego, &antes] { return deshacer_ultimo(juego, antes); });
  try {
    return futuro.get();
  } catch (const std::exception& e) {
    return Fallo::mensaje("task " + tarea + " panicked with message \"" + e.what() + "\"");
  } catch (...) {
    return Fallo::mensaje("task " + tarea + " panicked");
  }
}

// A stored change of the profile's settings, then its view with the copy
// taken after the change. A failed save ends the command before the refresh.
Resultado<nlohmann::ordered_json> guardar_y_refrescar(App& app, std::string_view perfil, const PruebaComandos* prueba,
                                                      const std::function<void(Ajustes&)>& cambio) {
  VURMO_PROBAR(const Ajustes copia, app.cambiar_ajustes(cambio));
  return refrescar_perfil(app, copia, perfil, prueba);
}

}  // namespace

Resultado<nlohmann::ordered_json> refrescar_perfil(App& app, const Ajustes& ajustes, std::string_view perfil,
                                                   const PruebaComandos* prueba) {
  const InfoHardware hardware = app.obtener_hardware();
  VURMO_PROBAR(const PerfilCargado cargado, prueba ? cargar_perfil(ajustes, hardware, perfil,
                                                                   prueba->sincronizacion.catalogo)
                                                   : cargar_perfil(ajustes, hardware, perfil));
  std::optional<std::filesystem::path> minecraft;
  if (auto encontrada = carpeta_minecraft(ajustes.dirMinecraft); encontrada.ok())
    minecraft = std::move(*encontrada);
  VURMO_PROBAR(const VistaPerfil vista, vista_perfil(cargado.perfil, cargado.archivos, cargado.version, ajustes,
                                                     minecraft, hardware));
  return vista_perfil_json(vista);
}

Resultado<nlohmann::ordered_json> revisar(App& app, const Argumentos& argumentos, const PruebaComandos* prueba) {
  const std::string& perfil = argumentos.texto("perfil");
  Ajustes copia = app.leer_ajustes();
  copia.selecciones[perfil] = seleccion_de(argumentos);
  return refrescar_perfil(app, copia, perfil, prueba);
}

Resultado<nlohmann::ordered_json> elegir_variante(App& app, const Argumentos& argumentos,
                                                  const PruebaComandos* prueba) {
  const std::string& perfil = argumentos.texto("perfil");
  return guardar_y_refrescar(app, perfil, prueba, [&](Ajustes& a) { a.variantes[perfil] = argumentos.texto("variante"); });
}

Resultado<nlohmann::ordered_json> cambiar_entrada_directa(App& app, const Argumentos& argumentos,
                                                          const PruebaComandos* prueba) {
  const std::string& perfil = argumentos.texto("perfil");
  return guardar_y_refrescar(app, perfil, prueba,
                             [&](Ajustes& a) { a.entrarDirecto[perfil] = argumentos.booleano("activo"); });
}

Resultado<nlohmann::ordered_json> sincronizar(const Aplicacion& a, const Argumentos& argumentos,
                                              const PruebaComandos* prueba) {
  const std::string& perfil = argumentos.texto("perfil");
  const SeleccionOpcional seleccion = seleccion_de(argumentos);
  // Held until this returns, whichever way: the page only hears back once
  // the next sync or undo may start.
  CandadoFifo::Guardia guardia = a.app.sincronizacion.tomar();

  VURMO_PROBAR(const Ajustes copia, a.app.cambiar_ajustes([&](Ajustes& x) { x.selecciones[perfil] = seleccion; }));
  const InfoHardware hardware = a.app.obtener_hardware();
  const AlProgresar progreso = [&a, &perfil](Progreso p) {
    if (a.emitir) a.emitir("progreso", progreso_json(perfil, p));
  };
  VURMO_PROBAR(const ResultadoSincronizacion r,
               sincronizar_perfil(copia, hardware, perfil, seleccion, false, progreso,
                                  prueba ? &prueba->sincronizacion : nullptr));
  {
    std::lock_guard lk(a.app.avisados.candado);
    a.app.avisados.ids.erase(perfil);
  }
  guardia.soltar();
  return vista_perfil_json(r.vista);
}

Resultado<nlohmann::ordered_json> deshacer(App& app, const Argumentos& argumentos, const PruebaComandos* prueba) {
  const std::string& perfil = argumentos.texto("perfil");
  CandadoFifo::Guardia guardia = app.sincronizacion.tomar();

  const Ajustes ajustes = app.leer_ajustes();
  VURMO_PROBAR(const std::filesystem::path minecraft, carpeta_minecraft(ajustes.dirMinecraft));
  // The id comes from the page; one that is no plain folder name would lead
  // the undo out of the profiles' folder.
  VURMO_PROBAR(const std::filesystem::path juego, carpeta_juego(minecraft, perfil));
  // An undo never touches the launcher's files, so only the game matters.
  if (juego_en_marcha(juego, raiz_procesos(prueba))) return Fallo::juego_abierto();
  // The variant of the files that come back is saved once they are back:
  // the undo looks first that the settings can take it, and is refused,
  // changing nothing, when they cannot.
  const AntesDeDeshacer antes = [&app](const Estado& restaurado) -> Resultado<void> {
    if (!restaurado.variante) return {};
    return app.probar_guardado();
  };
  VURMO_EXIGIR(deshacer_en_bloqueante(juego, antes));

  const Estado restaurado = leer_estado(juego);
  if (restaurado.variante) {
    auto guardado = app.cambiar_ajustes([&](Ajustes& a) { a.variantes[perfil] = *restaurado.variante; });
    if (!guardado) {
      // The files are back all the same: a failure would have the player
      // undo again, one version further. The answer says what was done,
      // and what was not.
      guardia.soltar();
      return nlohmann::ordered_json("Volviste a la versión anterior, pero no se pudo guardar su variante (" +
                                    guardado.fallo().texto() + ").");
    }
  }
  guardia.soltar();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vurmo
