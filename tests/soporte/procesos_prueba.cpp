#include "soporte/procesos_prueba.h"

namespace vurmo::prueba {

ProcesosPrueba::ProcesosPrueba() { std::filesystem::create_directories(carpeta_ / "proc"); }

void ProcesosPrueba::proceso(int pid, const std::string& comm, const std::vector<std::string>& argumentos) {
  std::string cmdline;
  for (const auto& a : argumentos) cmdline += a + '\0';
  const std::filesystem::path carpeta = carpeta_ / "proc" / std::to_string(pid);
  escribir_archivo(carpeta / "comm", comm + "\n");
  escribir_archivo(carpeta / "cmdline", cmdline);
}

void ProcesosPrueba::vaciar() {
  std::filesystem::remove_all(carpeta_ / "proc");
  std::filesystem::create_directories(carpeta_ / "proc");
}

}  // namespace vurmo::prueba
