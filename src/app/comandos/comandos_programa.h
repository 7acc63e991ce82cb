// The page commands that work on profiles, game folders, the launcher and the
// settings: cargar, revisar, elegir_variante, cambiar_entrada_directa,
// sincronizar, deshacer, abrir_carpeta, jugar, guardar_ajustes and salir,
// joined to the command table.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/aplicacion.h"
#include "app/comandos.h"
#include "base/resultado.h"
#include "catalogo/remoto.h"
#include "instalador/sincronizar.h"

namespace vurmo {

// Starts an outside program with an argument vector and does not wait for it.
using IniciarPrograma =
    std::function<Resultado<void>(std::string_view programa, const std::vector<std::string>& argumentos)>;

// Test-only context of these commands; the program never builds one and uses
// its built-in values.
struct PruebaComandos {
  // The catalogue key and HTTP options, the Fabric base address and the
  // folder whose "proc" the game and launcher checks read.
  PruebaSincronizacion sincronizacion;
  // Starts the outside programs in place of iniciar_programa; empty: the real one.
  IniciarPrograma iniciar;
};

// The catalogue fetch with the test's key and HTTP options, or the real one;
// `fallos` as in `obtener_catalogo`.
Resultado<CatalogoObtenido> obtener_catalogo_de(const std::vector<std::string>& servidores,
                                                const PruebaComandos* prueba, std::vector<Fallo>* fallos = nullptr);
// The folder holding "proc": the test's, else "/".
std::filesystem::path raiz_procesos(const PruebaComandos* prueba);
// iniciar_programa on the process's search path, or the test's runner.
Resultado<void> iniciar_con(const PruebaComandos* prueba, std::string_view programa,
                            const std::vector<std::string>& argumentos);

// Registers the ten commands over the handle `a` (which they share); the
// inline ones run on the event loop, the others as tasks. `prueba` is for
// tests only (a copy is kept); the program passes none.
void registrar_comandos_programa(ComandosRegistrados& comandos, std::shared_ptr<const Aplicacion> a,
                                 const PruebaComandos* prueba = nullptr);

}  // namespace vurmo
