// One full install of a large profile from an empty game folder, against a
// loopback community server (signed catalogue and pack, metafiles, final
// files on a stand-in of the mod CDN over HTTPS), timed next to a baseline
// over the same files: `curl --parallel --parallel-max 4` into a folder,
// then `sha512sum -c`.
//
//   sync_bench [--archivos N] [--mb TOTAL] [--rondas R]
//
// Defaults: 200 files, 1024 MB in all, 3 rounds; the medians are compared.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digestos.h"
#include "instalador/sincronizar.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using vurmo::prueba::ArchivoComunidad;
using vurmo::prueba::ComunidadPrueba;

namespace {

// Bytes that do not compress and cost little to make.
std::string bytes_de_relleno(std::size_t n, std::uint64_t semilla) {
  std::string s(n, '\0');
  std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::copy_n(reinterpret_cast<const char*>(&x), 8, s.data() + i);
  }
  return s;
}

void escribir(const fs::path& p, const std::string& datos) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << datos;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t n_archivos = 200;
  std::size_t total_mb = 1024;
  int rondas = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--archivos") n_archivos = std::stoul(argv[i + 1]);
    if (a == "--mb") total_mb = std::stoul(argv[i + 1]);
    if (a == "--rondas") rondas = std::stoi(argv[i + 1]);
  }

  ComunidadPrueba comunidad;
  vurmo::prueba::CarpetaTemporal tmp;

  // Sizes spread around the mean so the transfers do not end in lockstep.
  const std::size_t media = total_mb * 1024 * 1024 / n_archivos;
  std::vector<ArchivoComunidad> archivos;
  std::size_t total = 0;
  for (std::size_t i = 0; i < n_archivos; ++i) {
    const std::size_t tam = media / 2 + (media * ((i * 37) % 101)) / 100;
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "mods/f%03zu.jar", i);
    archivos.push_back({.ruta = nombre, .contenido = bytes_de_relleno(tam, i)});
    total += tam;
  }
  const std::string pack = comunidad.publicar_pack("bench", "1", "1.21.4", "0.16.10", archivos);
  comunidad.publicar_fabric("1.21.4", "0.16.10");
  const nlohmann::json catalogo = {
      {"formato", 1},
      {"nombre", "Banco"},
      {"perfiles",
       {{{"id", "bench"},
         {"nombre", "Banco"},
         {"pack", pack},
         {"minecraft", "1.21.4"},
         {"loader", {{"tipo", "fabric"}, {"version", "0.16.10"}}}}}}};
  comunidad.publicar_catalogo(catalogo.dump());

  vurmo::PruebaSincronizacion prueba;
  prueba.catalogo.llave = comunidad.llave();
  prueba.catalogo.http = comunidad.opciones_http();
  prueba.servicio_fabric = comunidad.servicio_fabric();
  prueba.raiz_procesos = tmp / "sin-procesos";
  fs::create_directories(prueba.raiz_procesos / "proc");
  vurmo::Ajustes ajustes;
  ajustes.servidor = comunidad.base();
  vurmo::InfoHardware hw;
  hw.variante = "rendimiento";

  // The baseline's inputs: one curl config line pair per file, and the
  // digests for sha512sum.
  const fs::path ca = tmp / "ca.pem";
  escribir(ca, comunidad.opciones_http().raices_extra_pem);
  std::string config, sumas;
  for (std::size_t i = 0; i < archivos.size(); ++i) {
    const std::string url = comunidad.cdn().url_con_host(vurmo::prueba::kHostCdn,
                                                         comunidad.ruta_cdn("bench", archivos[i].ruta));
    config += "url = \"" + url + "\"\noutput = \"" + std::to_string(i) + ".jar\"\n";
    sumas += *vurmo::digesto_hex("sha512", archivos[i].contenido) + "  " + std::to_string(i) + ".jar\n";
  }
  escribir(tmp / "curl.conf", config);
  escribir(tmp / "sumas.txt", sumas);
  const std::string puerto = std::to_string(comunidad.cdn().puerto());
  for (auto& a : archivos) std::string().swap(a.contenido);

  std::cout << "sync_bench: " << n_archivos << " archivos, " << (total >> 20) << " MiB, " << rondas << " rondas\n";
  std::vector<double> tiempos_sync, tiempos_archivos, tiempos_base;
  for (int ronda = 0; ronda < rondas; ++ronda) {
    // The program: a whole sync run into an empty game folder.
    const fs::path home = tmp / ("home" + std::to_string(ronda));
    escribir(home / ".minecraft" / "launcher_profiles.json", R"({"profiles": {}})");
    ::setenv("HOME", home.c_str(), 1);
    Reloj::time_point inicio_archivos{}, fin_archivos{};
    const auto t0 = Reloj::now();
    const auto r = vurmo::sincronizar_perfil(ajustes, hw, "bench", {}, false,
                                             [&](vurmo::Progreso p) {
                                               if (p.fase == "descargando" && p.hecho == 0) inicio_archivos = Reloj::now();
                                               if (p.fase == "listo") fin_archivos = Reloj::now();
                                             },
                                             &prueba);
    const auto t1 = Reloj::now();
    if (!r.ok() || r->cambios != n_archivos) {
      std::cerr << "sync_bench: la sincronización falló: " << (r.ok() ? "cambios" : r.fallo().texto()) << "\n";
      return 1;
    }
    tiempos_sync.push_back(segundos(t1 - t0));
    tiempos_archivos.push_back(segundos(fin_archivos - inicio_archivos));
    fs::remove_all(home);

    // The baseline over the same files, in the same run.
    const fs::path destino = tmp / ("curl" + std::to_string(ronda));
    fs::create_directories(destino);
    const std::string orden = "cd '" + destino.string() + "' && curl --parallel --parallel-max 4 -sS --fail" +
                              " --cacert '" + ca.string() + "' --connect-to " + std::string(vurmo::prueba::kHostCdn) +
                              ":" + puerto + ":127.0.0.1:" + puerto + " -K '" + (tmp / "curl.conf").string() +
                              "' && sha512sum --quiet -c '" + (tmp / "sumas.txt").string() + "'";
    const auto b0 = Reloj::now();
    const int estado = std::system(orden.c_str());
    const auto b1 = Reloj::now();
    if (estado != 0) {
      std::cerr << "sync_bench: la línea base falló (" << estado << ")\n";
      return 1;
    }
    tiempos_base.push_back(segundos(b1 - b0));
    fs::remove_all(destino);
    std::printf("ronda %d: sincronizar %.3f s (archivos %.3f s), curl + sha512sum %.3f s\n", ronda + 1,
                tiempos_sync.back(), tiempos_archivos.back(), tiempos_base.back());
  }

  const double sync = mediana(tiempos_sync), base = mediana(tiempos_base);
  std::printf("mediana: sincronizar %.3f s (archivos %.3f s), curl + sha512sum %.3f s\n", sync,
              mediana(tiempos_archivos), base);
  std::printf("razón sincronizar / línea base: %.2f (objetivo <= 1.10)\n", sync / base);
  return 0;
}
