/*
 * Builds EntornoUsuario values for tests of the configuration folder rule, each with this
 * process's real uid from getuid; any field a function leaves unset keeps EntornoUsuario's own
 * default.
 */
#include "soporte/entorno_prueba.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace vurmo::prueba {

EntornoUsuario entorno_con_xdg(const std::filesystem::path& xdg) {
  EntornoUsuario e;
  e.xdg_config_home = xdg.string();
  e.uid = ::getuid();
  return e;
}

EntornoUsuario entorno_temporal(const std::filesystem::path& tmp) {
  EntornoUsuario e;
  // The password database lookup is a callable; this one always answers with no home.
  e.home_de_cuenta = [] { return std::optional<std::string>(); };
  e.tmpdir = tmp.string();
  e.uid = ::getuid();
  return e;
}

EntornoUsuario entorno_de(std::optional<std::string> xdg, std::optional<std::string> home,
                          std::optional<std::string> home_de_cuenta, const std::filesystem::path& tmp) {
  EntornoUsuario e;
  e.xdg_config_home = std::move(xdg);
  e.home = std::move(home);
  // The optional is moved into the capture, so every call returns that same value, present or
  // empty.
  e.home_de_cuenta = [cuenta = std::move(home_de_cuenta)] { return cuenta; };
  e.tmpdir = tmp.string();
  e.uid = ::getuid();
  return e;
}

}  // namespace vurmo::prueba
