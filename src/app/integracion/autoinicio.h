// Start at login: an entry in the user's XDG autostart folder that starts the
// program when the desktop session begins. No GTK here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/carpeta_configuracion.h"
#include "base/resultado.h"

namespace vurmo {

// The start-at-login facility: whether its entry exists, and making or
// removing it. Each operation may fail.
struct Autoinicio {
  std::function<Resultado<bool>()> activo;
  std::function<Resultado<void>()> activar;
  std::function<Resultado<void>()> desactivar;
};

// Brings the entry in line with `iniciar_con_sesion`: asks whether it is
// enabled and enables or disables it when the answer differs. When the
// question fails, enables it for true and leaves everything as it is for
// false. Every failure is ignored.
void sincronizar_autoinicio(const Autoinicio& autoinicio, bool iniciar_con_sesion);

// The text of the desktop entry that starts `programa` with `argumentos`
// under the name `nombre`. The Exec line quotes and escapes as desktop
// entry files require, so any path survives. Fails with Formato when a
// text is not UTF-8 or holds a control character that an entry cannot carry.
Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos);

// The user's autostart folder: "autostart" under XDG_CONFIG_HOME when that is
// an absolute path, else under HOME/.config (HOME absolute), else under the
// account's home/.config. Fails with Archivos when there is no home at all.
Resultado<std::filesystem::path> carpeta_autoinicio(const EntornoUsuario& entorno);

// The running program's AppImage file, as the AppImage runtime passes it in
// APPIMAGE (an absolute path); none when the program does not run as one.
std::optional<std::filesystem::path> appimage_en_ejecucion();

// The file a new start must run: the AppImage when there is one (the
// executable inside it lives only while it is mounted), else this
// executable.
Resultado<std::filesystem::path> programa_en_ejecucion();

// Where and what the entry is.
struct EntradaAutoinicio {
  std::filesystem::path archivo;  // <autostart folder>/<name>.desktop
  std::string nombre;
  std::filesystem::path programa;
  std::vector<std::string> argumentos;
};

// The facility over one entry file: enabled means the file exists; enabling
// writes it atomically (making the folder when missing); disabling removes it.
Autoinicio autoinicio_xdg(EntradaAutoinicio entrada);

// The facility for this process: the entry "<nombre>.desktop" in the user's
// autostart folder that starts the running program with `argumentos`. When
// the folder or the program cannot be found, every operation fails.
Autoinicio autoinicio_del_usuario(std::string nombre, std::vector<std::string> argumentos);

}  // namespace vurmo
