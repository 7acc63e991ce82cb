/*
 * Provides the switches that let each command use a test context or the real behaviour (catalogue
 * fetch, process root, program start), and binds each page command name to its handler. Each
 * switch uses the test's value only when a PruebaComandos is passed. Registration copies that
 * context once into a shared pointer, which every handler that needs it captures along with the
 * shared application handle.
 */
#include "app/comandos/comandos_programa.h"

#include "app/comandos/cargar.h"
#include "app/comandos/comandos_directos.h"
#include "app/comandos/comandos_perfil.h"
#include "base/procesos.h"

namespace vurmo {

Resultado<CatalogoObtenido> obtener_catalogo_de(const std::vector<std::string>& servidores,
                                                const PruebaComandos* prueba, std::vector<Fallo>* fallos) {
  return prueba ? obtener_catalogo(servidores, prueba->sincronizacion.catalogo, fallos)
                : obtener_catalogo(servidores, fallos);
}

std::filesystem::path raiz_procesos(const PruebaComandos* prueba) {
  // Without a test, the game and launcher checks read the system's own "/proc".
  return prueba ? prueba->sincronizacion.raiz_procesos : std::filesystem::path("/");
}

Resultado<void> iniciar_con(const PruebaComandos* prueba, std::string_view programa,
                            const std::vector<std::string>& argumentos) {
  // A test context whose runner is empty still starts the real program.
  if (prueba && prueba->iniciar) return prueba->iniciar(programa, argumentos);
  return iniciar_programa(programa, argumentos);
}

void registrar_comandos_programa(ComandosRegistrados& comandos, std::shared_ptr<const Aplicacion> a,
                                 const PruebaComandos* prueba) {
  // Tasks may outlive the caller's record, so they share a copy of it.
  std::shared_ptr<const PruebaComandos> p;
  // With no test, p stays null, so every p.get() below passes nullptr and the handlers take the
  // real path.
  if (prueba) p = std::make_shared<const PruebaComandos>(*prueba);
  comandos.registrar("cargar", [a, p](const Argumentos&) { return cargar(a->app, p.get()); });
  comandos.registrar("revisar", [a, p](const Argumentos& x) { return revisar(a->app, x, p.get()); });
  comandos.registrar("elegir_variante", [a, p](const Argumentos& x) { return elegir_variante(a->app, x, p.get()); });
  comandos.registrar("cambiar_entrada_directa",
                     [a, p](const Argumentos& x) { return cambiar_entrada_directa(a->app, x, p.get()); });
  comandos.registrar("sincronizar", [a, p](const Argumentos& x) { return sincronizar(*a, x, p.get()); });
  comandos.registrar("deshacer", [a, p](const Argumentos& x) { return deshacer(a->app, x, p.get()); });
  comandos.registrar("abrir_carpeta", [a, p](const Argumentos& x) { return abrir_carpeta(a->app, x, p.get()); });
  comandos.registrar("jugar", [a, p](const Argumentos& x) { return jugar(a->app, x, p.get()); });
  // guardar_ajustes and salir take no test context, so they always act on the real settings and
  // shell.
  comandos.registrar("guardar_ajustes", [a](const Argumentos& x) { return guardar_ajustes(*a, x); });
  comandos.registrar("salir", [a](const Argumentos&) { return salir(*a); });
}

}  // namespace vurmo
