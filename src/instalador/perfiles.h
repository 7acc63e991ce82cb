// Profile records: the one uniform record that the installer, the profile
// view, the option presets and the launcher entry work on, whether the
// catalogue offers a plain profile or a server with several variants.
#pragma once

#include <optional>
#include <string>

#include "catalogo/catalogo.h"

namespace vurmo {

// A server record's choice among its variants.
struct ServidorVariantes {
  ServidorCatalogo servidor;             // the whole catalogue server, variants included
  VarianteCatalogo elegida;              // the chosen variant, its option maps included
  std::optional<std::string> instalada;  // the variant installed in the game folder, if it can be told
  bool operator==(const ServidorVariantes&) const = default;
};

// One installable thing. For a plain profile `perfil` is a copy of the
// catalogue entry; for a server record it is built from the server and its
// chosen variant (and then always carries a `servidor`).
struct PerfilLocal {
  PerfilCatalogo perfil;
  std::optional<ServidorVariantes> servidor_variantes;  // only for a server record
  bool operator==(const PerfilLocal&) const = default;
};

}  // namespace vurmo
