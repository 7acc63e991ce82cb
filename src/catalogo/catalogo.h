// The community's signed catalogue, as read from "catalogo.json".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

// Option file path → option key → value.
using MapaAjustes = std::map<std::string, std::map<std::string, std::string>>;

// The reader requires both keys, so neither string is empty by default after a successful parse.
struct Loader {
  std::string tipo;
  std::string version;
  bool operator==(const Loader&) const = default;
};

struct ServidorMc {
  std::string nombre;
  std::string ip;
  bool operator==(const ServidorMc&) const = default;
};

struct PerfilCatalogo {
  std::string id;
  std::string nombre;
  std::string descripcion;
  std::string pack;
  std::string minecraft;
  Loader loader;
  // This value is kept only when the profile's JSON omits ramMinimaMB.
  std::uint64_t ramMinimaMB = 4096;
  std::string javaArgs;
  // Empty only when the reader accepts it for a key that must be present.
  std::optional<ServidorMc> servidor;
  bool operator==(const PerfilCatalogo&) const = default;
};

struct VarianteCatalogo {
  std::string id;
  std::string nombre;
  std::string descripcion;
  std::string pack;
  std::string minecraft;
  Loader loader;
  // The reader requires ramMB, so this 0 is only the value before a parse.
  std::uint64_t ramMB = 0;
  MapaAjustes ajustes;
  MapaAjustes ajustesNivelBajo;
  MapaAjustes ajustesExtra;
  MapaAjustes ajustesAntes;
  MapaAjustes ajustesMods;
  bool operator==(const VarianteCatalogo&) const = default;
};

struct ServidorCatalogo {
  std::string id;
  std::string nombre;
  std::string direccion;
  std::string descripcion;
  std::vector<std::string> perfiles;
  // Required as a key by the reader, yet held as an optional.
  std::optional<std::string> carpeta;
  std::vector<VarianteCatalogo> variantes;
  bool operator==(const ServidorCatalogo&) const = default;
};

struct Catalogo {
  // Starts at 0 and is overwritten because the reader requires formato.
  std::uint32_t formato = 0;
  std::string nombre;
  std::optional<std::string> anuncio;
  std::vector<PerfilCatalogo> perfiles;
  std::vector<ServidorCatalogo> servidores;
  // The defaulted comparison checks every member in order, including the nested profiles, servers
  // and variants.
  bool operator==(const Catalogo&) const = default;
};

// Reads the verified bytes of catalogo.json. Fails with Formato holding the
// reader's text, "… at line L column C".
Resultado<Catalogo> leer_catalogo(std::string_view json);

}  // namespace vurmo
