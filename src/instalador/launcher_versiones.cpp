// The version files the launcher entry starts: the Fabric loader version and
// the direct-entry version that joins the community's game server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/archivo_atomico.h"
#include "base/json_estricto.h"
#include "base/lectura.h"
#include "instalador/launcher.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// ASCII ranges only, independent of locale.
bool es_alfanumerico_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

fs::path carpeta_version(const fs::path& minecraft, std::string_view id) {
  return minecraft / "versions" / id;
}

// The layout is versions/<id>/<id>.json.
fs::path documento_version(const fs::path& minecraft, std::string_view id) {
  return carpeta_version(minecraft, id) / (std::string(id) + ".json");
}

// The temporary name of a version document: its extension replaced.
std::string temporal_version(std::string_view id) {
  // Used as the temporary name for escribir_atomico.
  return nombre_con_extension(std::string(id) + ".json", "vurmosync-tmp");
}

// The jar the launcher expects beside a version document: created empty
// when missing, never written into.
Resultado<void> asegurar_jar(const fs::path& minecraft, std::string_view id) {
  const fs::path jar = carpeta_version(minecraft, id) / (std::string(id) + ".jar");
  if (existe(jar)) return {};
  // No O_TRUNC: a jar that appeared meanwhile keeps its bytes.
  const int fd = ::open(jar.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fallo::archivos(errno).en(jar);
  ::close(fd);
  return {};
}

Resultado<void> crear_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  // Succeeds when the folders already exist.
  fs::create_directories(carpeta, ec);
  if (ec) return Fallo::archivos(ec).en(carpeta);
  return {};
}

// Whether the present direct-entry document already inherits from `fabric`
// and joins `direccion`; nothing else in it counts.
bool directa_al_dia(const fs::path& documento, std::string_view fabric, std::string_view direccion) {
  // Any read or parse failure counts as out of date, so the document gets rewritten.
  const auto bytes = leer_archivo_completo(documento);
  if (!bytes.ok()) return false;
  const auto leido = json::leer_valor(*bytes);
  if (!leido.ok() || !leido->is_object()) return false;
  const nlohmann::json& doc = *leido;
  const auto padre = doc.find("inheritsFrom");
  if (padre == doc.end() || !padre->is_string() || padre->get_ref<const std::string&>() != fabric)
    return false;
  const auto argumentos = doc.find("arguments");
  if (argumentos == doc.end() || !argumentos->is_object()) return false;
  const auto juego = argumentos->find("game");
  // "game" must be exactly this two-element array; extra arguments make it out of date.
  return juego != argumentos->end() &&
         *juego == nlohmann::json::array({"--quickPlayMultiplayer", std::string(direccion)});
}

}  // namespace

bool id_version_valido(std::string_view id) {
  // For example, "1.20.1" passes, while "a..b" and any id over 99 characters fail.
  if (id.empty() || id.size() > 99 || id.find("..") != std::string_view::npos) return false;
  for (char c : id)
    if (!es_alfanumerico_ascii(c) && c != '-' && c != '_' && c != '.' && c != '+') return false;
  return true;
}

// Allows colons and brackets for a port or IPv6 form, such as "[::1]:25565". Spaces and slashes
// are refused.
bool direccion_servidor_valida(std::string_view direccion) {
  if (direccion.empty() || direccion.size() > 255) return false;
  for (char c : direccion)
    if (!es_alfanumerico_ascii(c) && std::string_view(".-:_[]").find(c) == std::string_view::npos)
      return false;
  return true;
}

// For example, ("1.20.1", "0.15.11") gives "fabric-loader-0.15.11-1.20.1".
std::string id_fabric(std::string_view minecraft, std::string_view loader) {
  return "fabric-loader-" + std::string(loader) + "-" + std::string(minecraft);
}

// The "-directo" suffix keeps this id apart from the launcher entry key of the same profile.
std::string id_directo(std::string_view perfil) { return "vurmosync-" + std::string(perfil) + "-directo"; }

// On by default for a profile with a server; only an explicit false in the settings turns it off.
bool entrada_directa_activa(const PerfilLocal& perfil, const Ajustes& ajustes) {
  if (!perfil.perfil.servidor) return false;
  const auto it = ajustes.entrarDirecto.find(perfil.perfil.id);
  return it == ajustes.entrarDirecto.end() || it->second;
}

