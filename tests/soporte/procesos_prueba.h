// A process list of a test's own: the folder "proc" below a root that the
// game and launcher checks read instead of "/", so that tests running in
// parallel never see each other's (or the machine's) processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

class ProcesosPrueba {
 public:
  // Starts with an empty list.
  ProcesosPrueba();

  // The root to pass in place of "/".
  const std::filesystem::path& raiz() const { return carpeta_.ruta(); }

  // Lists a process with its reported name and its command line.
  void proceso(int pid, const std::string& comm, const std::vector<std::string>& argumentos);
  // Empties the list.
  void vaciar();

 private:
  CarpetaTemporal carpeta_;
};

}  // namespace vurmo::prueba
