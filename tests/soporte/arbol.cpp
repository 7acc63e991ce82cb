/*
 * Test helpers that treat a folder as a value. They read every regular file into a map from
 * relative path to bytes, drop the members of the state file that name the operation so that two
 * trees can be compared, and copy a tree to a new place.
 */
#include "soporte/arbol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

namespace fs = std::filesystem;

std::map<std::string, std::string> leer_arbol(const fs::path& raiz, const std::vector<std::string>& excluir) {
  std::map<std::string, std::string> arbol;
  std::error_code ec;
  // A missing root gives an empty map. Other errors reach the iterator below, which is built
  // without an error code and so throws.
  if (!fs::exists(raiz, ec)) return arbol;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    // The key uses "/" separators, so it can be compared directly with `excluir` entries such as
    // "a/b".
    const std::string rel = it->path().lexically_relative(raiz).generic_string();
    if (std::find(excluir.begin(), excluir.end(), rel) != excluir.end()) {
      // The listed folder is not entered, so nothing below it is read. A listed file is just
      // skipped.
      it.disable_recursion_pending();
      continue;
    }
    // A link is never followed: one that leads nowhere, or into a loop, is
    // no file of the tree.
    if (!it->is_symlink() && it->is_regular_file()) arbol[rel] = leer_archivo(it->path());
  }
  return arbol;
}

std::map<std::string, std::string> sin_operacion(std::map<std::string, std::string> arbol) {
  const auto estado = arbol.find(".vurmosync/estado.json");
  if (estado == arbol.end()) return arbol;
  // Parsing without exceptions gives a discarded value on bad JSON. That value is no object, so
  // the map comes back unchanged.
  auto j = nlohmann::ordered_json::parse(estado->second, nullptr, false);
  if (!j.is_object()) return arbol;
  j.erase("operacion");
  j.erase("deshechos");
  // The whole file is written out again at indent 2, so both trees being compared must pass
  // through here. ordered_json keeps the other members in the file's order.
  estado->second = j.dump(2);
  return arbol;
}

void copiar_arbol(const fs::path& origen, const fs::path& destino) {
  std::error_code ec;
  fs::create_directories(destino.parent_path(), ec);
  // Links are copied as links, not followed.
  fs::copy(origen, destino, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  ASSERT_FALSE(ec) << "no se puede copiar " << origen << ": " << ec.message();
}

}  // namespace vurmo::prueba
