// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <sys/types.h>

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

// Writes `datos` to a temporary file named `nombre_temporal` in the
// destination's folder (never through a link), flushes it to disk, renames it
// over `destino` and flushes the folder. The folder must exist. On any failure
// the temporary file is removed, the destination is left as it was, and the
// error is Archivos (a folder standing at the destination is such a failure).
Resultado<void> escribir_atomico(const std::filesystem::path& destino, std::string_view datos,
                                 std::string_view nombre_temporal, const OpcionesEscritura& opciones = {});

// The file name of `destino` with its extension replaced by `extension`
// ("estado.json", "tmp" → "estado.tmp"; a name without extension gets one).
std::string nombre_con_extension(const std::filesystem::path& destino, std::string_view extension);

}  // namespace vurmo
