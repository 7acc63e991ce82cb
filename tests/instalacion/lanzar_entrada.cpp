// Starts a desktop entry as systemd's autostart generator has GNOME's and
// Plasma's login start it: the generator reads the entry, systemd's own
// parser reads the unit, and the argv of its ExecStart is started and waited
// for. Exit status 0 when it started; else why not on standard error.
//   lanzar_entrada ENTRY.desktop
#include <fstream>
#include <iostream>
#include <iterator>

#include "soporte/lanzamiento_escritorio.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: lanzar_entrada ENTRADA.desktop\n";
    return 2;
  }
  std::ifstream archivo(argv[1]);
  if (!archivo) {
    std::cerr << "no se puede leer " << argv[1] << "\n";
    return 2;
  }
  const std::string texto{std::istreambuf_iterator<char>(archivo), {}};
  const auto arranque = vurmo::prueba::arranques_systemd({{"entrada", texto}}).at("entrada");
  if (!arranque.fallo.empty()) {
    std::cerr << arranque.fallo;
    return 1;
  }
  if (const std::string fallo = vurmo::prueba::lanzar_argv(arranque.argv); !fallo.empty()) {
    std::cerr << fallo << "\n";
    return 1;
  }
  return 0;
}
