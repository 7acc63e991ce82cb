// The local scan: what a profile's pack asks for, compared with its game
// folder and its state file. It decides what to download, what to remove and
// what the state file will say after a successful run. It never writes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "catalogo/pack.h"
#include "instalador/estado.h"

namespace vurmo {

// The player's choices for optional files: option key → install or not. A
// missing key means no choice was made.
using SeleccionOpcional = std::map<std::string, bool>;

struct RevisionLocal {
  // Copies of the pack entries to download, in plan order.
  std::vector<ArchivoRemoto> descargas;
  // Recorded paths the pack no longer wants and that exist, in byte order.
  std::vector<std::string> quitar;
  // The state to write after a successful run: the given id and version,
  // every included, not preserved file as "<formato>:<hash>", no variant and
  // no option values; `editados` for the files found as the program's option
  // edits left them.
  Estado estadoNuevo;
  // The state file as read at the start (the empty state when there is none).
  Estado estadoLeido;
};

// Whether the file is installed: always when it is not optional; otherwise
// the selection's value for its option key, or else the option's default.
bool archivo_incluido(const ArchivoRemoto& archivo, const SeleccionOpcional& seleccion);

// What a scan is for. A sync run acts on it: what cannot be read or looked
// at stops it. The profile card only shows it, and takes a state file that
// cannot be read for none, and a file behind a link that leads nowhere for
// missing.
enum class UsoEscaneo { Corrida, Vista };

// Scans `juego` against `plan` (sorted by `ruta`). First the state file is
// read (cargar_estado: one that is there but cannot be read fails with
// Archivos naming it, or the folder or link that stops it). In plan order: a `ruta`
// seen before fails with Formato "archivo repetido en el perfil: <ruta>",
// even for a file left out; a left-out file is skipped; the path must pass
// ruta_segura (else Ruta). A preserved file is downloaded only when missing
// and never recorded. Any other file is recorded, and downloaded when
// missing (nothing there, a dangling link, or a file where a folder of its
// path should be; the way to it is looked at with mirar_entrada, so a
// folder on the way linked to a drive that is not mounted fails with
// Archivos naming that link) or when its digest, read in full, differs both from the
// pack's and from the one the state's `editados` records for it (only while
// the state's `archivos` records the same pack digest: that is the pack's
// copy as the program's option edits left it, carried over into the new
// state's `editados`); an unknown
// digest name on an existing file fails with Formato, any other open or read
// error (a folder in its place) with Archivos "<ruta>: <system text>" (the
// path that blocks, as fallo_en_ruta names it: a folder on the way that may
// not be entered rather than the file below it), and so does anything there
// that is no regular file (a FIFO, a device, a link to one: "<ruta> no es un
// archivo normal"), which is never read nor waited for. Then every recorded
// path that the new state lacks is listed in `quitar` when a file or a link
// stands there (mirar_entrada, after passing ruta_segura, else Ruta; what
// cannot be looked at fails with Archivos naming it),
// except a file the pack still lists as preserved: that one is left where it
// is, no longer recorded. A folder or any other entry at a recorded path is
// never listed: it stays untouched and the path leaves the record.
//
// On a drive that ignores case (see mayusculas.h), last: a pack two of
// whose included files are one file there fails with Mensaje naming both
// (rechazar_rutas_que_son_una; a run, never a view, may make a file in an
// empty folder on their way to learn how it takes names); a path of `quitar` that is one file with a
// file the pack wants under another name has that file downloaded, or, when
// the pack preserves it, leaves `quitar` (renombrados_en_la_unidad).
//
// Existing files are hashed by several threads of the scan's own (never the
// blocking pool's), one 64 KiB buffer each. The result, failures included,
// is the one a file-by-file scan in plan order gives: the first failure in
// plan order. `hilos` caps the number of hashing threads; 0 means one per
// processor, up to eight. With UsoEscaneo::Vista the state is read with
// leer_estado, a pack file that cannot be opened because nothing is there
// is missing, whatever lies on the way, and so is a preserved file that
// cannot be looked at; a recorded path that cannot be looked at (a folder
// on the way linked to a drive that is away) is left out of `quitar`, as
// one that is not there; and a pack with two paths that are one file on a
// drive that ignores case is shown, not refused: refusing it, or stopping
// on what cannot be looked at, is a run's.
Resultado<RevisionLocal> escanear_archivos(std::string_view perfil, const std::vector<ArchivoRemoto>& plan,
                                           const std::optional<std::string>& version,
                                           const SeleccionOpcional& seleccion, const std::filesystem::path& juego,
                                           unsigned hilos = 0, UsoEscaneo uso = UsoEscaneo::Corrida);

// escanear_archivos on the blocking pool, with copies of the inputs, waited
// for. Work that ends without a result fails with Mensaje.
Resultado<RevisionLocal> escanear_local(std::string_view perfil, const std::vector<ArchivoRemoto>& plan,
                                        const std::optional<std::string>& version,
                                        const SeleccionOpcional& seleccion, const std::filesystem::path& juego,
                                        UsoEscaneo uso = UsoEscaneo::Corrida);

}  // namespace vurmo
