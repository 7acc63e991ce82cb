// The program's entry in the official launcher's launcher_profiles.json.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/archivo_atomico.h"
#include "base/base64.h"
#include "base/json_estricto.h"
#include "base/lectura.h"
#include "base/texto_unicode.h"
#include "instalador/hardware.h"
#include "instalador/launcher.h"

namespace vurmo::incrustado {
extern const unsigned char icono_png[];
extern const std::size_t icono_png_tam;
}  // namespace vurmo::incrustado

namespace vurmo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArchivoPerfiles = "launcher_profiles.json";
constexpr std::string_view kTemporalPerfiles = "launcher_profiles.json.vurmosync-tmp";
constexpr std::string_view kRespaldo = "launcher_profiles.json.vurmosync-respaldo";
constexpr std::string_view kTemporalRespaldo = "launcher_profiles.json.vurmosync-respaldo-tmp";

struct Leido {
  std::string bytes;
  nlohmann::json documento;
};

// Reads the whole file and then parses it with the strict JSON reader. A read or parse failure
// returns at once, so the caller never gets a document without the exact bytes it came from.
Resultado<Leido> leer_documento_perfiles(const fs::path& minecraft) {
  VURMO_PROBAR(std::string bytes, leer_archivo_completo(minecraft / kArchivoPerfiles));
  VURMO_PROBAR(nlohmann::json documento, json::leer_valor(bytes));
  return Leido{std::move(bytes), std::move(documento)};
}

// The copy of the file as it was before the program first wrote it. It is
// made under a temporary name and renamed into place, so a copy that failed
// halfway never passes for the real one.
Resultado<void> asegurar_respaldo(const fs::path& minecraft, const std::string& bytes) {
  // An existing copy is kept as it is, so only the first write ever makes one. Later copies would
  // hold the program's own changes.
  struct stat st;
  if (::stat((minecraft / kRespaldo).c_str(), &st) == 0) return {};
  // The launcher's file may hold account data: the copy gets no more
  // permission than the file has. A dangling link in the copy's place is
  // replaced, not followed.
  OpcionesEscritura opciones{.seguir_enlace = false, .modo = 0600};
  // When the file cannot be stat'ed, the copy keeps mode 0600.
  if (::stat((minecraft / kArchivoPerfiles).c_str(), &st) == 0) opciones.modo = st.st_mode & 07777;
  return escribir_atomico(minecraft / kRespaldo, bytes, kTemporalRespaldo, opciones);
}

// "2025-03-07T18:04:09": the time in UTC to the second, rounded down.
std::string fecha_utc(std::chrono::system_clock::time_point hora) {
  // Flooring, rather than truncating, keeps times before the epoch rounding down too.
  const auto segundos = std::chrono::floor<std::chrono::seconds>(hora).time_since_epoch().count();
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char texto[48];
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return texto;
}

}  // namespace

// Shifting right by 20 divides by 1,048,576, rounded down.
std::uint64_t ram_total_mb() { return memoria_total("/") >> 20; }

// Below 6501 the cap is 2048, below 8501 it is 3072, and below 12501 it is 4096. Above that it is
// floor(T×6/5120)×512. For example, T=16000 gives 3×6 + 640×6/5120 = 18 + 0 = 18 blocks, which is
// 9216. T=12501 gives 12 + 2 = 14 blocks, which is 7168.
std::uint64_t tope_ram_mb(std::uint64_t ram_total) {
  if (ram_total < 6501) return 2048;
  if (ram_total < 8501) return 3072;
  if (ram_total < 12501) return 4096;
  // floor(T × 6 / 5120) without overflowing for any T.
  const std::uint64_t bloques = ram_total / 5120 * 6 + ram_total % 5120 * 6 / 5120;
  return bloques * 512;
}

bool argumento_java_permitido(std::string_view token) {
  // Rejects collector choices such as "-XX:+UseG1GC" and any pause target, because argumentos_java
  // sets both itself.
  const bool elige_colector = token.starts_with("-XX:+Use") && token.ends_with("GC");
  return !elige_colector && !token.starts_with("-XX:MaxGCPauseMillis");
}

