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

// Copies the tree at `origen` to `destino` (which must not exist yet; its
// parents are made), links as links.
void copiar_arbol(const std::filesystem::path& origen, const std::filesystem::path& destino);

}  // namespace vurmo::prueba
