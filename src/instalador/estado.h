// The state file: what the program itself installed in a game folder, kept
// in "<game folder>/.vurmosync/estado.json".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.h"
#include "catalogo/catalogo.h"

namespace vurmo {
namespace json {
class Lector;
}

// A pack the player went back from with an undo, as the state it left
// recorded it: its version text, its variant, its files and the option
// values it applies.
struct PaqueteDeshecho {
  std::optional<std::string> version{};
  std::optional<std::string> variante{};
  // "sha256:<hex>" over that state's `archivos`, paths and digests.
  std::string archivos{};
  // "sha256:<hex>" over that state's `ajustes`, files, keys and values.
  // Entries and records of earlier releases have none: they held a pack by
  // its version, variant and files alone (mismo_paquete).
  std::optional<std::string> ajustes{};

  bool operator==(const PaqueteDeshecho&) const = default;
};

struct Estado {
  // Id of the profile that owns the game folder.
  std::string perfil{};
  // The pack's version text at the last successful run.
  std::optional<std::string> version{};
  // Path relative to the game folder → "<format>:<hex digest>" of every file
  // the program installed and keeps track of. Only the keys are ever used.
  std::map<std::string, std::string> archivos{};
  // Id of the installed variant, for profiles that offer variants.
  std::optional<std::string> variante{};
  // The game-option values the program applied: file → key → value.
  MapaAjustes ajustes{};
  // Pack files that the program's own option edits changed: path → the
  // file's "<format>:<hex digest>" as those edits left it. While the pack
  // still gives the file the digest in `archivos`, a file with this digest
  // is the pack's copy and is not downloaded again. Written only when not
  // empty; states of earlier releases have none.
  std::map<std::string, std::string> editados{};
  // The identifier of the update or undo that wrote this state (the
  // `operacion` of its backup record, or the undo's, in its marker): a marker
  // found beside a state that carries it belongs to an operation that
  // finished. Written only when present; states of earlier releases, and
  // states of no operation of ours, have none.
  std::optional<std::string> operacion{};
  // The packs the player went back from since anything was last installed,
  // the newest last: only a state an undo writes has them, so the next run
  // that installs (a sync by hand, or an update to another pack) drops them.
  // The automatic update leaves such a pack out (deshecho_por_el_jugador).
  // Written only when not empty; states of earlier releases have none.
  std::vector<PaqueteDeshecho> deshechos{};

  bool operator==(const Estado&) const = default;
};

// The pack `estado` records, as deshechos holds it.
PaqueteDeshecho paquete_de(const Estado& estado);

// Whether `guardado`, a pack as deshechos or a backup record holds it, is
// the pack `paquete`: the same version, variant and files, and the same
// option values where both name them. One written by an earlier release
// names none, and stands for its version, variant and files whatever
// options come with them, as it did for the release that wrote it.
bool mismo_paquete(const PaqueteDeshecho& guardado, const PaqueteDeshecho& paquete);

// Reads a PaqueteDeshecho ("struct PaqueteDeshecho" in the reader's
// messages), as deshechos and a backup record hold it.
void leer_json(json::Lector& l, PaqueteDeshecho& paquete);

// The pack as a JSON object with the members version, variante, archivos,
// then ajustes when it has them.
nlohmann::ordered_json paquete_json(const PaqueteDeshecho& paquete);

// `anterior` with `paquete` last among its deshechos, unless it is
// `anterior`'s own pack or one listed there already (mismo_paquete).
Estado con_paquete_deshecho(Estado anterior, PaqueteDeshecho paquete);

// The state an undo writes back: `anterior` (the backup's earlier state)
// with the `deshechos` of `actual`, the state in place that the undo goes
// back from, and then `actual`'s own pack, unless `actual` records no file
// or is that very pack of `anterior`'s (the rollback of an update that
// never wrote its state).
Estado con_deshecho(Estado anterior, const Estado& actual);

// Whether `nuevo`, the state a run would write over `leido`, is a pack the
// player went back from: one of `leido.deshechos` (mismo_paquete), with the
// same version, variant, files and option values.
bool deshecho_por_el_jugador(const Estado& leido, const Estado& nuevo);

// Reads an Estado ("struct Estado" in the reader's messages) with the strict
// JSON reader; used for the state file and for records that embed a state.
void leer_json(json::Lector& l, Estado& estado);

// "<juego>/.vurmosync/estado.json".
std::filesystem::path ruta_estado(const std::filesystem::path& juego);

// The state of a game folder, for the decisions taken from it (what an
// update removes and records, what an undo writes back). A missing file,
// or a damaged one (not one JSON object with a text `perfil` and an object
// `archivos`, a member given twice, a wrong type, anything but white space
// after it), or a folder or anything but a file in its place, gives the
// empty state. Unknown members are skipped. A file that is there but
// cannot be read (no permission, a loop of links, a link that leads
// nowhere, a read error), or whose
// place cannot be looked at (mirar_entrada: a folder on the way that may
// not be entered, a link on the way that leads nowhere), fails with
// Archivos, keeping the path that stops it (Fallo::lugar): taken for the
// empty state, it would have an update leave the files it no longer wants
// unrecorded, and an undo write a state that records nothing.
Resultado<Estado> cargar_estado(const std::filesystem::path& juego);

// The same for what is shown. Never fails: a state that cargar_estado
// cannot read gives the empty state.
Estado leer_estado(const std::filesystem::path& juego);

// The same for a game folder as carpeta_juego or carpeta_juego_de gave it: a
// refused folder name means nothing is installed, so the empty state.
Estado leer_estado(const Resultado<std::filesystem::path>& juego);

// Writes `estado` to `archivo` (callers pass ruta_estado of the game folder),
// creating its folder when missing. The text goes to "estado.tmp" beside it,
// is flushed to disk and renamed over the file (a link there is replaced,
// not followed), so readers see the old or the new file whole. Fails with
// Archivos (the old file then stays as it was) or with Formato when a text
// is not valid UTF-8.
Resultado<void> escribir_estado(const std::filesystem::path& archivo, const Estado& estado);

// The state as a JSON object with its members in the order perfil, version,
// archivos, variante, ajustes, then editados when it is not empty,
// operacion when there is one and deshechos when it is not empty (a list of
// objects as paquete_json writes them); every map sorted by the bytes of
// its keys.
nlohmann::ordered_json estado_json(const Estado& estado);

// Writes `valor` to `archivo` as the program's records are written: two-blank
// indent, non-ASCII characters as UTF-8, no line break after the last brace;
// through a temporary file named after `archivo` with the extension "tmp",
// flushed and renamed; the folder is created when missing. A symbolic link
// at `archivo` is replaced by the file, never written through. Fails with
// Archivos, keeping the path it happened at (the folder, the temporary file
// or `archivo`: Fallo::lugar), or Formato when a text is not valid UTF-8.
Resultado<void> escribir_registro_json(const std::filesystem::path& archivo, const nlohmann::ordered_json& valor);

}  // namespace vurmo
