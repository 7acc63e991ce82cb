// Safe relative paths and streaming digests: the two services every file
// operation of the installer goes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/digestos.h"
#include "base/resultado.h"

namespace vurmo {

// Turns a relative path from outside the program (a pack, the state file, a
// backup record, an option preset) into a path below `base`, or fails with
// Ruta carrying `ruta` exactly as given. Refused: the empty text, "\" or ":"
// anywhere, a leading "/", ill-formed UTF-8, a control character (U+0000 to
// U+001F, U+007F to U+009F), an empty, "." or ".." part, a part ending in a
// blank or ".", a part whose stem (the text before its first ".", ASCII
// letters compared without case) is a reserved device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9), and ".vurmosync" in any case as the first part.
// Never touches the file system.
Resultado<std::filesystem::path> ruta_segura(const std::filesystem::path& base, std::string_view ruta);

// An Archivos failure of the work on `ruta`, with the path that stands in
// the way in front of the system's text: Archivos "<path>: <text>". The
// path the failure keeps itself (Fallo::lugar: the temporary file, the
// destination or the folder the failing call worked on) is taken before
// `ruta`. That path is the first folder on the way to it that is there but
// is no folder (a file, or a link that leads to none), when there is one;
// else the path itself. It is written relative to the game folder `juego`
// when it lies inside it, else in full (the launcher's files, the version
// folders, the game folder itself). A failure that repeats on every run
// until the player removes something names what to remove. The result
// keeps no path of its own, and other kinds of failure are returned as
// they are.
Fallo fallo_en_ruta(const std::filesystem::path& juego, const std::filesystem::path& ruta, Fallo fallo);

// The result of the work on `ruta` as it is, or its failure through
// fallo_en_ruta: what stops a step stops every later run too, until the
// player clears it, so the failure names the place.
Resultado<void> en_ruta(const std::filesystem::path& juego, const std::filesystem::path& ruta,
                        Resultado<void> r);

// fallo_en_ruta with the path the failure keeps itself; a failure that
// keeps none (its text names its file already, or it is no Archivos) is
// returned as it is.
Fallo fallo_en_su_ruta(const std::filesystem::path& juego, Fallo fallo);

// A failure met reading one of the program's own records at `archivo` (a
// backup's record, the marker of an operation under way): an Archivos one
// through fallo_en_ruta, a Formato one with the record's path in front of
// the reader's text, Formato "<path>: <text>", the path written as
// fallo_en_ruta writes it (relative to `juego` inside it). A damaged record
// stops every run until the player deals with it, so the failure says
// which file it is. Other kinds are returned as they are.
Fallo fallo_de_registro(const std::filesystem::path& juego, const std::filesystem::path& archivo,
                        Fallo fallo);

// A SHA-1, SHA-256 or SHA-512 digest fed piece by piece. Made by hash_nuevo,
// owned by its caller, spent by hash_terminar.
struct HashParcial {
  Digestor digestor;
};

// A fresh digest for "sha1", "sha256" or "sha512" (exact names); any other
// name fails with Formato "formato de hash no soportado: <name>".
Resultado<HashParcial> hash_nuevo(std::string_view formato);

// Feeds a piece of any length, zero included. Any split of the same bytes
// gives the same digest.
void hash_agregar(HashParcial& hash, std::string_view datos);

// The digest as lowercase hexadecimal (40, 64 or 128 characters).
std::string hash_terminar(HashParcial hash);

}  // namespace vurmo