EntradaLauncher argumentos_java(const PerfilLocal& perfil, std::string name, std::string lastVersionId,
                                fs::path gameDir, std::optional<std::uint64_t> ramMb,
                                std::uint64_t ram_total) {
  const std::uint64_t tope = tope_ram_mb(ram_total);
  // The setting wins over the profile's minimum, even when it is lower.
  const std::uint64_t deseada = ramMb.value_or(perfil.perfil.ramMinimaMB);
  // For example, a wanted 3000 with total 6000 has a cap of 2048, so r=2048: the heap is 2048 and
  // G1 is used. A wanted 1500 gives r=1500, which is raised to a 2048 heap. A wanted 5000 with
  // total 16000 gives a 5000 heap and ZGC.
  const std::uint64_t r = std::min(deseada, tope);
  const std::uint64_t heap = r >= 2049 ? r : 2048;
  const std::string_view colector = r < 4097 ? "-XX:+UseG1GC -XX:MaxGCPauseMillis=50" : "-XX:+UseZGC";

  std::string extra;
  // The profile's own pieces are kept in order and joined by single spaces, with rejected ones
  // dropped.
  for (std::string_view pieza : dividir_en_blancos(perfil.perfil.javaArgs)) {
    if (!argumento_java_permitido(pieza)) continue;
    if (!extra.empty()) extra += ' ';
    extra += pieza;
  }
  std::string texto = "-Xmx" + std::to_string(heap) + "M -Xms1024M " + std::string(colector);
  if (!extra.empty()) texto += " " + extra;

  return EntradaLauncher{
      .javaArgs = std::move(texto),
      .perfil = perfil.perfil.id,
      .name = std::move(name),
      .lastVersionId = std::move(lastVersionId),
      .gameDir = std::move(gameDir),
      .icon = icono_launcher(),
  };
}

const std::string& icono_launcher() {
  // A function-local static: initialised once, thread-safe, on first use.
  static const std::string texto =
      "data:image/png;base64," +
      base64_codificar({reinterpret_cast<const char*>(incrustado::icono_png), incrustado::icono_png_tam});
  return texto;
}

// These members are both written into the launcher entry and compared by entrada_launcher_al_dia,
// so the two stay in step. gameDir passes through utf8_con_reemplazo before it becomes a JSON
// string.
std::vector<std::pair<std::string, nlohmann::json>> entrada_launcher(const EntradaLauncher& e) {
  return {
      {"name", e.name},
      {"lastVersionId", e.lastVersionId},
      {"gameDir", utf8_con_reemplazo(e.gameDir.string())},
      {"javaArgs", e.javaArgs},
      {"icon", e.icon},
  };
}

std::string clave_entrada_launcher(std::string_view perfil) { return "vurmosync-" + std::string(perfil); }

Resultado<nlohmann::json> leer_perfiles_launcher(const fs::path& minecraft) {
  VURMO_PROBAR(Leido leido, leer_documento_perfiles(minecraft));
  return std::move(leido.documento);
}

// Returns null when the document is not an object or has no "profiles". The member's own type is
// left for the caller to check.
const nlohmann::json* perfiles_de(const nlohmann::json& documento) {
  if (!documento.is_object()) return nullptr;
  const auto it = documento.find("profiles");
  return it == documento.end() ? nullptr : &*it;
}

nlohmann::json* perfiles_de(nlohmann::json& documento) {
  // The returned pointer points into the non-const document passed in.
  return const_cast<nlohmann::json*>(perfiles_de(std::as_const(documento)));
}

