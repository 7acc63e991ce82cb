// What the sync benchmarks set up alike: file contents, a catalogue of one
// Fabric profile and the seams that point a sync run at the loopback
// community.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "instalador/sincronizar.h"
#include "soporte/comunidad_prueba.h"

namespace vurmo::banco {

// `n` bytes that do not compress and cost little to make.
inline std::string bytes_de_relleno(std::size_t n, std::uint64_t semilla) {
  std::string s(n, '\0');
  std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// A signed-catalogue document with the one profile `id`, Minecraft 1.21.4
// with Fabric 0.16.10, whose pack is at `pack`.
inline std::string catalogo_de_un_perfil(const std::string& id, const std::string& nombre, const std::string& pack) {
  const nlohmann::json j = {
      {"formato", 1},
      {"nombre", nombre},
      {"perfiles",
       {{{"id", id},
         {"nombre", nombre},
         {"pack", pack},
         {"minecraft", "1.21.4"},
         {"loader", {{"tipo", "fabric"}, {"version", "0.16.10"}}}}}}};
  return j.dump();
}

// The seams of a sync run against `comunidad`: its key, its HTTP options,
// its Fabric service, and a process table under `tmp` with no game running.
inline PruebaSincronizacion prueba_contra(const prueba::ComunidadPrueba& comunidad, const std::filesystem::path& tmp) {
  PruebaSincronizacion p;
  p.catalogo.llave = comunidad.llave();
  p.catalogo.http = comunidad.opciones_http();
  p.servicio_fabric = comunidad.servicio_fabric();
  p.raiz_procesos = tmp / "sin-procesos";
  std::filesystem::create_directories(p.raiz_procesos / "proc");
  return p;
}

}  // namespace vurmo::banco
