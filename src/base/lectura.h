// Reading whole files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace vurmo {

// open(2) for reading that never waits: with O_NONBLOCK, a FIFO without a
// writer or a device opens at once instead of blocking. Links are followed
// unless `seguir_enlace` is false (a link at `archivo` itself then fails with
// ELOOP). Returns the descriptor, or -1 with errno set.
int abrir_sin_esperar(const std::filesystem::path& archivo, bool seguir_enlace = true);

// Checks that an open descriptor names a regular file and puts it back in
// blocking mode. A folder fails with Archivos EISDIR (what reading it would
// give); a FIFO, a device or a socket with Archivos "<nombre> no es un
// archivo normal", so it is never read: the read could wait for a writer or
// never end. A failure with the system's text keeps `lugar` as its path
// (Fallo::lugar) when one is given; the other names the file already.
Resultado<void> exigir_archivo_normal(int fd, std::string_view nombre,
                                      const std::filesystem::path& lugar = {});

// Reads the open descriptor `fd` to its end, handing each piece read to
// `pieza`; a read error fails with Archivos keeping `archivo` as its path
// (Fallo::lugar). The descriptor stays open.
Resultado<void> leer_en_partes(int fd, const std::filesystem::path& archivo,
                               const std::function<void(std::string_view)>& pieza);

// The file's bytes. Only a regular file is read (a link to one is followed
// unless `seguir_enlace` is false), and nothing waits: see
// exigir_archivo_normal, with the path as the name. Fails with Archivos
// carrying the system error otherwise (missing file, no permission, a read
// error), which keeps `archivo` as its path (Fallo::lugar). With
// `seguir_enlace` false, a symbolic link at `archivo` itself fails (ELOOP)
// instead of being followed.
Resultado<std::string> leer_archivo_completo(const std::filesystem::path& archivo, bool seguir_enlace = true);

// True when the entry can be looked at, links followed (a dangling link, a
// missing entry or one behind an unreadable folder is not there).
bool existe(const std::filesystem::path& ruta);

// What stands at a path, the entry itself, links not followed.
enum class Entrada {
  Ninguna,  // nothing
  Archivo,  // a regular file
  Enlace,   // a symbolic link, whatever its target, or none
  Carpeta,
  Otra,  // a FIFO, a device or a socket
};

// Looks at the entry at `ruta` itself, links not followed. Nothing stands
// there only when the system says there is no such entry (ENOENT) and no
// link on the way leads nowhere, or when a folder on the way is no folder
// (ENOTDIR: no entry can lie below a file). Anything else means the entry
// cannot be looked at: no permission on a folder on the way, a loop of
// links on the way, a link on the way whose target is not there (a folder
// linked to a drive that is not mounted: what lies behind it cannot be
// seen), a name too long, an I/O error. That fails with Archivos and the
// system's text, keeping as its path (Fallo::lugar) the folder that may not
// be entered when permission is what lacks (the nearest one on the way that
// can be looked at), the link that leads nowhere, else `ruta`. Every
// decision of the installer about what is on disk is taken through this, so
// that what it cannot see is never taken for missing.
Resultado<Entrada> mirar_entrada(const std::filesystem::path& ruta);

// mirar_entrada, only whether anything stands there.
Resultado<bool> hay_entrada(const std::filesystem::path& ruta);

// Whether this process may make, rename and remove entries in the folder
// `carpeta` (and, with `listar`, list them), as its own user decides for the
// calls that follow: root passes any mode; a read-only mount stops everyone.
// 0 when it may, else the system's error.
int error_de_escritura(const std::filesystem::path& carpeta, bool listar = false);

}  // namespace vurmo
