// The child programs of the update tests: the loopback community and the
// server they read from the "contexto.json" their parent left for them.
#pragma once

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

}  // namespace vurmo
