// Stand-in for the pack plan records until pack resolution is in the tree.
#pragma once

#include <optional>
#include <string>

#include "base/url.h"

namespace vurmo {

struct OpcionArchivo {
  std::string clave;
  std::string nombre;
  std::string descripcion;
  std::string categoria;
  bool porDefecto = false;
  bool operator==(const OpcionArchivo&) const = default;
};

struct ArchivoRemoto {
  std::string ruta;
  Url url;
  std::string formato;
  std::string hash;
  std::optional<OpcionArchivo> opcion;
  bool preservar = false;
  bool operator==(const ArchivoRemoto&) const = default;
};

}  // namespace vurmo
