// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

struct OpcionesEscritura {
  // true: a symbolic link at the destination stays a link and the file it
  // names is replaced. false: no link is followed anywhere; a link at the
  // destination is itself replaced by the new file.
  bool seguir_enlace = true;
  // Permission bits of the new file, before the process's umask.
  mode_t modo = 0666;
  // true: a file that is replaced passes its permission bits on to the new
  // one. false: the new file has `modo` whatever the old one had.
  bool conservar_modo = true;
};

// The failures of the functions below keep the path they happened at
// (Fallo::lugar), without changing their text: the temporary file when it is
// what could not be made, written or flushed (a folder standing at its name,
// a full disk), or its folder when that folder refuses it (read-only, or on
// a read-only mount); the destination when the rename onto it fails for what stands
// there; the file read from, the folder flushed, the link that could not be
// read; for a rename refused by a permission, the immutable flag or a
// read-only mount, the folder or entry that refuses it.

// Writes `datos` to a temporary file named `nombre_temporal` in the
// destination's folder (never through a link), flushes it to disk, renames it
// over `destino` and flushes the folder. The folder must exist. On any failure
// the temporary file is removed, the destination is left as it was, and the
// error is Archivos (a folder standing at the destination is such a failure).
Resultado<void> escribir_atomico(const std::filesystem::path& destino, std::string_view datos,
                                 std::string_view nombre_temporal, const OpcionesEscritura& opciones = {});

// Copies the bytes of the regular file `origen` (links followed, opened
// without waiting: see abrir_sin_esperar) onto `destino`, replacing it: they
// go to a temporary file beside `destino`, never through a link, take the
// permission bits of `origen`, are flushed, and the temporary file is
// renamed over `destino`. The folder of `destino` must exist. Fails with
// Archivos (anything but a regular file at `origen`, as exigir_archivo_normal
// says); `destino` then stays as it was.
Resultado<void> copiar_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino);

// Moves the entry `origen` onto `destino`, replacing it, as rename(2) does.
// When the two lie on different file systems (a folder of the game folder
// that is a link to another disk), a regular file is copied as copiar_archivo
// does and a symbolic link is made again beside `destino`, put in place with
// one rename, and only then is `origen` removed: cut short at any point, the
// file is whole in one of the two places at least (both, or a leftover
// temporary file beside `destino`, which the next move there replaces). A
// folder or any other entry is never moved across. Fails with Archivos.
Resultado<void> mover_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino);

// Where copiar_archivo, and mover_archivo across file systems, write the
// bytes for `destino` before they go over it: "." + its file name +
// ".vurmosync-tmp" beside it, or temporal_con_digesto of the name beside it
// when that would pass kLargoMaximoNombre. What a kill or power cut leaves
// at that path is a leftover of ours.
std::filesystem::path temporal_de_copia(const std::filesystem::path& destino);

// Flushes to the disk what the folder `carpeta` lists (entries added,
// renamed or removed), so that a power cut cannot bring back what is gone.
// A file system that cannot flush a folder counts as done, and so does a
// folder that may be written but not listed (mode 0333), which cannot be
// opened to be flushed: its whole file system is flushed instead, through
// the nearest folder above it there that can be. Fails with Archivos.
Resultado<void> sincronizar_carpeta(const std::filesystem::path& carpeta);

// The file name of `destino` with its extension replaced by `extension`
// ("estado.json", "tmp" → "estado.tmp"; a name without extension gets one).
std::string nombre_con_extension(const std::filesystem::path& destino, std::string_view extension);

// The longest file name a folder takes, in bytes.
inline constexpr std::size_t kLargoMaximoNombre = 255;

// The temporary name beside a file whose own name leaves no room for a
// suffix: "." + the SHA-256 of `nombre` (the file name) in hex +
// ".vurmosync-tmp", 79 bytes whatever the name, and still one fixed name per
// file, so that a leftover of a write cut short is replaced by the next one.
std::string temporal_con_digesto(std::string_view nombre);

}  // namespace vurmo
