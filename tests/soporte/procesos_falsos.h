// A stand-in for the process file system below a folder of the test's own,
// for the checks that look for a running game or launcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vurmo::prueba {

// Writes "<raiz>/proc/<pid>/comm" (the name and a newline) and "cmdline"
// (each argument followed by NUL).
void poner_proceso(const std::filesystem::path& raiz, int pid, const std::string& comm,
                   const std::vector<std::string>& argumentos);

// Leaves "<raiz>/proc" empty: no process runs.
void quitar_procesos(const std::filesystem::path& raiz);

}  // namespace vurmo::prueba
