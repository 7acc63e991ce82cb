/*
 * Writes fake shell-script programs and polls whether a process has ended, counting an unreaped
 * zombie as ended.
 */
#include "soporte/programa_falso.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

void escribir_programa(const std::filesystem::path& carpeta, std::string_view nombre, std::string_view cuerpo) {
  const std::filesystem::path p = carpeta / nombre;
  escribir_archivo(p, "#!/bin/sh\n" + std::string(cuerpo) + "\n");
  // The owner gets read, write and execute, the group read and execute, and others nothing.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec);
}

namespace {

bool terminado_ahora(long pid) {
  // A nonzero result from signal 0 is taken as the process being gone.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  // An orphan that was killed may stay a zombie when nothing reaps it.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string estado((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (estado.empty()) return true;
  // The state letter comes one space after the last ')', because the name in parentheses may
  // itself hold ')' or spaces; e.g. "42 (sh) Z ..." gives 'Z'.
  const std::size_t cierre = estado.rfind(')');
  return cierre != std::string::npos && cierre + 2 < estado.size() && estado[cierre + 2] == 'Z';
}

}  // namespace

bool proceso_terminado(long pid) {
  // 500 tries 10 ms apart, so about five seconds at most before giving up.
  for (int i = 0; i < 500; ++i) {
    if (terminado_ahora(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vurmo::prueba
