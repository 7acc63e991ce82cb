// The command line the program answers by itself: "--help" and "--version".
// They are handled before anything else starts (no window, no single-instance
// claim, no login entry, no network), so they work without a display and
// never reach a running instance. Nothing here knows GTK.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace vurmo {

// What "--help" prints: the arguments the program takes.
std::string texto_uso();

// What "--version" prints: "VurmoSync <version>".
std::string texto_version();

// Answers "--help" or "--version" when one of the arguments after the
// program's path is exactly that (the first of the two that appears wins):
// writes the usage or the version to `salida` and gives the exit status, 0,
// or 1 when it could not be written. Any other command line gives none and
// writes nothing; the program then starts as usual.
std::optional<int> atender_argumentos(std::span<const std::string> argumentos, std::ostream& salida);

}  // namespace vurmo
