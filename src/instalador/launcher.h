// The official Minecraft launcher: whether it or the game runs right now,
// the program's entry in its profile file, and the version files that entry
// starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/resultado.h"
#include "catalogo/ajustes.h"
#include "instalador/perfiles.h"

namespace vurmo {

// ---- Game and launcher processes ----

// A running process as the checks see it. Both fields are UTF-8, with every
// ill-formed sequence replaced by U+FFFD.
struct Proceso {
  std::string nombre;                   // the name the system reports (may be shortened)
  std::vector<std::string> argumentos;  // the command line, the program path first
};

// The lowercased (ASCII only) short name: the first argument after its last
// "/" or "\", or the reported name when that gives nothing.
std::string nombre_proceso(const Proceso& proceso);

// A fresh list of the processes under <raiz>/proc; production passes "/". A
// process whose details cannot be read is listed with what could be read.
std::vector<Proceso> procesos_en_marcha(const std::filesystem::path& raiz);

// True when a process's short name is one of the launcher's:
// "minecraftlauncher.exe", "minecraft.exe", "minecraft.windows.exe",
// "minecraft-launcher". Never fails.
bool launcher_en_marcha();
bool launcher_en_marcha(const std::filesystem::path& raiz);

// True when a Java runtime ("javaw.exe", "java.exe", "java") runs with one
// argument that contains the game folder's path, ASCII case ignored.
// Never fails.
bool juego_en_marcha(const std::filesystem::path& carpeta_juego);
bool juego_en_marcha(const std::filesystem::path& carpeta_juego, const std::filesystem::path& raiz);

// ---- The profile entry in launcher_profiles.json ----

// The entry of one profile in the launcher's profile file.
struct EntradaLauncher {
  std::string javaArgs;           // the Java arguments fitted to the machine
  std::string perfil;             // the profile id; only forms the entry key
  std::string name;               // "Vurmo – <profile name>"
  std::string lastVersionId;      // the version the entry starts
  std::filesystem::path gameDir;  // the profile's game folder
  std::string icon;               // icono_launcher()
  bool operator==(const EntradaLauncher&) const = default;
};

// The machine's total physical memory in MB (bytes shifted right by 20),
// read afresh from MemTotal in /proc/meminfo on every call; 0 when the
// system does not tell.
std::uint64_t ram_total_mb();

// The most memory the game may get on a machine with `ram_total` MB: 2048
// below 6501, 3072 below 8501, 4096 below 12501, else 60 % cut down to a
// multiple of 512.
std::uint64_t tope_ram_mb(std::uint64_t ram_total);

// Whether one token of a profile's Java arguments may be passed on: tokens
// that choose a collector ("-XX:+Use…GC") or its pause target
// ("-XX:MaxGCPauseMillis…") are refused, since the program sets those.
bool argumento_java_permitido(std::string_view token);

// The entry of `perfil` with its Java arguments computed: the heap is the
// setting `ramMb` (or else the profile's ramMinimaMB) capped by
// tope_ram_mb(ram_total) and never below 2048, the collector follows the
// heap, and the profile's own permitted arguments come last. Production
// passes ram_total_mb() as `ram_total`. The shared icon text is attached.
EntradaLauncher argumentos_java(const PerfilLocal& perfil, std::string name, std::string lastVersionId,
                                std::filesystem::path gameDir, std::optional<std::uint64_t> ramMb,
                                std::uint64_t ram_total);

// "data:image/png;base64," and the program's icon in base64, built once per
// process on first use (from any thread) and shared afterwards.
const std::string& icono_launcher();

// The entry's five members in the order the file shows them: "name",
// "lastVersionId", "gameDir", "javaArgs", "icon", each a JSON string
// (gameDir with ill-formed UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, nlohmann::json>> entrada_launcher(const EntradaLauncher& entrada);

// The key of a profile's entry: "vurmosync-<id>".
std::string clave_entrada_launcher(std::string_view perfil);

// The parsed "launcher_profiles.json" of the Minecraft folder. Fails with
// Archivos when it cannot be read and with Formato carrying the JSON
// reader's text when it is not strict JSON (a byte-order mark included).
Resultado<nlohmann::json> leer_perfiles_launcher(const std::filesystem::path& minecraft);

// The member "profiles" of `documento` when it is an object holding one;
// null otherwise.
const nlohmann::json* perfiles_de(const nlohmann::json& documento);
nlohmann::json* perfiles_de(nlohmann::json& documento);

// True when the file holds the profile's entry as an object whose five
// members equal those of `entrada`; other members ("lastUsed", "created",
// …) do not count. Any failure gives false.
bool entrada_launcher_al_dia(const std::filesystem::path& minecraft, const EntradaLauncher& entrada);

// Writes the profile's entry into the file: the five members and
// "lastUsed" replaced, "created" and "type": "custom" added to a new entry,
// everything else kept. Before the first write it keeps a copy of the file
// as "launcher_profiles.json.vurmosync-respaldo". Fails with what
// leer_perfiles_launcher gives, Archivos for the copy or the write, and
// Formato "launcher_profiles.json" (root or "profiles" not an object) or
// "perfil" (the entry not an object). On failure the file is unchanged.
// Holds cerrojo_perfiles_launcher() throughout. `ahora` is the time
// written; the overload without it takes the clock.
Resultado<void> escribir_entrada_launcher(const std::filesystem::path& minecraft,
                                          const EntradaLauncher& entrada);
Resultado<void> escribir_entrada_launcher(const std::filesystem::path& minecraft,
                                          const EntradaLauncher& entrada,
                                          std::chrono::system_clock::time_point ahora);

// The lock every read-modify-write of launcher_profiles.json holds, from
// the read to the rename, so two writers in this process never lose each
// other's changes. Not recursive.
std::mutex& cerrojo_perfiles_launcher();

// Writes `documento` over launcher_profiles.json: every object's members
// sorted by key, two-space indentation, no final newline, through
// "launcher_profiles.json.vurmosync-tmp" flushed to disk and renamed into
// place. A symbolic link is kept and its target rewritten; the permission
// bits stay. Fails with Formato when the document cannot be written as
// text and Archivos when the file cannot; the file is then unchanged. The
// caller holds cerrojo_perfiles_launcher() since it read the file.
Resultado<void> guardar_perfiles_launcher(const std::filesystem::path& minecraft,
                                          const nlohmann::json& documento);

// A time as the profile file writes it: UTC "2025-03-07T18:04:09.250Z".
std::string hora_perfiles_launcher(std::chrono::system_clock::time_point hora);

// A time as version documents write it: UTC "2025-03-07T18:04:09+00:00".
std::string hora_version(std::chrono::system_clock::time_point hora);

// ---- Version files ----

// The Fabric loader metadata service.
inline constexpr std::string_view kServicioFabric = "https://meta.fabricmc.net";

// 1 to 99 bytes of ASCII letters, digits and "-_.+", without "..".
bool id_version_valido(std::string_view id);

// 1 to 255 bytes of ASCII letters, digits and ".-:_[]": a host name or IP
// address, maybe bracketed, maybe with a port.
bool direccion_servidor_valida(std::string_view direccion);

// "fabric-loader-<loader>-<minecraft>".
std::string id_fabric(std::string_view minecraft, std::string_view loader);
// "vurmosync-<profile id>-directo".
std::string id_directo(std::string_view perfil);

// True when the profile has a game server and the setting entrarDirecto
// does not turn direct entry off for it (a missing id counts as on).
bool entrada_directa_activa(const PerfilLocal& perfil, const Ajustes& ajustes);

// The version the profile's launcher entry starts: the direct-entry id when
// direct entry is on, else the Fabric id.
std::string version_launcher(const PerfilLocal& perfil, const Ajustes& ajustes);

// True when <minecraft>/versions/<id>/<id>.json exists (links followed).
// Never fails.
bool existe_version(const std::filesystem::path& minecraft, std::string_view id);

// Makes sure the Fabric version of these Minecraft and loader versions is
// installed and returns its id. A present document is trusted as it is;
// otherwise it is fetched from the metadata service at `servicio` (tests
// only pass a loopback address), checked to be a JSON object naming that
// id, and stored byte for byte through a temporary file. The empty jar
// beside it is created when missing. Fails with Formato "versión inválida:
// <id>", Red (request or status), Formato (the JSON reader's text, or
// "respuesta inesperada de Fabric") or Archivos; nothing is stored then.
Resultado<std::string> instalar_fabric(const ClienteHttp& cliente, const std::filesystem::path& minecraft,
                                       std::string_view minecraft_version, std::string_view loader_version,
                                       std::string_view servicio = kServicioFabric);

// Makes sure the direct-entry version of the profile exists: it inherits
// from `fabric` and joins `direccion` on start. A present document with the
// same parent and game arguments is kept; any other is rewritten whole
// (through a temporary file) with the time `ahora`. The empty jar is
// created when missing. Returns the direct-entry id, or fails with Formato
// "entrada directa inválida: <id> → <address>" or Archivos.
Resultado<std::string> escribir_version_directa(const std::filesystem::path& minecraft,
                                                std::string_view perfil, std::string_view fabric,
                                                std::string_view direccion);
Resultado<std::string> escribir_version_directa(const std::filesystem::path& minecraft,
                                                std::string_view perfil, std::string_view fabric,
                                                std::string_view direccion,
                                                std::chrono::system_clock::time_point ahora);

}  // namespace vurmo