// True only when every member from entrada_launcher is present and equal. created, lastUsed, type
// and foreign members are not compared. A missing or unreadable file counts as not up to date.
bool entrada_launcher_al_dia(const fs::path& minecraft, const EntradaLauncher& entrada) {
  const auto documento = leer_perfiles_launcher(minecraft);
  if (!documento.ok()) return false;
  const nlohmann::json* perfiles = perfiles_de(*documento);
  if (!perfiles || !perfiles->is_object()) return false;
  const auto it = perfiles->find(clave_entrada_launcher(entrada.perfil));
  if (it == perfiles->end() || !it->is_object()) return false;
  for (const auto& [clave, valor] : entrada_launcher(entrada)) {
    const auto miembro = it->find(clave);
    if (miembro == it->end() || *miembro != valor) return false;
  }
  return true;
}

// One process-wide mutex serialises each read-modify-write of the file.
std::mutex& cerrojo_perfiles_launcher() {
  static std::mutex cerrojo;
  return cerrojo;
}

Resultado<void> escribir_entrada_launcher(const fs::path& minecraft, const EntradaLauncher& entrada) {
  return escribir_entrada_launcher(minecraft, entrada, std::chrono::system_clock::now());
}

Resultado<void> escribir_entrada_launcher(const fs::path& minecraft, const EntradaLauncher& entrada,
                                          std::chrono::system_clock::time_point ahora) {
  // The lock spans read, copy and write, so two writers in this process cannot each read the old
  // file and drop the other's change.
  std::lock_guard<std::mutex> cerrado(cerrojo_perfiles_launcher());
  VURMO_PROBAR(Leido leido, leer_documento_perfiles(minecraft));
  // The copy is made from the bytes as read, before any change, and a failure stops the write.
  VURMO_EXIGIR(asegurar_respaldo(minecraft, leido.bytes));

  nlohmann::json& documento = leido.documento;
  if (!documento.is_object()) return Fallo::formato(std::string(kArchivoPerfiles));
  // A missing "profiles" is created, but one that is not an object fails rather than being
  // overwritten.
  if (!documento.contains("profiles")) documento["profiles"] = nlohmann::json::object();
  nlohmann::json& perfiles = documento["profiles"];
  if (!perfiles.is_object()) return Fallo::formato(std::string(kArchivoPerfiles));

  const std::string hora = hora_perfiles_launcher(ahora);
  const std::string clave = clave_entrada_launcher(entrada.perfil);
  // A new entry gets "created" and type "custom". An existing one keeps those and any other
  // members, while the members from entrada_launcher are overwritten.
  if (!perfiles.contains(clave)) perfiles[clave] = {{"created", hora}, {"type", "custom"}};
  nlohmann::json& miembro = perfiles[clave];
  if (!miembro.is_object()) return Fallo::formato("perfil");
  for (auto& [k, v] : entrada_launcher(entrada)) miembro[k] = std::move(v);
  // lastUsed is refreshed on every write, even when nothing else changed.
  miembro["lastUsed"] = hora;

  return guardar_perfiles_launcher(minecraft, documento);
}

Resultado<void> guardar_perfiles_launcher(const fs::path& minecraft, const nlohmann::json& documento) {
  std::string texto;
  try {
    // nlohmann::json keeps object members in a std::map, so they come out
    // sorted by key bytes; dump(2) writes no final newline.
    texto = documento.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Fallo::formato(e.what());
  }
  // Written with the default options, unlike the copy's explicit mode.
  return escribir_atomico(minecraft / kArchivoPerfiles, texto, kTemporalPerfiles);
}

std::string hora_perfiles_launcher(std::chrono::system_clock::time_point hora) {
  // Counts before the epoch give a negative remainder, and adding 1000 wraps it into 0..999. For
  // example, 1 ms before the epoch gives -1, then 999, and fecha_utc floors to the previous
  // second, so the result ends in 23:59:59.999Z.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(hora).time_since_epoch().count() % 1000;
  char texto[64];
  std::snprintf(texto, sizeof texto, "%s.%03dZ", fecha_utc(hora).c_str(),
                static_cast<int>((ms + 1000) % 1000));
  return texto;
}

// Seconds only, with an explicit UTC offset instead of "Z".
std::string hora_version(std::chrono::system_clock::time_point hora) { return fecha_utc(hora) + "+00:00"; }

}  // namespace vurmo
