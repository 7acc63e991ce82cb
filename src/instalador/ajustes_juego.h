// Game option presets: which option values the program wants in a game
// folder, which ones it takes to have written before, and the new texts of
// the option files that must change.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "catalogo/catalogo.h"
#include "instalador/hardware.h"

namespace vurmo {

struct AjustesEfectivos {
  MapaAjustes deseados;  // the values wanted in the option files now
  MapaAjustes previos;   // the values taken to be the ones written before
  bool operator==(const AjustesEfectivos&) const = default;
};

// Lays `encima` over `base` key by key: values of `encima` replace those of
// `base`; files and keys that `encima` does not name stay as they were.
void fusionar_ajustes(MapaAjustes& base, const MapaAjustes& encima);

// The presets of a profile record with variants: `servidor` with its whole
// variant list, the chosen variant and the id of the installed one (none when
// it cannot be told), the `ajustes` of the state file read from the game
// folder, and the hardware level. `deseados` is the chosen variant's
// `ajustes` < `ajustesExtra` < `ajustesMods` < `ajustesNivelBajo` (the last
// only on low-end hardware). `previos` is the state's map when it has any
// file entry, else the installed variant's `ajustes` (the chosen one's when
// the installed id is none or unknown), its gaps filled from the chosen
// variant's `ajustesAntes`. A profile without variants has no presets: both
// maps empty.
AjustesEfectivos ajustes_efectivos(const ServidorCatalogo& servidor, const VarianteCatalogo& elegida,
                                   const std::optional<std::string>& instalada, const MapaAjustes& ajustes_estado,
                                   NivelHardware nivel);

struct PerfilLocal;
struct Estado;

// The same for a profile record and the state read from its game folder:
// a plain profile (no variants) has no presets, both maps empty; a server
// record gives the presets of its server, chosen and installed variant with
// the state's `ajustes`.
AjustesEfectivos ajustes_efectivos(const PerfilLocal& perfil, const Estado& estado, NivelHardware nivel);

// The state a run of `perfil` records once done, from `nuevo`, the one its
// local scan gives: a server record's with the chosen variant and the
// option values `efectivos` wants; a plain profile's as it is. What a run
// installs is the pack of this state (paquete_de).
Estado estado_de_la_corrida(const PerfilLocal& perfil, Estado nuevo, const AjustesEfectivos& efectivos);

// The number of (file, key) pairs of `deseados` whose value `previos` does
// not hold byte for byte.
std::size_t contar_ajustes_pendientes(const AjustesEfectivos& ajustes);

// ---- Editing option files ----

enum class TipoArchivoAjustes {
  Json,       // a dotted path of member names
  Ini,        // "section.key" (split at the last "."), or a bare key; "=" lines
  Igual,      // "key=value" lines
  DosPuntos,  // "key:value" lines
};

// The kind of an option file from its path text alone (case-sensitive):
// ".json", ".ini", ".properties" or a ".txt" directly or deeper under the
// top-level "shaderpacks/" (Igual), any other ".txt" (DosPuntos); none for
// anything else.
std::optional<TipoArchivoAjustes> tipo_archivo_ajustes(std::string_view ruta);

// The section name of a header line "[name]" (byte-order marks and white
// space around it ignored, the name trimmed); none for any other line.
std::optional<std::string> seccion_ini(std::string_view linea);

struct ParClaveValor {
  std::string clave;
  std::string valor;
  bool operator==(const ParClaveValor&) const = default;
};

// The trimmed key and value around the first "=" of a line; none for a blank
// line, a line starting with "#", ";" or "[", or a line without "=".
std::optional<ParClaveValor> par_clave_valor(std::string_view linea);

// The index of the first line holding the key of `buscado` ("section.key",
// split at the last "."; a bare key matches in any section); none if absent.
std::optional<std::size_t> buscar_clave_ini(const std::vector<std::string>& lineas, std::string_view buscado);

struct EdicionArchivo {
  std::string ruta;   // the path text as the presets give it
  std::string texto;  // the complete new text of the file
  bool operator==(const EdicionArchivo&) const = default;
};

struct ResultadoAjustes {
  std::vector<EdicionArchivo> ediciones;  // by ascending path
  std::vector<std::string> respetados;    // keys the player changed, file then key order
  // Path text → keys that were to be written but were not, because the
  // writer refused the file: a JSON document whose root, or a value on a
  // key's path, is no object. The file holds none of them.
  std::map<std::string, std::vector<std::string>> rechazados{};
  bool operator==(const ResultadoAjustes&) const = default;
};

// Joins a relative path text from the presets to the game folder, or refuses
// it. Every path passes this before any file is touched.
using ResolverRuta =
    std::function<Resultado<std::filesystem::path>(const std::filesystem::path& base, std::string_view ruta)>;

// Option files that the run has just put in place from the pack: path text
// as the presets give it → the copy it replaced (none when no file was
// there before).
using ArchivosRenovados = std::map<std::string, std::optional<std::filesystem::path>>;

// Decides, for every wanted value, whether to write it, leave it (already in
// place), or respect the player's own value, and returns the new text of
// every option file that changes. Only reads; never fails: a refused path, a
// file that cannot be read or parsed, or a path of no kind is skipped. A
// JSON file is read as a whole byte string by the records' strict reader, at
// most 128 levels deep: a deeper one, or one with anything after its value
// (a NUL byte included), does not parse and is never rewritten. A missing
// sectioned file is created (an edit from the empty text).
//
// In a "key=value" or "key:value" file a key written on several lines holds
// the value of its last line, the one the game reads; writing it sets every
// one of its lines, each where it stands. A sectioned file reads and writes
// a key's first line.
//
// A value counts as in place, or as the one written before, when the file
// holds it as the program writes it: for JSON the same JSON value ("0.50"
// is written as 0.5), for a sectioned file the text without blanks around
// it. In a sectioned file a bare key that lands on the line a sectioned key
// of the same file addresses ("k" on the line of "a.k") leaves that line to
// the sectioned key: it is neither written nor reported there.
//
// A file of `renovados` holds the pack's values, which are never taken for
// the player's: the player's own values are read from the replaced copy
// (by the same rules), listed in `respetados` and written into the new
// file; every other wanted value is written where the file lacks it.
ResultadoAjustes aplicar_ajustes_juego(const std::filesystem::path& carpeta_juego, const AjustesEfectivos& ajustes,
                                       const ResolverRuta& resolver_ruta, const ArchivosRenovados& renovados = {});

// ---- Undoing option edits ----

// The values an update wrote into the option file `ruta` when it turned
// `antes` into `despues`: each key of `deseados` (the values wanted in that
// file) that `antes` lacked or held otherwise, and that `despues` holds as
// the program writes it, with its wanted value. Keys the update left to the
// player, and values already in place, are not among them.
std::map<std::string, std::string> valores_escritos(std::string_view ruta, std::string_view antes,
                                                    std::string_view despues,
                                                    const std::map<std::string, std::string>& deseados);

// The text of the option file `ruta` once an update that wrote `escritos`
// (key → value, as the presets give it) into it is undone, given the text
// `antes` the file had before that update and the text `ahora` it has now.
// When `ahora` is exactly what the update made of `antes` (the same writer,
// the same values), the result is `antes`, byte for byte. Otherwise each
// key of `escritos` that `ahora` still holds as the update wrote it gets its
// value of `antes` back, or goes when `antes` lacked it (with the section or
// JSON objects the update made for it, when they are left empty); every
// other line or value stays as `ahora` has it: what the game or the player
// changed since is theirs. A file of no kind, or a JSON text that does not
// parse, comes back as `ahora`. Pure: the same texts always give the same
// result, and undoing the result again changes nothing.
std::string revertir_ajustes(std::string_view ruta, const std::string& antes, const std::string& ahora,
                             const std::map<std::string, std::string>& escritos);

}  // namespace vurmo
