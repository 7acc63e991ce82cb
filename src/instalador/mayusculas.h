// Game folders on drives that ignore the case of names, as players share
// with Windows (exFAT, FAT, NTFS mounted to ignore it, ext4 with casefold):
// there two texts may name one file, and what the installer does to one of
// them it does to the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "catalogo/pack.h"
#include "instalador/escaneo.h"

namespace vurmo {

// The text with every code point turned into its simple case folding
// (Unicode's, as ICU gives it); bytes that are no UTF-8 stay as they are.
// Two names that such a drive takes for one have the same key, so only
// names with the same key need a look at the drive.
std::string clave_sin_mayusculas(std::string_view texto);

// Whether the relative paths `a` and `b` (different texts that passed
// ruta_segura) name one entry below `base`, as the drive stands: both must
// be there, and at each part where their texts differ the drive must take
// one name for the other: the folder does not list both names (it would
// hold two entries, even two links to one file), and they have the same
// device and inode, or, where the driver numbers each name it is asked for
// (exfat-fuse), the folder lists a single entry with their key. What cannot
// be looked at (mirar_entrada) or listed fails with Archivos, keeping its
// path (Fallo::lugar).
Resultado<bool> misma_entrada(const std::filesystem::path& base, std::string_view a, std::string_view b);

// Whether `a` and `b` are, or once made would be, one entry below `base`:
// where a part of each stands, as misma_entrada tells; where neither does,
// whether the nearest folder that stands on their way ignores case
// (ignora_mayusculas, which with `sondear` may make a file there to learn
// it; a folder that cannot tell counts as one that does not, as every drive
// did before). Fails as misma_entrada.
Resultado<bool> serian_una(const std::filesystem::path& base, std::string_view a, std::string_view b,
                           bool sondear = false);

// Whether the folder `carpeta` ignores case. First told without writing:
// the first name listed there that holds an ASCII letter, with every such
// letter changed to the other case, is looked up; found though not listed,
// the folder ignores case. A folder without such a name asks the one above
// it on the same drive, where the links on its way lead (a mods folder
// linked to an empty folder of another drive asks that drive's folders);
// none tells (an empty drive) when no folder can. A folder that is not
// there, or a file in its place, asks its parent. Then, when none told and
// `sondear` allows it, the nearest standing folder is asked by writing: a
// file of a name of its own ("." and mixed case) is made there, looked up
// under the other case and removed; none when it cannot be made. Fails with
// Archivos on what cannot be looked at or listed.
Resultado<std::optional<bool>> ignora_mayusculas(const std::filesystem::path& carpeta, bool sondear = false);

// Refuses a pack two of whose files included by `seleccion` are one entry on
// the drive of `juego` (serian_una), with Mensaje "El perfil trae <a> y <b>,
// que en la unidad de la carpeta del juego son un mismo archivo: esa unidad
// no distingue mayúsculas de minúsculas." (the two paths in plan order).
// Installed, the second would take the first's place: one file missing,
// downloaded again at every run. Reads only, unless `sondear`: a run may
// then learn how an empty folder takes names by writing (serian_una).
Resultado<void> rechazar_rutas_que_son_una(const std::filesystem::path& juego, const std::vector<ArchivoRemoto>& plan,
                                           const SeleccionOpcional& seleccion, bool sondear = false);

// Amends the scan `revision` of `juego` where a path of `quitar` is one
// entry with a file the pack wants under another name (misma_entrada: the
// pack changed only the case of its name): a file to record is downloaded
// (in plan order) even when its bytes are the pack's, since the run moves the
// old name, and with it the file, into the backup; a preserved one is the
// player's from then on, and that path leaves `quitar` instead. Reads only.
Resultado<void> renombrados_en_la_unidad(const std::filesystem::path& juego, const std::vector<ArchivoRemoto>& plan,
                                         const SeleccionOpcional& seleccion, RevisionLocal& revision);

// Whether the relative path `ruta` (that passed ruta_segura, and stands) is
// one entry below `juego` with a path of `lista` (misma_entrada): on a drive
// that ignores case, a download whose target is a file the run moves away
// under its other name. Fails as misma_entrada.
Resultado<bool> uno_de(const std::filesystem::path& juego, const std::string& ruta,
                       const std::vector<std::string>& lista);

// `ruta` under the name its folder lists it by: where the folder does not
// list that text but lists a single name of its key (clave_sin_mayusculas),
// the folder's path with that name; else `ruta` as it is. An entry removed
// on a drive that ignores case goes through the name it has there: a driver
// may go on showing it for a moment under each name it was looked up by,
// but never under the one it was removed by (exfat-fuse, asked then for
// what lies inside a folder gone, finding a file of that name, stops).
std::filesystem::path como_se_lista(const std::filesystem::path& ruta);

// Makes the folder `carpeta` with its missing ancestors (mode 0777 less the
// umask), asking the drive with mkdir itself before looking at what stands
// there: after a rename on such a drive, a driver may go on showing for a
// moment the name of the file that went under another case (exfat-fuse),
// and only the mkdir asks it again. Fails with Archivos naming the folder
// that cannot be made, or ENOTDIR where something else stands.
Resultado<void> crear_carpetas(const std::filesystem::path& carpeta);

}  // namespace vurmo
