/*
 * Keeps the demo's signing pair and the player's home on disk, and builds the program's
 * environment. llave_demo first asks cargar_llave for the pair already in the folder. cargar_llave
 * rebuilds a signer from the secret PEM and the key id taken from the public file, and accepts it
 * only when its public key text equals that file. Otherwise llave_demo writes a fresh pair. Every
 * file is written through escribir, which makes the parent folders and writes atomically through a
 * "tmp" sibling.
 */
#include "demo/casa_demo.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/archivo_atomico.h"
#include "base/base64.h"
#include "base/lectura.h"
#include "instalador/launcher.h"

namespace vurmo::demo {

namespace {

namespace fs = std::filesystem;

// Sets `modo` with conservar_modo off; llave_demo relies on this to give the secret key 0600.
Resultado<void> escribir(const fs::path& p, std::string_view datos, mode_t modo = 0644) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return Fallo::archivos(ec);
  OpcionesEscritura opciones;
  opciones.modo = modo;
  opciones.conservar_modo = false;
  return escribir_atomico(p, datos, nombre_con_extension(p, "tmp"), opciones);
}

// The pair kept in `carpeta`, if both files are there and match.
std::optional<prueba::Firmante> cargar_llave(const fs::path& carpeta) {
  const auto publica = leer_archivo_completo(carpeta / "llave.pub");
  const auto secreta = leer_archivo_completo(carpeta / "llave.pem");
  if (!publica.ok() || !secreta.ok()) return std::nullopt;
  // The key line is the second line: `salto` ends the first and `fin` ends the second. A file with
  // fewer than two newlines therefore yields no pair.
  const auto salto = publica->find('\n');
  const auto fin = salto == std::string::npos ? salto : publica->find('\n', salto + 1);
  if (fin == std::string::npos) return std::nullopt;
  // The key line is base64("Ed" + 8-byte key id + 32-byte public key).
  const auto bytes = base64_decodificar(std::string_view(*publica).substr(salto + 1, fin - salto - 1));
  if (!bytes.ok() || bytes->size() != 42 || !bytes->starts_with("Ed")) return std::nullopt;
  try {
    prueba::Firmante f(*secreta, bytes->substr(2, 8));
    // Comparing the rebuilt public key file with the stored one catches a public file that belongs
    // to another secret key.
    if (f.llave_publica() != *publica) return std::nullopt;
    return f;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

Resultado<prueba::Firmante> llave_demo(const fs::path& carpeta) {
  if (auto f = cargar_llave(carpeta)) return std::move(*f);
  prueba::Firmante f;
  // The secret half first: a public key file alone never passes for a pair.
  VURMO_EXIGIR(escribir(carpeta / "llave.pem", f.llave_secreta_pem(), 0600));
  VURMO_EXIGIR(escribir(carpeta / "llave.pub", f.llave_publica()));
  return f;
}

Resultado<void> preparar_casa(const fs::path& casa, const ComunidadDemo& comunidad) {
  std::error_code ec;
  // A home that does not exist yet is not an error here.
  fs::remove_all(casa, ec);
  if (ec) return Fallo::archivos(ec);
  VURMO_EXIGIR(escribir(casa / ".config/VurmoSync/ajustes.json",
                        "{\n  \"servidor\": \"" + comunidad.base() + "\",\n  \"segundoPlano\": false\n}"));
  VURMO_EXIGIR(escribir(casa / ".minecraft/launcher_profiles.json", "{\n  \"profiles\": {},\n  \"version\": 3\n}\n"));
  const std::string fabric = id_fabric(kMinecraft, kLoader);
  return escribir(casa / ".minecraft/versions" / fabric / (fabric + ".json"), comunidad.documento_fabric());
}

// The map drops texts without '=' and lets a later duplicate name win, so the result comes back
// sorted by name.
std::vector<std::string> entorno_programa(const fs::path& casa, const std::vector<std::string>& actual) {
  std::map<std::string, std::string> e;
  for (const std::string& s : actual)
    if (const auto igual = s.find('='); igual != std::string::npos) e[s.substr(0, igual)] = s.substr(igual + 1);
  e["HOME"] = casa;
  e["XDG_CONFIG_HOME"] = casa / ".config";
  e["XDG_DATA_HOME"] = casa / ".local/share";
  e["XDG_CACHE_HOME"] = casa / ".cache";
  e["XDG_STATE_HOME"] = casa / ".local/state";
  e["NO_PROXY"] = e["no_proxy"] = "127.0.0.1,localhost";
  std::vector<std::string> v;
  for (const auto& [k, valor] : e) v.push_back(k + "=" + valor);
  return v;
}

}  // namespace vurmo::demo
