// Backups of a game folder and their undo. Each backup is a folder in
// "<game folder>/.vurmosync/respaldos" holding its record "respaldo.json" and
// the previous copies of the files it saved under "archivos".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.h"
#include "instalador/estado.h"

namespace vurmo {

struct Respaldo {
  // The backup's name: the same text as its folder's name.
  std::string fecha{};
  // The state before the run; the undo writes it back.
  Estado estadoAnterior{};
  // Files the run created where none existed; the undo deletes them.
  std::vector<std::string> agregados{};
  // Files the run removed or replaced; their copies lie under "archivos" and
  // the undo puts them back.
  std::vector<std::string> guardados{};
  // The backup's place in the order in which the game folder's backups were
  // made: one more than the highest of those present when it was made. The
  // folder names are local time, which runs backwards when the clocks go
  // back; this does not. Records written by earlier releases have none.
  std::optional<std::uint64_t> orden{};
  // The identifier of the update that made the backup, in the record before
  // anything moves; the state file that update writes carries the same (see
  // escribir_estado), so a marker it leaves once finished is told from one
  // of an update cut short. Records of earlier releases have none.
  std::optional<std::string> operacion{};
  // The identifier of an undo of this backup. An earlier release wrote it
  // into the record before that undo started; this one keeps it in the
  // marker, and sets it only on the record in memory that
  // deshacer_respaldo is given, so that the state it writes carries it.
  std::optional<std::string> operacionDeshacer{};
  // What the update wrote at each path of `agregados`, and at each path of
  // `guardados` where it put a download: the digests
  // ("<format>:<hex digest>") of the bytes it put there, every one it may
  // have left (a pack file the option edits then changed has two). The undo
  // deletes an added file, or puts a saved copy back over a replaced one,
  // only while it holds one of them: a file the player or the game changed
  // since is theirs. Written only when not
  // empty; records of earlier releases have none.
  std::map<std::string, std::vector<std::string>> escritos{};
  // The pack the update installs (paquete_de of the state it is to write).
  // An update cut short never writes that state, so a player's undo that
  // makes its rollback its own learns here which pack the player went back
  // from. Records of earlier releases have none.
  std::optional<PaqueteDeshecho> paquete{};
  // The option values the update wrote into each option file it edited in
  // place (one of `guardados` whose copy it took before the edit): file →
  // key → value, as the presets gave it. The undo gives back, key by key,
  // only what still holds those values (revertir_ajustes). Written only
  // when not empty; records of earlier releases have none.
  MapaAjustes ajustesEscritos{};

