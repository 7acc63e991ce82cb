// Profile records: the one uniform record that the installer, the profile
// view, the option presets and the launcher entry work on, whether the
// catalogue offers a plain profile or a server with several variants.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "catalogo/ajustes.h"
#include "catalogo/catalogo.h"
#include "catalogo/pack.h"
#include "catalogo/remoto.h"
#include "instalador/hardware.h"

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

// The catalogue as records, server records first, then plain profiles.
//
// Every server with at least one variant gives one record, in catalogue
// order. Its id is the server's `carpeta`, else the first of its `perfiles`,
// else its own `id`. Its installed variant is, by the first rule that
// applies: the `variante` of the state file in the record's game folder
// (below `minecraft`, or the fallback base without one); none when that state
// records no file; none when no catalogue profile has the record's id; else
// the first variant whose `pack` is that profile's `pack` (a folder installed
// from the plain profile before the server offered variants), or none. The
// chosen variant is the one named, by the first rule that applies, by the
// settings' `variantes` entry for the record id, else by the installed id,
// else by `recomendada`; when no variant has that id, the first variant.
//
// Then every catalogue profile whose id no server record took is listed as
// it is. Never fails: a missing or damaged state file, or a record id that
// is no valid folder name, counts as a state that records nothing. Reads one
// small state file per server record and writes nothing.
std::vector<PerfilLocal> perfiles_locales(const Catalogo& catalogo, const Ajustes& ajustes,
                                          const std::optional<std::filesystem::path>& minecraft,
                                          std::string_view recomendada);

// `perfil`, a server record, as if `variante` were its chosen variant: the
// catalogue profile built from that variant, the rest as it is. None for a
// record without variants or a variant its server does not offer.
std::optional<PerfilLocal> con_variante(const PerfilLocal& perfil, std::string_view variante);

// One record loaded from the server together with its pack plan.
struct PerfilCargado {
  Conexion conexion;                    // the server that answered
  PerfilLocal perfil;                   // the record asked for
  std::vector<ArchivoRemoto> archivos;  // the pack plan, sorted by `ruta`
  std::optional<std::string> version;   // the pack's version text
};

// Fetches the catalogue from the servers the settings give (see
// lista_servidores and obtener_catalogo), builds the records with the
// settings' Minecraft folder (none when it cannot be found; that is no
// failure) and the hardware's recommended variant, and resolves the pack of
// the record with id `id`. Fails with the catalogue fetch's or the pack
// resolution's Fallo unchanged, or with Mensaje "El perfil <id> ya no está en
// el servidor." when no record has that id. Blocks on the network; writes
// nothing. The overload with `prueba` is for tests only: the catalogue fetch
// (and so the pack resolution) uses its key and HTTP options.
Resultado<PerfilCargado> cargar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                       std::string_view id);
Resultado<PerfilCargado> cargar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                       std::string_view id, const PruebaCatalogo& prueba);

// The server entry the main view lists for a profile that names its game
// server: id, description and (only) profile id from the profile, name and
// address from its `servidor`, no variants, no folder. None without one.
std::optional<ServidorCatalogo> servidor_de_perfil(const PerfilCatalogo& perfil);

// Independent deep copies (every variant with its five option maps).
ServidorCatalogo clonar_servidor(const ServidorCatalogo& servidor);
VarianteCatalogo clonar_variante(const VarianteCatalogo& variante);

}  // namespace vurmo
