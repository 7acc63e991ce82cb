// The file work of a sync run: staged downloads, then a backup of what is
// replaced or removed, the moves into place, the game option edits, the new
// state file and the pruning of old backups; and the undo of the last run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/resultado.h"
#include "instalador/ajustes_juego.h"
#include "instalador/descargas.h"
#include "instalador/estado.h"
#include "instalador/recuperacion.h"

namespace vurmo {

// "<juego>/.vurmosync/aplicando": present only while an apply, or the undo
// of a backup, is under way, so that an apply or an undo cut short (the
// process killed, a crash, a power cut, a full disk) is finished before
// anything else touches the folder. It holds two lines, each ended by a
// line break: the backup folder's name, and the identifier of the
// operation under way: the update's, which its backup's record holds too,
// or an undo's, which the record does not (see recuperacion.h). Markers of
// earlier releases hold the name alone, and are still read.
std::filesystem::path marca_aplicando(const std::filesystem::path& juego);

// Moves into the backup folder `respaldo` (under "archivos", at the same
// relative path) every file of `guardados`, then each staged file
// "<staging>/<i>" onto the target of the i-th download. Parent folders are
// created as needed. Each move is a rename, or, where a folder of the game
// folder is a link to another disk, a copy put in place before its origin
// is removed (mover_archivo), so a move cut short never loses the file.
// Stops at the first failure (Ruta for a refused path, Archivos for a folder
// or a rename, naming the path that blocks it as fallo_en_ruta does: the
// file being moved out of the game folder, the target, a folder on the way
// or a temporary file of a move across disks) and returns it; what was moved
// stays moved for the caller's undo.
Resultado<void> aplicar_cambios(const std::vector<std::string>& guardados, const std::filesystem::path& juego,
                                const std::filesystem::path& respaldo, const std::vector<ArchivoRemoto>& descargas,
                                const std::filesystem::path& staging);

// The file work of one sync run, in this order: when files change, the
// looks that the update can land, before anything is downloaded: the
// backups folder and the record of each backup in it can be looked at
// (mirar_respaldos), and this process may write in the program's folder,
// the backups folder, the folder of each file removed or downloaded and
// that of each option file the edits write (where a folder is not there
// yet, the nearest one above it that is); the first that cannot stops the
// run with Archivos naming it (a read-only mount as much as a mode); the
// staged downloads
// (descargar_pendientes; its failure is returned as it is); the event
// {"aplicando", 0, 1, ""}; when files change, the marker (the backup's
// name and the run's identifier) and the backup record (the state read at
// the start, `quitar` and the replaced downloads as saved, the new ones as
// added, every download with the digest it was checked against as
// `escritos`, the run's
// own identifier as `operacion`), and the moves of aplicar_cambios; the game
// option edits of
// `ajustes`, each edited file copied into the backup first with the values
// the edit writes into it (`ajustesEscritos`), each file they create, or
// download they change, listed with the digest of its new text in
// `escritos`; the state file
// `estadoNuevo`, carrying the run's identifier; the marker removed, its
// folder flushed (a failure there is not the run's: the next run takes the
// marker of a finished update down); the staging folder removed; the
// backups pruned to the newest three when a backup was made
// (podar_respaldos), else only the trash of earlier prunes emptied; the
// event {"listo", 1, 1, ""}. Returns the option keys left alone because the
// player had changed them.
//
// Only regular files and links (whatever they lead to) are ever moved away
// or replaced: a path of `quitar` where anything else stands by now is left
// untouched (and out of the backup), and a download whose target is such an
// entry fails with Archivos "<ruta> no es un archivo normal" before anything
// moves. Every one of those paths is looked at with mirar_entrada: one that
// cannot be looked at stops the run, named, before the marker is written.
// On a drive that ignores case, a download whose target is a file of
// `quitar` under another name (uno_de) is an added file: that file is saved
// once, under the name it had, and leaves before the download takes its
// place.
//
// A run that stops before its moves begin leaves no staging folder.
//
// A run that fails once its record is written leaves no temporary file of
// an option edit beside the option files the record lists, nor one of a
// move across disks beside any file it lists.
//
// A failure while moving files or editing options is rolled back from the
// run's backup (deshacer_respaldo) before it is returned. The rollback
// touches nothing the run did not change (an option file whose edit failed
// keeps its place, even one that nothing may replace, and so does the state
// file), and once it is done the marker goes: the next run meets only what
// stopped this one. A rollback that itself fails keeps the marker. A failure
// to write the state file is returned and leaves the marker, so the next run
// or undo rolls the apply back first. Every Archivos failure names the path
// that blocks it (fallo_en_ruta): a staged download, the marker, the record,
// a move, an option file or its copy in the backup, the state file, or the
// temporary file any of them is written through.
Resultado<std::vector<std::string>> sincronizar_archivos(const ClienteHttp& cliente,
                                                         const std::filesystem::path& juego,
                                                         std::vector<ArchivoRemoto> descargas,
                                                         std::vector<std::string> quitar, Estado estadoNuevo,
                                                         const Estado& estadoLeido, const AjustesEfectivos& ajustes,
                                                         const AlProgresar& progreso);

// What the player's undo looks at before it changes anything: given the
// state the game folder will hold once the undo is done, whatever else
// must then be possible (the settings the undo command saves after it).
using AntesDeDeshacer = std::function<Resultado<void>(const Estado& restaurado)>;

// Finishes what an update or an undo cut short left, as decidir_tras_corte
// decides from what is on disk: the marker, the backup it names, its record
// and the identifier the state carries. When a record is read, the
// temporary files a step cut short may have left beside the files it lists
// go first: those of an option edit beside the option files, and those of
// a move across disks beside any of them. A new identifier for the marker
// is written before anything else. Then the backup is undone to the end
// (deshacer_respaldo), or only its folder goes (its record last), or
// nothing of the game folder is touched.
//
// Then, and also when there is no marker, what a run or an undo cut short
// leaves that no record lists goes: the staging folder, and the temporary
// files of the marker, of the state file and of each backup's record; and
// the backups are pruned to the newest three and the trash is emptied
// (podar_respaldos), so that what a prune cut short left is gone after any
// run. Last the marker is removed, its folder flushed.
//
// Returns whether this ended an undo: one that was cut short, or, when
// `quien` is the player's undo, the rollback of an update cut short, which
// that undo makes its own. A failure is returned and keeps the marker, so
// the next attempt starts again; it names the path that blocks, or the
// record that cannot be read (fallo_de_registro), and, when the marker
// stands for something cut short (an undo not finished, an update to roll
// back, a record that cannot be read), says on a line of its own what is
// being finished. A player's undo that makes an update's rollback its own
// and stops before it changed anything puts the marker back as it found
// it, byte for byte: that undo was not made, and the next run rolls the
// update back as it would have without it. Nothing is removed before a
// record that cannot be read stops it. The marker, the backup folder and
// its record are looked at with mirar_entrada, and the state is read with
// cargar_estado, marker or not: a marker that cannot be looked at, or a
// state that is there but cannot be read, stops it, named; a backup folder
// or record that cannot be counts as a record that cannot be read.
//
// When `quien` is the player's undo and it ends an undo, it looks first:
// where it is to undo a backup, that it may change every folder that undo
// works in (mirar_permisos_deshacer); then, whatever it is to do, `antes`
// with the state the game folder will hold once it is done (the one the
// undo writes, or the one in place). Either one's failure is returned
// before anything is touched, the marker as it was found.
Resultado<bool> recuperar_aplicacion(const std::filesystem::path& juego,
                                     QuienRecupera quien = QuienRecupera::Corrida,
                                     const AntesDeDeshacer& antes = {});

// The undo of the last update of a game folder. An interrupted apply or
// undo is brought to its end first (recuperar_aplicacion as the player's
// undo, which also clears what a cut run left), and when that ended an
// undo it is all this undo does: an update cut short is only rolled back,
// and an undo cut short at any step, or cut again while it is finished,
// goes down one version with the undo after it. A marker that left nothing
// half done is only taken down. Else the newest backup is undone with
// deshacer_respaldo: the marker is written with a new identifier, which
// the state the undo writes carries, and that state names the pack in place
// as one the player went back from (con_deshecho; so does the recovery that
// finishes a player's undo cut short); a state that cannot be read
// (cargar_estado) stops the undo, named, before the marker is written. The
// newest backup is the newest of
// buscar_respaldos: a backups folder, or a backup, that cannot be looked at
// stops the undo, named, before anything is touched. Fails with SinRespaldo
// when there is no backup, with the record's failure (Archivos or Formato
// naming the record as fallo_de_registro does, before anything is touched,
// no marker left), or with the failure of the undo. An undo that fails before any
// step of it changed something takes its marker down (also when the
// marker's own write failed once the marker was in place): the folder is
// still the update's, and the player may give that undo up. One that fails later
// keeps the marker: the next run or undo finishes it before anything else.
// An undo that did its work but whose marker cannot be removed fails with
// that (Archivos naming the marker); the next run or undo only takes it
// down.
//
// Before the marker is written, the undo looks that it may change every
// folder it works in (mirar_permisos_deshacer: the backup, its saved
// files' folders and the backups folder included), then calls `antes`
// with the state it will write: a failure of either is returned with
// nothing touched and no marker, so no later run carries that undo out.
Resultado<void> deshacer_ultimo(const std::filesystem::path& juego, const AntesDeDeshacer& antes = {});

// ---- Test seam ----
// Called before every rename that the apply phase makes in the game folder
// (the moves of aplicar_cambios, then the option files onto their targets),
// with the rename's source and destination. A Fallo is taken as that
// rename's failure. Only test programs define it (tests/soporte); in the
// program the weak reference stays null and nothing is called.
[[gnu::weak]] Resultado<void> gancho_renombre_prueba(const std::filesystem::path& origen,
                                                     const std::filesystem::path& destino);

}  // namespace vurmo