  bool operator==(const Respaldo&) const = default;
};

// Reads a Respaldo ("struct Respaldo" in the reader's messages) with the
// strict JSON reader.
void leer_json(json::Lector& l, Respaldo& respaldo);

// "<juego>/.vurmosync/respaldos".
std::filesystem::path carpeta_respaldos(const std::filesystem::path& juego);

// The name and folder of a new backup made at `ahora`: the local time as
// "%Y%m%d-%H%M%S". When an entry of that name already exists in
// `respaldos`, "-01", "-02", ... "-99" is added, the one after the highest
// taken, so the new name sorts after every name of that second still there
// (and before the next second's). `orden` is one more than the highest
// `orden` of the backups there (0 counting for records without one). Only
// reads; fails with Archivos when all hundred names of that second are
// taken, or when the backups folder or an entry of it cannot be looked at
// (buscar_respaldos).
struct NombreRespaldo {
  std::string fecha;
  std::filesystem::path carpeta;
  std::uint64_t orden = 1;
};
Resultado<NombreRespaldo> nombre_respaldo(const std::filesystem::path& respaldos,
                                          std::chrono::system_clock::time_point ahora);

// Writes the record to `archivo` (the backup folder joined with
// "respaldo.json"), creating the folder with its ancestors: members fecha,
// estadoAnterior (laid out as the state file), agregados, guardados, then
// orden, operacion, operacionDeshacer, escritos, paquete and
// ajustesEscritos, each when the record has it;
// through "respaldo.tmp", flushed and renamed (a link at `archivo` is
// replaced, not followed). Fails with Archivos (an earlier record then stays
// as it was) or with Formato when a text is not valid UTF-8.
Resultado<void> escribir_respaldo(const std::filesystem::path& archivo, const Respaldo& respaldo);

// The backup folders in `respaldos` (carpeta_respaldos of a game folder),
// oldest first: every entry but the trash (carpeta_papelera) that holds a
// "respaldo.json" (links followed), sorted by the bytes of its name. The
// records with a time-stamped name ("%Y%m%d-%H%M%S", maybe with "-NN") whose
// `orden` can be read are then put in the order they were made, whatever the
// clock said, among the places such records hold; every other backup keeps
// the place its name gives it: a record without `orden` (an earlier
// release's, made before or after the others), one that cannot be read, and
// any other name (one that sorts after the time-stamped ones counts as the
// newest). Never fails: a folder that cannot be listed lists nothing, and
// entries that cannot be looked at are skipped. For what is shown only:
// every decision takes buscar_respaldos.
std::vector<std::filesystem::path> listar_respaldos(const std::filesystem::path& respaldos);

// The same listing, for the decisions taken from it (which backup an undo
// takes, which ones a prune removes, the next backup's place): only a
// backups folder that is not there lists nothing. A folder that cannot be
// listed, or an entry whose record cannot be looked at (mirar_entrada), fails
// with Archivos naming it (Fallo::lugar): skipping it could take an older
// backup for the newest.
Resultado<std::vector<std::filesystem::path>> buscar_respaldos(const std::filesystem::path& respaldos);

// The looks of buscar_respaldos without reading any record: the backups
// folder can be listed and the record of each entry looked at. Fails as
// buscar_respaldos does; a folder that is not there passes.
Resultado<void> mirar_respaldos(const std::filesystem::path& respaldos);

// The backups of a game folder as carpeta_juego or carpeta_juego_de gave it:
// none when the folder name was refused.
std::vector<std::filesystem::path> listar_respaldos_de_juego(const Resultado<std::filesystem::path>& juego);

// "<juego>/.vurmosync/respaldos/.papelera": where pruned backups are
// removed. It lies inside the backups folder, so that a backup reaches it
// in one rename on the same file system wherever that folder is (a link to
// another disk included), and no backup is ever given its name. Nothing
// lists, prunes or undoes what lies there.
std::filesystem::path carpeta_papelera(const std::filesystem::path& juego);

// Removes all but the newest three backups of buscar_respaldos, each with
// everything in it, then empties the trash (vaciar_papelera). Each backup
// leaves the listing whole, in one rename into the trash (a name already
// there gets ".1", ".2", ...), and only there is anything of it removed:
// cut short at any point, or blocked by one entry, the prune leaves every
// backup either whole and listed or in the trash, out of the listing, never
// a part of one that an undo could start from; the next prune finishes it.
// A backup that cannot be moved stays whole, listed, for the next prune. No
// removal follows a link: a backup, or anything in one, that is a link is
// removed as a link. A removal that fails is ignored, and a listing that
// fails prunes nothing.
void podar_respaldos(const std::filesystem::path& respaldos);

// Removes the trash of the game folder whose backups folder is `respaldos`
// with everything in it: what a prune cut short or blocked left there, and
// the trash that earlier releases kept beside `respaldos`
// ("<juego>/.vurmosync/papelera"). Each entry of a trash goes on its own,
// so one that cannot be removed keeps no other; a trash that is a link is
// removed as a link. Never fails.
void vaciar_papelera(const std::filesystem::path& respaldos);

// "<juego>/.vurmosync/apartados": where an undo keeps what stood at a
// replaced file when it cannot tell whether the update put it there or the
// player did (see deshacer_respaldo), under the backup's name and the
// file's relative path. Nothing of the program lists, prunes or removes it.
std::filesystem::path carpeta_apartados(const std::filesystem::path& juego);

// Looks, before the undo of the backup `respaldo` (its record `registro`)
// touches anything, that this process (as its effective user runs it: a
// mode root ignores stops anyone else) may change every folder the undo
// works in: the folder of each added file that is there, the folder each
// saved copy comes back to (the nearest one on the way while that is not
// there yet), ".vurmosync" (the state file, the marker, what is kept
// aside), the backups folder, and the backup itself with every folder in
// it, which the undo empties and removes, so these must be listed too.
// The first that cannot be fails with Archivos naming it (fallo_en_ruta);
// a path of the record that ruta_segura refuses fails with Ruta. Only
// looks.
Resultado<void> mirar_permisos_deshacer(const std::filesystem::path& juego, const std::filesystem::path& respaldo,
                                        const Respaldo& registro);

// The record of the backup folder `respaldo`, read and checked whole:
// Archivos when it cannot be read, Formato when it is not a complete record.
Resultado<Respaldo> leer_respaldo(const std::filesystem::path& respaldo);

// Undoes the backup in `respaldo` on the game folder `juego`: reads and
// checks the whole record first (leer_respaldo; nothing is touched when it
// fails); then looks at every entry it is to work on (mirar_entrada): each
// file of `agregados`, each saved copy and its place; one that cannot be
// looked at stops the undo before anything is touched, named. Then deletes
// every file of `agregados` that is there and still holds what the update
// wrote: a regular file (a link is not followed) with one of the digests
// `escritos` gives for it, or, in a record of an earlier release without
// them, the digest the state file in place records for that path
// (`editados`, then `archivos`); any other entry, and a file when no digest
// is known, stays as the player or the game left it, and the next run takes
// it for theirs. Then puts every saved copy of `guardados` back, whatever
// kind of entry it is (a link comes back as that link, wherever it leads; a
// copy that is not there is skipped, across disks as mover_archivo does),
// only where the update's own bytes stand or nothing does: where the file
// in place holds what the update wrote (one of the digests digestos_escritos
// gives), where the place is empty, or where the update left an empty
// folder. A regular file with other bytes, a link or any other entry is
// what the player or the game put there since: it stays, the copy goes
// with the backup, and the next run takes the file for theirs. That holds
// only while what the update wrote there is known (escritos_sabidos):
// where it is not (a record of an earlier release, of an update cut before
// it wrote its state), the file in place is moved aside into
// carpeta_apartados (under a name with ".1", ".2", ... added when that one
// is taken) and the copy comes back, so that neither is lost. An option
// file the update edited in place (ajustes_escritos) gets, key by key, the
// values it had before wherever it still holds what the update wrote
// (revertir_ajustes), through a temporary file and a rename; a file nobody
// touched since gets its copy back whole. Where the file in place is a
// regular file with the copy's bytes, that file is never replaced, and the
// copy is removed from the backup instead (what the run never changed is
// not touched, and a file nothing may replace does not stop the undo). A
// file that cannot be read fails with Archivos naming it. Writes
// `estadoAnterior` as the state file, with the record's `operacionDeshacer`
// as its `operacion` when the record has one (as it was otherwise), unless
// the file holds those very bytes already (an apply that failed before its
// state was written), which it then leaves alone; removes the backup folder
// without following any link, its record last, so that a removal that fails
// or is cut short leaves a backup still listed with its record. Every path
// passes ruta_segura (Ruta otherwise). The first failure stops the undo and
// what was done stays done; since finished entries no longer exist, the undo
// can be repeated, and an entry that cannot be looked at always stops it
// before the state is written. An Archivos failure names the path it
// happened at, relative to `juego` (fallo_en_ruta).
//
// On a drive that ignores case a driver may go on showing, for a moment, a
// name whose file has just gone under another: a saved copy that is shown
// but does not open because it is not there counts as not there, and a
// place that is already clear when it is to be cleared counts as cleared.
// There an added path may be one file with a saved path under another case
// (misma_entrada; an update that changed only the case of a name): the file
// there is deleted only while that saved copy is in the backup. Once the
// copy has gone back (an undo cut short) or before it ever left (an update
// cut short), the file is the earlier one itself, whatever bytes it holds.
// A place is cleared under the name its folder lists it by (como_se_lista),
// and missing folders are made as crear_carpetas makes them.
Resultado<void> deshacer_respaldo(const std::filesystem::path& juego, const std::filesystem::path& respaldo);

// What counts as the bytes the update of `registro` wrote at the added path
// `ruta`: the digests its record gives (`escritos`); for a record of an
// earlier release, which gives none, the digest the state in place records
// for the path (`editados`, then `archivos`; the state an update writes
// lists every pack file it placed). None when neither knows the path (an
// option file an earlier release's presets made, a preserved file): such a
// file is never deleted.
std::vector<std::string> digestos_escritos(const Respaldo& registro, const std::string& ruta,
                                           const Estado& en_su_lugar);

// Whether what the update of `registro` wrote at `ruta`, one of its
// `guardados`, is surely known (the digests digestos_escritos gives, or
// nothing at a file it removed): the record names it (`escritos`, or
// `ajustesEscritos` for an option file); the record names what some
// download wrote over a saved file, or some option edit, so its release
// names all of it and a path it names nothing for was removed; or the
// state in place is the update's own: it carries the record's
// `operacion`, or, in a record of an earlier release without one, gives
// the path other digests than the earlier state did (an update cut before
// it wrote its state leaves the earlier one in place).
bool escritos_sabidos(const Respaldo& registro, const std::string& ruta, const Estado& en_su_lugar);

// What the update of `registro` wrote into the option file `ruta`, one of
// its `guardados`, when it edited that file in place: key → value. The
// record's `ajustesEscritos` for the path; for a record of an earlier
// release, which has none, the values the state in place says the program
// applied to that file, when that state is the update's own (it carries
// the record's `operacion`, or the record has none) and the update put no
// download there (the state gives the path the same digest as the earlier
// one, or neither gives it one). None for a path the update replaced with
// a download or removed, and whenever that cannot be told: its saved copy
// then follows the rule for replaced files.
std::optional<std::map<std::string, std::string>> ajustes_escritos(const Respaldo& registro,
                                                                   const std::string& ruta,
                                                                   const Estado& en_su_lugar);

// The same with the record of `respaldo` already read by leer_respaldo.
// When `cambio` is given it is set to true once a step has changed a file
// or folder: a file deleted or put aside, a place cleared, a folder made, a
// copy moved back (or put in place by a move across disks that then failed
// to remove it from the backup), the state file written. A copy removed because the
// file in place holds its bytes changes nothing of the game folder and does
// not count. A step that fails having changed nothing leaves it alone, so
// that a caller can tell an undo that failed before it changed anything.
Resultado<void> deshacer_respaldo(const std::filesystem::path& juego, const std::filesystem::path& respaldo,
                                  const Respaldo& registro, bool* cambio = nullptr);

// ---- Test seam ----
// Called by deshacer_respaldo before each step that changes the game folder,
// with the path the step works on: each file of `agregados` deleted, each
// file put aside and each saved copy moved back (the path in the game
// folder), the state file
// written (its path), and then before the backup folder is removed (the
// folder). A copy dropped beside an identical file, or a state file left as
// it was, has no step. A Fallo is taken as that step's failure. Only test
// programs define it (tests/soporte); in the program the weak reference
// stays null and nothing is called.
[[gnu::weak]] Resultado<void> gancho_deshacer_prueba(const std::filesystem::path& ruta);

}  // namespace vurmo
