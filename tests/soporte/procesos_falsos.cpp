/*
 * Builds and clears a fake process tree under a chosen root, with one folder per pid holding comm
 * and cmdline files.
 */
#include "soporte/procesos_falsos.h"

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

void poner_proceso(const std::filesystem::path& raiz, int pid, const std::string& comm,
                   const std::vector<std::string>& argumentos) {
  std::string cmdline;
  // Example: {"java","-jar"} gives "java\0-jar\0", with a NUL after every argument, the last
  // included.
  for (const auto& a : argumentos) cmdline += a + '\0';
  const auto dir = raiz / "proc" / std::to_string(pid);
  escribir_archivo(dir / "comm", comm + "\n");
  escribir_archivo(dir / "cmdline", cmdline);
}

void quitar_procesos(const std::filesystem::path& raiz) {
  std::filesystem::remove_all(raiz / "proc");
  // Recreated after removal, so "proc" exists and is empty.
  std::filesystem::create_directories(raiz / "proc");
}

}  // namespace vurmo::prueba
