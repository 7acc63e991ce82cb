// Whole folder trees as values, for comparing a folder before and after.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vurmo::prueba {

// Every regular file below `raiz` with its bytes, keyed by its relative
// path with "/" separators. Folders listed in `excluir` (relative paths) are
// skipped with everything in them. A missing `raiz` gives an empty map.
std::map<std::string, std::string> leer_arbol(const std::filesystem::path& raiz,
                                              const std::vector<std::string>& excluir = {});

// `arbol`, a game folder as leer_arbol gives it, with the members
// "operacion" and "deshechos" left out of its state file
// ".vurmosync/estado.json": what the update or undo that wrote it records
// of itself (its identifier; the packs an undo went back from), which
// differs between two operations that leave the same files. A state file
// that is no JSON object stays as it is.
std::map<std::string, std::string> sin_operacion(std::map<std::string, std::string> arbol);

// Copies the tree at `origen` to `destino` (which must not exist yet; its
// parents are made), links as links.
void copiar_arbol(const std::filesystem::path& origen, const std::filesystem::path& destino);

}  // namespace vurmo::prueba
