// Running outside programs: an argument vector (never a shell), the
// program's standard output captured, and a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

struct OpcionesPrograma {
  // After this long the program and its process group are killed and the
  // call fails as if the program had not started.
  std::chrono::milliseconds limite{10'000};
  // Folders searched for a name without "/", written like PATH. None: the
  // process's PATH (or the system's default search path when it is unset).
  std::optional<std::string> ruta_busqueda;
  // When false the program's output goes to /dev/null (for programs that may
  // leave helpers running, such as a browser started by an opener).
  bool capturar_salida = true;
};

struct SalidaPrograma {
  // Exit status; none when the program was ended by a signal.
  std::optional<int> codigo;
  // Everything written to standard output (empty when not captured).
  std::string salida;

  bool exito() const { return codigo == 0; }
};

// Finds a program the way execvp does: a name holding "/" is used as it is;
// otherwise the first executable regular file of that name in the search
// path. Fails with Archivos (ENOENT, or EACCES when only non-executable
// matches exist).
Resultado<std::filesystem::path> buscar_programa(std::string_view nombre,
                                                 const std::optional<std::string>& ruta_busqueda = std::nullopt);

// Starts `programa` with `argumentos` (argv[0] is the name as given) in a
// process group of its own, standard input and error on /dev/null, waits for
// it to end and returns its status and output. A program that exits while
// helpers it started keep its output open is not waited for beyond its own
// end. Fails with Archivos when the program cannot be found or started, and
// with Mensaje when it runs past the time limit (it is then killed).
Resultado<SalidaPrograma> ejecutar_programa(std::string_view programa, const std::vector<std::string>& argumentos,
                                            const OpcionesPrograma& opciones = {});

// Starts `programa` with `argumentos` (argv[0] is the name as given, found as
// buscar_programa finds it) and returns as soon as the system runs it. It
// keeps this process's environment, working folder, standard streams and
// process group; nothing waits for it and its exit status is never read (it
// is reaped in the background when it ends). Fails with Archivos when the
// program cannot be found or started.
Resultado<void> iniciar_programa(std::string_view programa, const std::vector<std::string>& argumentos,
                                 const std::optional<std::string>& ruta_busqueda = std::nullopt);

}  // namespace vurmo
