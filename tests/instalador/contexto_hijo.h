// The child programs of the sync tests: the loopback community and the
// server they read from the "contexto.json" their parent left for them.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogo/ajustes.h"
#include "instalador/sincronizar.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"

namespace vurmo {

// Points `prueba` at the community of the "contexto.json" in `dir` (its
// key, certificate, Fabric service and process list; files come from the
// test's CDN host) and answers the settings that name its server.
inline Ajustes ajustes_de_contexto(const std::filesystem::path& dir, PruebaSincronizacion& prueba) {
  const auto ctx = nlohmann::json::parse(prueba::leer_archivo(dir / "contexto.json"));
  prueba.catalogo.llave = ctx["llave"];
  prueba.catalogo.http.raices_extra_pem = ctx["ca"];
  prueba.catalogo.http.hosts_locales = {std::string(prueba::kHostCdn)};
  prueba.servicio_fabric = ctx["fabric"];
  prueba.raiz_procesos = ctx["proc"].get<std::string>();
  Ajustes ajustes;
  ajustes.servidor = ctx["base"];
  return ajustes;
}

}  // namespace vurmo
