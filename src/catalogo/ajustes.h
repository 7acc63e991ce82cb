// The user's settings record and its file, "ajustes.json" in the program's
// configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/carpeta_configuracion.h"
#include "base/resultado.h"

namespace vurmo {

// Fields in file order; each JSON key is the field's name.
struct Ajustes {
  // Custom server base address; empty or blank for none.
  std::string servidor;
  // Profile id → optional-file key → chosen.
  std::map<std::string, std::map<std::string, bool>> selecciones;
  // Game memory in MB; empty: chosen by the program.
  std::optional<std::uint64_t> ramMb;
  // Custom Minecraft folder; empty or "": found by the program.
  std::optional<std::string> dirMinecraft;
  bool segundoPlano = true;
  bool autoActualizar = true;
  // The last catalogue announcement already shown.
  std::optional<std::string> anuncioVisto;
  bool avisoBandejaMostrado = false;
  // Profile id → direct entry to its game server (a missing id counts as on).
  std::map<std::string, bool> entrarDirecto;
  // Profile id → chosen variant id.
  std::map<std::string, std::string> variantes;
  // Profile ids already told that their variant does not suit the hardware.
  std::vector<std::string> avisosVariante;

  bool operator==(const Ajustes&) const = default;
};

// The settings file's path. Fails only when the folder would be in the shared
// temporary folder and is not safely ours.
Resultado<std::filesystem::path> ruta_ajustes(const EntornoUsuario& entorno = entorno_usuario());

// The record every field of which has its default.
Ajustes ajustes_por_defecto();

// The settings from the file. Never fails, never writes and never waits: a
// missing, unreadable, non-UTF-8 or invalid file gives the whole default
// record, and so does anything but a regular file (a FIFO, a device, a link
// to one) and a file above 1 MiB.
Ajustes cargar_ajustes(const EntornoUsuario& entorno = entorno_usuario());

// cargar_ajustes, except that a file that is there and cannot be read (no
// permission on it or on a folder on the way, a loop of links, a folder on
// the way linked to a drive that is away, a read error) fails with Archivos
// naming it instead of giving the defaults: it may hold the player's
// settings. A missing or damaged file still gives the defaults.
Resultado<Ajustes> leer_ajustes_guardados(const EntornoUsuario& entorno = entorno_usuario());

// The strict parse behind cargar_ajustes: an object (members in any order,
// unknown ones skipped, none twice) or an array of the field values in order.
// Fails with Formato holding the reader's text.
Resultado<Ajustes> leer_ajustes_json(std::string_view texto);

// The file's bytes: two-space pretty JSON, every field in order, null for an
// empty optional, no final line break.
std::string ajustes_json(const Ajustes& ajustes);

// Writes the whole record to the settings file (creating its folder), through
// a temporary file and a rename. A file that is there and cannot be read (as
// leer_ajustes_guardados says) is never replaced: the save fails. Fails with
// Archivos, whose sentence names the file or folder that failed.
Resultado<void> guardar(const Ajustes& ajustes, const EntornoUsuario& entorno = entorno_usuario());

// Looks, writing nothing, that guardar would get through now: the file that
// is there can be read, and its folder (or, while that is not there yet,
// the nearest folder on the way) takes a new file and a rename from this
// process as it runs (its effective user: a mode root ignores stops no
// one else). Fails as guardar would, with Archivos naming the file or the
// folder.
Resultado<void> probar_guardado(const EntornoUsuario& entorno = entorno_usuario());

// An independent deep copy.
Ajustes clonar_ajustes(const Ajustes& ajustes);

}  // namespace vurmo
