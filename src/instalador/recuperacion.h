// What the next run or undo does with what an update or an undo cut short
// left behind: one decision, taken from what is on disk alone, so that a
// cut, a second cut on top of it and any retry all reach the same end.
//
// The marker ("<juego>/.vurmosync/aplicando") names the backup the
// operation works from, and the operation: an update writes its own
// identifier there and into the backup's record (`operacion`) before it
// moves anything; an undo writes an identifier of its own, which the record
// does not hold, before it touches anything. So a marker whose identifier
// is not the record's stands for an undo. The state file an operation
// writes carries that operation's identifier: once it is in place, the
// operation's files are too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vurmo {

// What a marker says.
struct Marca {
  // The backup it names; none when it names no entry of the backups folder.
  std::optional<std::string> nombre{};
  // The update or undo it stands for; none in a marker of an earlier
  // release, which holds the name alone.
  std::optional<std::string> operacion{};

  bool operator==(const Marca&) const = default;
};

// The marker's text: the line break the writer ends it with goes; a last
// line that is an identifier (es_operacion) is the operation, and all
// before it the backup's name. Every name the backup listing can give is
// taken; only what names no entry of the backups folder at all ("", ".",
// "..", a slash or a NUL byte) gives none.
Marca leer_marca(std::string texto);

// What an identifier of an update or an undo is: 32 lower-case hexadecimal
// digits.
bool es_operacion(std::string_view texto);

// Who meets the marker: a sync run (the player's or the background one),
// or the player's undo.
enum class QuienRecupera { Corrida, Deshacer };

// Whether the record of the backup the marker names is there, and read.
// Ilegible also stands for a record, or a backup folder, or a backups
// folder, that cannot be looked at (mirar_entrada): what cannot be seen is
// never taken for no record, which would drop the marker of a cut update.
enum class HayRegistro { No, Ilegible, Si };

// What is on disk, as the next run or undo finds it.
struct HalladoTrasCorte {
  std::optional<Marca> marca{};  // none: no marker
  bool carpeta = false;        // the backup folder the marker names is there
  HayRegistro registro = HayRegistro::No;
  std::optional<std::string> registro_operacion{};  // the record's `operacion`
  std::optional<std::string> registro_deshacer{};   // the record's `operacionDeshacer`
  std::optional<std::string> estado_operacion{};    // the state file's `operacion`
};

enum class AccionTrasCorte {
  Nada,              // no marker: only leftovers that no record lists go
  QuitarMarca,       // nothing is half done: the marker goes, no file is touched
  QuitarCarpeta,     // nothing is half done: the backup folder goes (its record last), then the marker
  Terminar,          // the backup is undone to the end (deshacer_respaldo), then the marker goes
  RegistroIlegible,  // stops, naming the record; nothing is touched
};

// The operation the marker stood for when it was found.
enum class OperacionCortada { Ninguna, Actualizacion, Deshacer };

struct DecisionTrasCorte {
  AccionTrasCorte accion = AccionTrasCorte::Nada;
  OperacionCortada cortada = OperacionCortada::Ninguna;
  // With Terminar: the identifier of the undo under way, which the state
  // it writes back carries; none for the rollback of an update, which
  // writes back the state from before the update as it was.
  std::optional<std::string> operacion{};
  // The identifier written into the marker, beside the backup's name,
  // before anything else is touched: from then on the marker stands for
  // that undo, so that a cut anywhere after it, even once the record has
  // gone, is known for that undo's.
  std::optional<std::string> marca_nueva{};
  // Whether this ends an undo of the player's: the player's undo that
  // meets it does nothing more.
  bool cuenta_como_deshacer = false;

  bool operator==(const DecisionTrasCorte&) const = default;
};

// The one rule, from the player's side:
// - Without a marker there is nothing to finish.
// - A marker that names no backup, or one whose backup has no record, left
//   nothing half done (an update stops before it moves anything while its
//   record is not written, and an undo or a rollback removes the record
//   last): the marker goes, with the backup folder when there is one. That
//   was the end of an undo when the state carries the marker's identifier.
// - A record that cannot be read stops everything, named.
// - An undo (the marker's identifier is not the record's `operacion`; a
//   marker of an earlier release stands for the record's
//   `operacionDeshacer` when it has one) is finished, and counts as that
//   undo: when the state already carries its identifier only its backup
//   folder is left to go.
// - An update whose state is in place finished: only its marker goes.
// - An update cut short is rolled back. The player's undo that meets it
//   makes that rollback its own, under `operacion_nueva`, and it counts as
//   the undo, however often it is cut and retried; the rollback of a sync
//   run never counts as an undo.
// `operacion_nueva` is used only by QuienRecupera::Deshacer.
DecisionTrasCorte decidir_tras_corte(const HalladoTrasCorte& hallado, QuienRecupera quien,
                                     const std::string& operacion_nueva);

}  // namespace vurmo
