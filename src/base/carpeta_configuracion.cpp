/*
 * Decides where the per-user configuration folder lives and optionally creates it. entorno_usuario
 * snapshots the environment variables and the uid, and wraps the password-database home in a lazy
 * callable. base_configuracion_usuario picks XDG_CONFIG_HOME, then HOME, then that callable.
 * carpeta_configuracion appends "VurmoSync" to the result, or else falls back to the temporary
 * folder, where carpeta_propia requires a directory owned by the user and closed to others.
 */
#include "base/carpeta_configuracion.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vurmo {
namespace {

std::optional<std::string> variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Empty and relative values count as unset: a relative configuration folder
// would follow the working folder around.
std::optional<std::filesystem::path> absoluta(const std::optional<std::string>& v) {
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::string> home_de_passwd(uid_t uid) {
  // sysconf may report no limit (-1); 16384 bytes is then the starting size.
  long tam = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(tam > 0 ? tam : 16384));
  for (;;) {
    struct passwd pw;
    struct passwd* res = nullptr;
    const int err = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
    // ERANGE means the buffer was too small, so it doubles (16384, 32768, …); once it reaches 1 <<
    // 20, a further ERANGE falls through and yields no home.
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || !res || !res->pw_dir) return std::nullopt;
    return std::string(res->pw_dir);
  }
}

Resultado<CarpetaConfiguracion> carpeta_propia(std::filesystem::path ruta, bool crear, uid_t uid) {
  // EEXIST is tolerated because the entry is then checked with lstat, which does not follow links,
  // so a link, a non-folder, or a folder that is foreign or open to others left at that name is
  // refused.
  if (crear && ::mkdir(ruta.c_str(), 0700) != 0 && errno != EEXIST) return Fallo::archivos(errno);
  struct stat st;
  if (::lstat(ruta.c_str(), &st) != 0) {
    // Not there yet: nothing to read from it, and nothing was asked to make it.
    if (errno == ENOENT && !crear) return CarpetaConfiguracion{std::move(ruta), true};
    return Fallo::archivos(errno);
  }
  const std::string inicio = "la carpeta " + ruta.string() + " no es segura: ";
  if (S_ISLNK(st.st_mode)) return Fallo::archivos(inicio + "es un enlace simbólico");
  if (!S_ISDIR(st.st_mode)) return Fallo::archivos(inicio + "no es una carpeta");
  if (st.st_uid != uid) return Fallo::archivos(inicio + "pertenece a otro usuario");
  // Any group or other permission bit refuses it: 0700 passes, 0750 fails.
  if ((st.st_mode & 077) != 0) return Fallo::archivos(inicio + "otros usuarios tienen acceso");
  return CarpetaConfiguracion{std::move(ruta), true};
}

}  // namespace

EntornoUsuario entorno_usuario() {
  EntornoUsuario e;
  e.xdg_config_home = variable("XDG_CONFIG_HOME");
  e.home = variable("HOME");
  e.tmpdir = variable("TMPDIR");
  e.uid = ::getuid();
  // The lookup is deferred: the callable runs only when neither XDG_CONFIG_HOME nor HOME holds an
  // absolute path.
  e.home_de_cuenta = [uid = e.uid] { return home_de_passwd(uid); };
  return e;
}

std::optional<std::filesystem::path> base_configuracion_usuario(const EntornoUsuario& e) {
  if (auto base = absoluta(e.xdg_config_home)) return base;
  std::optional<std::filesystem::path> home = absoluta(e.home);
  if (!home && e.home_de_cuenta) home = absoluta(e.home_de_cuenta());
  if (home) return *home / ".config";
  return std::nullopt;
}

Resultado<CarpetaConfiguracion> carpeta_configuracion(bool crear, const EntornoUsuario& e) {
  std::optional<std::filesystem::path> base = base_configuracion_usuario(e);
  if (!base) {
    const std::filesystem::path temporal = absoluta(e.tmpdir).value_or("/tmp");
    return carpeta_propia(temporal / "VurmoSync", crear, e.uid);
  }
  std::filesystem::path ruta = *base / "VurmoSync";
  if (crear) {
    std::error_code ec;
    // Missing parents are made too, and an existing folder is not an error.
    std::filesystem::create_directories(ruta, ec);
    if (ec) return Fallo::archivos(ec);
  }
  // No ownership or mode checks are made here, and compartida stays false.
  return CarpetaConfiguracion{std::move(ruta), false};
}

}  // namespace vurmo
