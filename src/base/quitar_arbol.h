// Removal of a whole entry of the program's own folders that never reaches
// past a symbolic link.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// Removes the entry at `ruta` with everything in it, never following a
// symbolic link: a link, wherever it leads, is removed as a link, and each
// folder is listed and emptied through a descriptor opened without following
// one, so a folder swapped for a link meanwhile is not entered either. The
// folders on the way to `ruta` are taken as they are. A missing entry counts
// as removed. One entry that cannot go keeps nothing else: every other entry
// is removed all the same, and the first failure is returned as Archivos,
// carrying the path of the entry that failed (below `ruta`, or `ruta`
// itself) as its place (Fallo::lugar). When `ultimo` is a name and `ruta` a folder, the
// entry of that name in it is removed last, and only once everything else in
// the folder went: cut short or failing at any point, the folder still holds
// it.
Resultado<void> quitar_arbol(const std::filesystem::path& ruta, std::string_view ultimo = {});

}  // namespace vurmo
