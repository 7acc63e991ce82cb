// Start at login: an entry in the user's XDG autostart folder that starts the
// program when the desktop session begins (the facility's interface,
// `Autoinicio`, is the handle's: app/facilidades.h). No GTK here.
#pragma once

#include <filesystem>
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
// Exec line quotes and escapes as desktop entry files require, so any path
// survives. Fails with Formato when a
// text is not UTF-8 or holds a control character that an entry cannot carry.
Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos);

// The program a desktop entry's Exec starts: its first argument, with the
// string escapes and the quoting of desktop entry files undone. None when the
// text has no Exec in its "[Desktop Entry]" group or the Exec cannot be read.
std::optional<std::filesystem::path> programa_de_entrada(std::string_view texto);

// The file a desktop entry's TryExec names, with the string escapes undone.
// None when the text has no TryExec in its "[Desktop Entry]" group or an
// empty one.
std::optional<std::filesystem::path> try_exec_de_entrada(std::string_view texto);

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
// writes it atomically (making the folder when missing); disabling removes it.
// The entry is this program's when both its Exec and its TryExec name
// `programa`, or another path to the same file; any other entry (one that
// starts another program, or one without TryExec) is written again.
Autoinicio autoinicio_xdg(EntradaAutoinicio entrada);

// The facility for this process: the entry "<nombre>.desktop" in the user's
// autostart folder that starts the running program with `argumentos`. When
// the folder or the program cannot be found, every operation fails.
Autoinicio autoinicio_del_usuario(std::string nombre, std::vector<std::string> argumentos);

}  // namespace vurmo
