/*
 * Builds the help and version texts and scans the command line for the first --help or --version,
 * skipping argumentos[0], the program's path.
 */
#include "app/argumentos.h"

#include "app/app.h"

namespace vurmo {

std::string texto_uso() {
  return "Uso: vurmosync [--oculto]\n"
         "     vurmosync --help | --version\n"
         "\n"
         "VurmoSync: instalador y actualizador de mods del Servidor Vurmo.\n"
         "\n"
         "  --oculto    inicia con la ventana oculta (así arranca al iniciar sesión)\n"
         "  --help      muestra esta ayuda y termina\n"
         "  --version   muestra la versión y termina\n";
}

std::string texto_version() { return "VurmoSync " + std::string(version_app()) + "\n"; }

std::optional<int> atender_argumentos(std::span<const std::string> argumentos, std::ostream& salida) {
  for (std::size_t i = 1; i < argumentos.size(); ++i) {
    const std::string& a = argumentos[i];
    if (a != "--help" && a != "--version") continue;
    salida << (a == "--help" ? texto_uso() : texto_version());
    salida.flush();
    // The stream's state after the flush decides the status: 0 when everything was written, 1 when
    // a write failed.
    return salida ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace vurmo
