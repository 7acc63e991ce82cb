// Start at login: an entry in the user's XDG autostart folder that starts the
// program when the desktop session begins (the facility's interface,
// `Autoinicio`, is the handle's: app/facilidades.h). No GTK here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/facilidades.h"
#include "base/carpeta_configuracion.h"
#include "base/resultado.h"

namespace vurmo {

// The text of the desktop entry that starts `programa` with `argumentos`
// under the name `nombre`, and only while `programa` exists (TryExec). The
// Exec line quotes and escapes as desktop entry files require, so GLib
// starts any path, and systemd's autostart generator (GNOME's and Plasma's
// login) any path without a backslash, '$' or '`'. A path holding '%', a
// quote or a control character is started through env (or nice, when it also
// holds '='): both look Exec's first word up before they read "%%" as '%',
// and systemd refuses a program's name with a quote. A path with a carriage
// return is quoted, and a space at a value's end escaped, so that systemd
// reads the path GLib reads. Fails with Formato when a text is not UTF-8 or
// holds a control character that an entry cannot carry.
Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos);

// The program a desktop entry's Exec starts, read as the desktop (GLib) reads
// it: its first argument, or the one after the env or nice head that
// texto_entrada_autoinicio puts before a path that cannot be the first word
// (or the sh head of earlier releases). None when the text has no Exec in its
// "[Desktop Entry]" group or the Exec cannot be read.
std::optional<std::filesystem::path> programa_de_entrada(std::string_view texto);

// The file a desktop entry's TryExec names, with the string escapes undone.
// None when the text has no TryExec in its "[Desktop Entry]" group or an
// empty one.
std::optional<std::filesystem::path> try_exec_de_entrada(std::string_view texto);

// Whether a path names the program (another spelling of it, a link to it, a
// name without a folder that PATH finds as it).
using EsElPrograma = std::function<bool(const std::filesystem::path&)>;
// Whether something may be at a path now (false only when nothing is).
using HayArchivo = std::function<bool(const std::filesystem::path&)>;

// An existing entry brought to start `programa` with `argumentos` while
// keeping whatever the user made of it. Exec and TryExec are read as the
// desktop (GLib) reads them: the last line of each key, the string escapes,
// then GLib's shell-style split, with "%%" as '%' and any other field code
// (%U, %i…) never a path. A path stands in Exec as a whole argument or as a
// word of the script a shell's -c takes.
//  - An entry whose Exec or TryExec GLib and systemd's autostart generator
//    read differently (a key given twice, a line systemd goes on with in the
//    next, blanks at the end of TryExec, an escape systemd refuses) stays as
//    written; so does one whose TryExec names a file that is there and is not
//    `programa` (`hay_archivo`; a name without a folder: one PATH finds, or
//    none).
//  - The old program is the absolute path TryExec names when nothing is
//    there now; else the first absolute path in Exec at which nothing is now.
//  - An Exec that names `programa` (`es_el_programa`) stays as written, but
//    for a first word that is `programa` and cannot stand there as it is,
//    which gets the env (or nice) head in front, and for the sh head of
//    earlier releases before `programa`, which gives way to that head (or to
//    none). Otherwise the old program's path is replaced where it stands: as
//    the first word (or the word after that sh head) by `programa` with the
//    head it needs, as another word by `programa` (with nice before it
//    where an env would take a path holding '=' for a variable, or the head
//    it needs in place of an env that only started the old program; an env
//    whose options cannot be followed leaves the entry as written), as a
//    script word by `programa` quoted for sh without a backslash (with nice
//    before it after such an env); each changed argument is
//    then quoted and escaped for Exec, and every other character of the line
//    stays as written. An Exec that holds no old program stays as written;
//    one the desktop cannot start at all (empty, a quote left open, not
//    UTF-8) becomes `programa` with `argumentos`.
//  - TryExec names `programa` when Exec (as written now) starts it, or when
//    it named the old program; an Exec that starts another copy gets no
//    TryExec. What an entry cannot start without and is missing (the
//    "[Desktop Entry]" group, Type, Name, Exec) is added.
// None when nothing changes: TryExec is as above and Exec stays. Every
// other line stays as written, a disabled entry (Hidden=true,
// X-GNOME-Autostart-enabled=false) disabled. Fails with Formato when
// `programa` or `nombre` cannot be written in an entry.
Resultado<std::optional<std::string>> entrada_para_el_programa(std::string_view texto,
                                                               std::string_view nombre,
                                                               const std::filesystem::path& programa,
                                                               const std::vector<std::string>& argumentos,
                                                               const EsElPrograma& es_el_programa,
                                                               const HayArchivo& hay_archivo);

// The user's autostart folder: "autostart" under XDG_CONFIG_HOME when that is
// an absolute path, else under HOME/.config (HOME absolute), else under the
// account's home/.config. Fails with Archivos when there is no home at all.
Resultado<std::filesystem::path> carpeta_autoinicio(const EntornoUsuario& entorno);

// Where and what the entry is.
struct EntradaAutoinicio {
  std::filesystem::path archivo;  // <autostart folder>/<name>.desktop
  std::string nombre;
  std::filesystem::path programa;
  std::vector<std::string> argumentos;
};

// The facility over one entry file: enabled means the file exists; enabling
// writes it atomically (making the folder when missing), and when the file
// exists brings it to start `programa` as entrada_para_el_programa does,
// writing nothing when it starts it already; disabling removes it. The entry
// points at the program when entrada_para_el_programa has nothing to change,
// `programa` or another path to the same file counting as the program.
Autoinicio autoinicio_xdg(EntradaAutoinicio entrada);

// The facility for this process: the entry "<nombre>.desktop" in the user's
// autostart folder that starts the running program with `argumentos`. When
// the folder or the program cannot be found, every operation fails.
Autoinicio autoinicio_del_usuario(std::string nombre, std::vector<std::string> argumentos);

}  // namespace vurmo
