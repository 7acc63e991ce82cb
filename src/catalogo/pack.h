// Pack resolution: one catalogue profile's signed pack, its index and its
// metafiles become the pack plan, the sorted list of files the profile's
// game folder should hold.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.h"
#include "base/tareas.h"
#include "base/url.h"
#include "catalogo/catalogo.h"
#include "catalogo/documentos_pack.h"
#include "catalogo/remoto.h"

namespace vurmo {

// The descriptor of a file the user may leave out.
struct OpcionArchivo {
  std::string clave;        // the index entry's `file`, as written: key of the user's choice
  std::string nombre;       // the metafile's `name`
  std::string descripcion;  // the option's `description`, or empty
  std::string categoria;    // `clave` up to its first "/" (all of it without one; empty for "/…")
  bool porDefecto = false;  // installed when the user made no choice
  bool operator==(const OpcionArchivo&) const = default;
};

// One file of the plan.
struct ArchivoRemoto {
  std::string ruta;                     // relative to the game folder, "/"-separated; not yet checked
  Url url;                              // where the final file is downloaded from
  std::string formato;                  // digest algorithm name of `hash`; not yet checked
  std::string hash;                     // expected digest of the final file, lowercased
  std::optional<OpcionArchivo> opcion;  // only for optional files
  bool preservar = false;               // the index entry's `preserve`
  bool operator==(const ArchivoRemoto&) const = default;
};

// The pack plan: the files sorted by `ruta` as byte strings, and the pack's
// version text.
struct PlanPack {
  std::vector<ArchivoRemoto> archivos;
  std::optional<std::string> version;
};

// At most this many index entries are resolved at once.
inline constexpr std::size_t kEntradasSimultaneas = 8;

// Resolves the profile's pack on the server of `conexion`: the pack address
// (the profile's `pack` on the server's origin), the pack and its signature,
// the version check, the index (on the server's origin, digest from the
// pack), then every entry (at most kEntradasSimultaneas at once). The first
// failure ends the whole call and is returned unchanged; nothing is written.
Resultado<PlanPack> obtener_pack(const Conexion& conexion, const PerfilCatalogo& perfil);

// The pack's "minecraft" entry must equal the profile's `minecraft`, then
// the entry named by the loader's `tipo` its `version`, byte for byte;
// otherwise Formato "<pack name>: las versiones del pack no coinciden con el
// catálogo".
Resultado<void> comprobar_versiones(const Pack& pack, const PerfilCatalogo& perfil);

// One index entry with its digest algorithm fixed: the entry's own
// `hash-format`, else the index's.
struct TrabajoEntrada {
  EntradaIndex entrada;
  std::string formato;
};

// The entries of the index in file order, each with its algorithm fixed.
std::vector<TrabajoEntrada> preparar_entradas(const Index& index);

// One entry: its address must be on the server's origin (resolved against
// the index's address). A direct entry becomes its record without any
// download. A metafile entry downloads the metafile (cancelled through
// `cancelar`), checks its digest (Hash with the entry's `file` on mismatch),
// reads it, and becomes "skip" (nullopt) when its `side` is exactly
// "server"; otherwise its download address must pass descarga_permitida.
Resultado<std::optional<ArchivoRemoto>> resolver_entrada(const Conexion& conexion, const Url& index_url,
                                                         const TrabajoEntrada& trabajo,
                                                         const Cancelacion* cancelar = nullptr);

// The record of a metafile entry once its metafile is read: "skip" for a
// server-side file (its address never examined), else the file placed in
// the metafile's folder with its download address checked.
Resultado<std::optional<ArchivoRemoto>> archivo_de_metaarchivo(const TrabajoEntrada& trabajo,
                                                               const MetaArchivo& meta);

// Runs resolver_entrada over the work list, at most kEntradasSimultaneas at
// once, starting the next entry only when one has finished. Results come in
// the order they finished. The first failure to finish is returned: the
// resolutions in flight are cancelled and no further entry is started.
Resultado<std::vector<std::optional<ArchivoRemoto>>> resolver_entradas(
    const Conexion& conexion, const Url& index_url, const std::vector<TrabajoEntrada>& trabajos);

// Stable sort by `ruta` compared as byte strings.
void ordenar_plan(std::vector<ArchivoRemoto>& archivos);

// {"ruta", "url" (serialized), "formato", "hash", "opcion" (null or
// {"clave", "nombre", "descripcion", "categoria", "porDefecto"}), "preservar"}.
nlohmann::ordered_json a_json(const ArchivoRemoto& archivo);

}  // namespace vurmo
