// Fake outside programs for tests: small shell scripts in a folder that the
// code under test searches instead of PATH.
#pragma once

#include <filesystem>
#include <string_view>

namespace vurmo::prueba {

// Writes an executable "#!/bin/sh" script named `nombre` in `carpeta` with
// the given body (aborts the test on failure).
void escribir_programa(const std::filesystem::path& carpeta, std::string_view nombre, std::string_view cuerpo);

// True once the process has ended (gone, or a zombie nobody reaped yet);
// waits up to a few seconds for a signal to take effect.
bool proceso_terminado(long pid);

}  // namespace vurmo::prueba
