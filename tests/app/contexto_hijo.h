// The child programs of the update tests: the loopback community and the
// server they read from the "contexto.json" their parent left for them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/actualizacion/revision.h"
#include "app/app.h"
#include "catalogo/ajustes.h"
#include "instalador/hardware.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {

// What a child needs to reach the community `s` syncs with, on the server
// `base`: its parent writes it to "contexto.json" for app_de_contexto.
inline nlohmann::json contexto_de(const PruebaSincronizacion& s, const std::string& base) {
  return {{"base", base},
          {"llave", s.catalogo.llave},
          {"ca", s.catalogo.http.raices_extra_pem},
          {"hosts", s.catalogo.http.hosts_locales},
          {"fabric", s.servicio_fabric},
          {"proc", s.raiz_procesos.string()}};
}

// Points the sync of `prueba` at the community of the "contexto.json" in
// `dir` (its key, certificate, hosts, Fabric service and process list) and
// answers the program on its server, on a mid-range machine.
inline std::unique_ptr<App> app_de_contexto(const std::filesystem::path& dir, PruebaRevision& prueba) {
  const auto ctx = nlohmann::json::parse(prueba::leer_archivo(dir / "contexto.json"));
  PruebaSincronizacion& s = prueba.sincronizacion;
  s.catalogo.llave = ctx["llave"];
  s.catalogo.http.raices_extra_pem = ctx["ca"];
  s.catalogo.http.hosts_locales = ctx["hosts"].get<std::vector<std::string>>();
  s.servicio_fabric = ctx["fabric"];
  s.raiz_procesos = ctx["proc"].get<std::string>();
  InfoHardware hw;
  hw.nivel = NivelHardware::Medio;
  hw.variante = "rendimiento";
  Ajustes ajustes = ajustes_por_defecto();
  ajustes.servidor = ctx["base"];
  auto app = std::make_unique<App>(std::move(ajustes));
  app->hardware.obtener([hw] { return hw; });
  return app;
}

// Becomes this same program, running only the child test `prueba_hija`
// with `--vurmo-dir=<dir>` and `--vurmo-orden=<orden>`, on the home `home`
// (its settings below it). Its standard output goes nowhere; its standard
// error to the file `errores`, or nowhere without one.
[[noreturn]] inline void ejecutar_hijo(const std::string& prueba_hija, const std::filesystem::path& dir,
                                       const std::filesystem::path& home, const std::string& orden,
                                       const std::filesystem::path& errores = {}) {
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + prueba_hija, "--gtest_also_run_disabled_tests",
                                   "--vurmo-dir=" + dir.string(), "--vurmo-orden=" + orden};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string h = "HOME=" + home.string();
  std::string c = "XDG_CONFIG_HOME=" + (home / ".config").string();
  std::vector<char*> envp{h.data(), c.data(), nullptr};
  if (const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC); nulo >= 0) {
    ::dup2(nulo, STDOUT_FILENO);
    if (errores.empty()) ::dup2(nulo, STDERR_FILENO);
  }
  if (!errores.empty())
    if (const int err = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); err >= 0)
      ::dup2(err, STDERR_FILENO);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace vurmo
