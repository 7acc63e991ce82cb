// The account session file "sesion-mercado": the web account's session
// token, kept by the program so that the account page never holds it.
//
// The token is a secret: it is never logged, never shown, never part of an
// error text, and its file is readable by the user alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/carpeta_configuracion.h"
#include "base/resultado.h"

namespace vurmo {

// "sesion-mercado" in the program's configuration folder, found by the same
// rule as the settings file. Fails only when that folder would lie in the
// shared temporary folder and is not safely ours (Archivos).
Resultado<std::filesystem::path> ruta_sesion(const EntornoUsuario& entorno = entorno_usuario());

// The stored token without Unicode white space at its ends, or nothing: no
// folder, no file, a symbolic link in its place, unreadable, not UTF-8, or
// blank. Never fails.
std::optional<std::string> leer_sesion(const EntornoUsuario& entorno = entorno_usuario());

// Stores exactly the bytes of `token` (an empty token reads as no session),
// creating the configuration folder and its missing parents. The file is
// replaced whole, through a temporary file and a rename, so a reader sees the
// old token or the new one and never part of one; no link is followed, and
// the file always ends with mode 0600. Fails with Archivos (a folder standing
// where the file goes, for one); the previous token then stays as it was.
Resultado<void> guardar_sesion(std::string_view token, const EntornoUsuario& entorno = entorno_usuario());

// Removes the file (a link in its place is removed, never its target). Never
// fails: a missing file or a refused removal is ignored.
void borrar_sesion(const EntornoUsuario& entorno = entorno_usuario());

// Removes the file only while it still holds the session `vigente` (what
// leer_sesion gave when the caller began; nothing for no session), so a
// token stored since then by a newer login stays. Never fails.
void borrar_sesion_si(const std::optional<std::string>& vigente,
                      const EntornoUsuario& entorno = entorno_usuario());

}  // namespace vurmo
