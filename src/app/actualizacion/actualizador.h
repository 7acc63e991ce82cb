// The self-updater: the release manifest "latest.json", the version order,
// the package's signature check with the update key, and the install over the
// running AppImage. The network is behind `PedirActualizador`; nothing here
// knows GTK.
#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "configuracion/contexto.h"

namespace vurmo {

// A newer release found by a check.
struct Actualizacion {
  std::string version;  // normal form of a semantic version (no leading "v")
  std::string url;      // the package address
  std::string firma;    // base64 of the package's minisign signature file
  std::optional<std::string> notas;
  std::optional<std::string> fecha;  // RFC 3339
  nlohmann::json manifiesto;         // the whole release manifest
};

// --- Versions ---

// A semantic version "major.minor.patch[-pre][+build]", strictly: numbers
// without leading zeros, identifiers of [0-9A-Za-z-], none empty. Fails with
// Mensaje.
Resultado<VersionSemantica> leer_version(std::string_view texto);
// The text without its leading "v" characters.
std::string_view sin_v_inicial(std::string_view texto);
// The normal form: "1.2.3", "1.2.3-beta.1+abc".
std::string texto_version(const VersionSemantica& v);
// Semantic-version precedence: numbers compared as numbers, a pre-release
// before the release of the same number, build data ignored.
std::strong_ordering comparar_versiones(const VersionSemantica& a, const VersionSemantica& b);

// --- The release manifest ---

struct PaqueteManifiesto {
  std::string url;  // an absolute URL, as parsed
  std::string firma;
};

struct Manifiesto {
  VersionSemantica version;
  std::optional<std::string> notas;
  std::optional<std::string> fecha;
  // Present: the package per platform key; the top-level one is ignored.
  std::optional<std::map<std::string, PaqueteManifiesto>> plataformas;
  std::optional<PaqueteManifiesto> paquete;  // only without `plataformas`
};

// Reads a parsed "latest.json". Fails with Mensaje naming what is missing or
// wrong ("missing field `version`", "invalid value for `pub_date`: …", "the
// `url` field was not set on the updater response", …).
Resultado<Manifiesto> leer_manifiesto(const nlohmann::json& valor);

// Whether `texto` is an RFC 3339 date and time ("2024-05-01T12:00:00Z",
// "…:00.5+02:00").
bool fecha_rfc3339(std::string_view texto);

// The package for the first of `plataformas` the manifest has (or its
// top-level package when it has no platform table). Fails with "None of the
// fallback platforms `[…]` were found in the response `platforms` object".
Resultado<PaqueteManifiesto> paquete_para(const Manifiesto& m, const std::vector<std::string>& plataformas);

// The platform keys of this system, in the order tried:
// "linux-<arch>-appimage", "linux-<arch>".
Resultado<std::vector<std::string>> plataformas_del_sistema();

// --- The updater ---

// One answer of a GET. `error_cuerpo` is set when the status line and headers
// arrived but the body broke off.
struct RespuestaActualizador {
  long estado = 0;
  std::string cuerpo;
  std::optional<std::string> error_cuerpo;
};
// GET `url` with the header Accept `aceptar`; `solo_https` refuses every other
// scheme, on redirects too; a body longer than `tope` bytes (none: no limit)
// is not read. A failure means no answer was taken: none came (Mensaje), or
// it was refused (Red: a Transfer-Encoding other than chunked, a body past
// `tope`, a body that cannot be held in memory).
using PedirActualizador = std::function<Resultado<RespuestaActualizador>(
    const std::string& url, std::string_view aceptar, bool solo_https, std::optional<std::size_t> tope)>;

// The longest release manifest read: 4 MiB. A real one is about a KiB (a
// version, a date and a package address and signature per platform), so
// this is only there to keep a hostile or broken server from filling the
// memory. The package download has no such limit.
inline constexpr std::size_t kTopeManifiesto = 4 * 1024 * 1024;

struct Actualizador {
  std::vector<std::string> endpoints;  // manifest addresses, in the order to try
  std::string llave;                   // base64 of the minisign public key file
  std::string version_actual;          // the running program's version
  std::vector<std::string> plataformas;
  PedirActualizador pedir;
  // The running program's AppImage file; none when it does not run as one.
  std::function<std::optional<std::filesystem::path>()> appimage;
};

// Whether the updater can install a release: only over a running AppImage. A
// program installed any other way is updated by the system's package manager.
bool puede_instalar(const Actualizador& actualizador);

// The endpoints the updater accepts: at least one, each an https address.
Resultado<void> validar_endpoints(const std::vector<std::string>& endpoints);

// Asks the endpoints in order for the release manifest. Stops at the first
// valid manifest, at a 204 (no update) and at a 2xx body that is no JSON (that
// error); remembers a transport failure or an invalid manifest and goes on;
// skips any other status. Gives the release when its version is greater than
// the current one, none otherwise. Failures are Mensaje with the texts the
// page shows, or the Red of an answer the client refused (read with a limit
// of kTopeManifiesto).
Resultado<std::optional<Actualizacion>> consultar_actualizacion(const Actualizador& actualizador);

// Checks `paquete` against the release's signature with the update key: the
// key ids match, the signature (either minisign algorithm) and its trusted
// comment verify, and a "version:" field in the trusted comment names the
// announced version. Fails with Mensaje.
Resultado<void> verificar_paquete(std::string_view llave, std::string_view paquete, const Actualizacion& a);

// The program file a package holds: the package itself when it is an ELF
// file, the first ".AppImage" entry when it is a gzip-compressed tar archive.
// Fails with "invalid updater binary format" for anything else and "binary
// for the current target not found in the archive" for an archive without one.
Resultado<std::string> programa_del_paquete(std::string_view paquete);

// Replaces the file at `appimage` (a link to it is followed) with `programa`:
// written to a temporary file beside it, flushed, given the old file's
// permission bits and renamed over it, so the old file stays whole until the
// new one is complete. Fails with the I/O error's text.
Resultado<void> reemplazar_programa(const std::filesystem::path& appimage, std::string_view programa);

// Downloads the release's package, verifies it and installs it over the
// running AppImage; nothing is written before the signature verified. A
// program that does not run as an AppImage fails before anything is
// downloaded. Fails with Mensaje (or the Red of an answer the client
// refused); the installed program then stays as it was.
Resultado<void> instalar_paquete(const Actualizador& actualizador, const Actualizacion& a);

}  // namespace vurmo