std::string version_launcher(const PerfilLocal& perfil, const Ajustes& ajustes) {
  if (entrada_directa_activa(perfil, ajustes)) return id_directo(perfil.perfil.id);
  return id_fabric(perfil.perfil.minecraft, perfil.perfil.loader.version);
}

// Only the document is checked; the jar is handled by asegurar_jar.
bool existe_version(const fs::path& minecraft, std::string_view id) {
  return existe(documento_version(minecraft, id));
}

Resultado<std::string> instalar_fabric(const ClienteHttp& cliente, const fs::path& minecraft,
                                       std::string_view minecraft_version, std::string_view loader_version,
                                       std::string_view servicio) {
  const std::string id = id_fabric(minecraft_version, loader_version);
  // The id also vouches for both versions as parts of the request path:
  // only letters, digits and "-_.+", never "..".
  if (!id_version_valido(id)) return Fallo::formato("versión inválida: " + id);

  if (!existe_version(minecraft, id)) {
    const std::string url = std::string(servicio) + "/v2/versions/loader/" + std::string(minecraft_version) +
                            "/" + std::string(loader_version) + "/profile/json";
    VURMO_PROBAR(std::string cuerpo, bajar(cliente, url));
    VURMO_PROBAR(nlohmann::json doc, json::leer_valor(cuerpo));
    const auto nombre = doc.is_object() ? doc.find("id") : doc.end();
    // The fetched document must name the same id, so the folder, file name and content agree.
    if (!doc.is_object() || nombre == doc.end() || !nombre->is_string() ||
        nombre->get_ref<const std::string&>() != id)
      return Fallo::formato("respuesta inesperada de Fabric");
    VURMO_EXIGIR(crear_carpeta(carpeta_version(minecraft, id)));
    // Later runs only look for the document, so a half-written one would
    // never be fetched again: it goes through a temporary file.
    VURMO_EXIGIR(escribir_atomico(documento_version(minecraft, id), cuerpo, temporal_version(id)));
  }
  // Runs even when the document already existed, so a missing jar is restored.
  VURMO_EXIGIR(asegurar_jar(minecraft, id));
  return id;
}

Resultado<std::string> escribir_version_directa(const fs::path& minecraft, std::string_view perfil,
                                                std::string_view fabric, std::string_view direccion) {
  return escribir_version_directa(minecraft, perfil, fabric, direccion, std::chrono::system_clock::now());
}

Resultado<std::string> escribir_version_directa(const fs::path& minecraft, std::string_view perfil,
                                                std::string_view fabric, std::string_view direccion,
                                                std::chrono::system_clock::time_point ahora) {
  const std::string id = id_directo(perfil);
  // fabric becomes inheritsFrom and direccion a game argument, so both are checked along with the
  // id.
  if (!id_version_valido(id) || !id_version_valido(fabric) || !direccion_servidor_valida(direccion))
    return Fallo::formato("entrada directa inválida: " + id + " → " + std::string(direccion));

  const fs::path documento = documento_version(minecraft, id);
  // Rewritten only when stale, so time and releaseTime keep the first write's value otherwise.
  if (!directa_al_dia(documento, fabric, direccion)) {
    const std::string hora = hora_version(ahora);
    // Inherits everything from the Fabric version and adds only the join arguments, with no
    // libraries or JVM arguments.
    const nlohmann::json doc = {
        {"arguments",
         {{"game", nlohmann::json::array({"--quickPlayMultiplayer", std::string(direccion)})},
          {"jvm", nlohmann::json::array()}}},
        {"id", id},
        {"inheritsFrom", std::string(fabric)},
        {"libraries", nlohmann::json::array()},
        {"releaseTime", hora},
        {"time", hora},
        {"type", "release"},
    };
    std::string texto;
    try {
      texto = doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
      return Fallo::formato(e.what());
    }
    VURMO_EXIGIR(crear_carpeta(carpeta_version(minecraft, id)));
    VURMO_EXIGIR(escribir_atomico(documento, texto, temporal_version(id)));
  }
  // Ensured even when the document was already up to date.
  VURMO_EXIGIR(asegurar_jar(minecraft, id));
  return id;
}

}  // namespace vurmo
