// One full install of a large profile from an empty game folder, against a
// loopback community server (signed catalogue and pack, metafiles, final
// files on a stand-in of the mod CDN over HTTPS), timed next to a baseline
// over the same files: `curl --parallel --parallel-max 4` into a folder,
// then `sha512sum -c`.
//
// The run is cut into phases by what can be seen from outside: the requests
// the servers receive, the run's progress events, the apply phase's renames
// (through the test rename hook) and the call's return.
//
//   sync_bench [--archivos N] [--mb TOTAL] [--rondas R]
//
// Defaults: 200 files, 1024 MB in all, 3 rounds; the medians are compared.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


#include "base/digestos.h"
#include "instalador/sincronizar.h"
#include "comunidad_banco.h"
#include "objetivo.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/gancho_renombre.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using vurmo::prueba::ArchivoComunidad;
using vurmo::prueba::ComunidadPrueba;
using vurmo::banco::bytes_de_relleno;
using vurmo::banco::mediana;
using vurmo::banco::segundos;

namespace {

void escribir(const fs::path& p, const std::string& datos) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << datos;
}

// The moments that divide one run into phases.
struct Marcas {
  std::mutex m;
  Reloj::time_point llamada, pack, ultimo_metaarchivo, fabric, primera_descarga, ultima_descarga, aplicando,
      ultimo_renombre, vuelta;
};
Marcas* marcas_actuales = nullptr;

struct Fase {
  const char* nombre;
  const char* desde;
  const char* hasta;
  Reloj::time_point Marcas::*inicio;
  Reloj::time_point Marcas::*fin;
};

constexpr Fase kFases[] = {
    {"catálogo", "llamada a sincronizar_perfil", "llega la petición de pack.toml", &Marcas::llamada, &Marcas::pack},
    {"resolución del pack", "llega la petición de pack.toml", "llega la del último metaarchivo", &Marcas::pack,
     &Marcas::ultimo_metaarchivo},
    {"escaneo y comprobaciones", "llega la del último metaarchivo", "llega la de la versión de Fabric",
     &Marcas::ultimo_metaarchivo, &Marcas::fabric},
    {"versión de Fabric y staging", "llega la de la versión de Fabric", "evento descargando 0/N", &Marcas::fabric,
     &Marcas::primera_descarga},
    {"descargas", "evento descargando 0/N", "evento descargando N/N", &Marcas::primera_descarga,
     &Marcas::ultima_descarga},
    {"descargas en disco", "evento descargando N/N", "evento aplicando", &Marcas::ultima_descarga,
     &Marcas::aplicando},
    {"aplicar (respaldo y movidas)", "evento aplicando", "último renombre en la carpeta", &Marcas::aplicando,
     &Marcas::ultimo_renombre},
    {"estado, launcher y vista", "último renombre en la carpeta", "vuelta de sincronizar_perfil",
     &Marcas::ultimo_renombre, &Marcas::vuelta},
};

vurmo::Resultado<void> al_renombrar(const fs::path&, const fs::path&) {
  if (marcas_actuales) marcas_actuales->ultimo_renombre = Reloj::now();
  return {};
}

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
  comunidad.publicar_catalogo(vurmo::banco::catalogo_de_un_perfil("bench", "Banco", pack));

  const vurmo::PruebaSincronizacion prueba = vurmo::banco::prueba_contra(comunidad, tmp.ruta());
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

  // Requests mark the ends of the network phases before the downloads.
  Marcas marcas;
  comunidad.servidor().al_llegar([&marcas](const std::string& ruta) {
    const auto ahora = Reloj::now();
    std::lock_guard lk(marcas.m);
    if (ruta == "/packs/bench/pack.toml" && marcas.pack == Reloj::time_point{}) marcas.pack = ahora;
    if (ruta.ends_with(".pw.toml")) marcas.ultimo_metaarchivo = std::max(marcas.ultimo_metaarchivo, ahora);
    if (ruta.starts_with("/fabric/")) marcas.fabric = ahora;
  });
  vurmo::prueba::gancho_renombre = al_renombrar;

  std::cout << "sync_bench: " << n_archivos << " archivos, " << (total >> 20) << " MiB, " << rondas << " rondas, "
            << std::thread::hardware_concurrency() << " núcleos\n";
  std::vector<double> tiempos_sync, tiempos_archivos, tiempos_base, antes_descargas;
  std::vector<std::vector<double>> tiempos_fase(std::size(kFases));
  const int conexiones_cdn_antes = comunidad.cdn().conexiones();
  for (int ronda = 0; ronda < rondas; ++ronda) {
    // The program: a whole sync run into an empty game folder.
    const fs::path home = tmp / ("home" + std::to_string(ronda));
    escribir(home / ".minecraft" / "launcher_profiles.json", R"({"profiles": {}})");
    ::setenv("HOME", home.c_str(), 1);
    {
      std::lock_guard lk(marcas.m);
      marcas.pack = marcas.ultimo_metaarchivo = marcas.fabric = marcas.primera_descarga = marcas.ultima_descarga =
          marcas.aplicando = marcas.ultimo_renombre = {};
    }
    // Each side starts with nothing left to write back: the fixture, the
    // other side's last round and its removal are on disk already, so a
    // flush inside the timed part only waits for that side's own files.
    ::sync();
    marcas_actuales = &marcas;
    marcas.llamada = Reloj::now();
    const auto r = vurmo::sincronizar_perfil(ajustes, hw, "bench", {}, false,
                                             [&](vurmo::Progreso p) {
                                               if (p.fase == "aplicando") marcas.aplicando = Reloj::now();
                                               if (p.fase != "descargando") return;
                                               if (p.hecho == 0) marcas.primera_descarga = Reloj::now();
                                               if (p.hecho == p.total) marcas.ultima_descarga = Reloj::now();
                                             },
                                             &prueba);
    marcas.vuelta = Reloj::now();
    marcas_actuales = nullptr;
    if (!r.ok() || r->cambios != n_archivos) {
      std::cerr << "sync_bench: la sincronización falló: " << (r.ok() ? "cambios" : r.fallo().texto()) << "\n";
      return 1;
    }
    tiempos_sync.push_back(segundos(marcas.vuelta - marcas.llamada));
    tiempos_archivos.push_back(segundos(marcas.ultima_descarga - marcas.primera_descarga));
    antes_descargas.push_back(segundos(marcas.primera_descarga - marcas.llamada));
    for (std::size_t f = 0; f < std::size(kFases); ++f)
      tiempos_fase[f].push_back(segundos(marcas.*kFases[f].fin - marcas.*kFases[f].inicio));
    fs::remove_all(home);

    // The baseline over the same files, in the same run.
    const fs::path destino = tmp / ("curl" + std::to_string(ronda));
    fs::create_directories(destino);
    const std::string orden = "cd '" + destino.string() + "' && curl --parallel --parallel-max 4 -sS --no-progress-meter --fail" +
                              " --cacert '" + ca.string() + "' --connect-to " + std::string(vurmo::prueba::kHostCdn) +
                              ":" + puerto + ":127.0.0.1:" + puerto + " -K '" + (tmp / "curl.conf").string() +
                              "' && sha512sum --quiet -c '" + (tmp / "sumas.txt").string() + "'";
    ::sync();
    const auto b0 = Reloj::now();
    const int estado = std::system(orden.c_str());
    const auto b1 = Reloj::now();
    if (estado != 0) {
      std::cerr << "sync_bench: la línea base falló (" << estado << ")\n";
      return 1;
    }
    tiempos_base.push_back(segundos(b1 - b0));
    fs::remove_all(destino);
    std::printf("ronda %d: sincronizar %.3f s (antes de descargar %.3f s, descargas %.3f s), curl + sha512sum %.3f s\n",
                ronda + 1, tiempos_sync.back(), antes_descargas.back(), tiempos_archivos.back(), tiempos_base.back());
  }

  const double sync = mediana(tiempos_sync), base = mediana(tiempos_base);
  std::printf("\nfases (medianas de %d rondas):\n", rondas);
  for (std::size_t f = 0; f < std::size(kFases); ++f)
    std::printf("  %-30s %7.3f s  %5.1f %%   desde «%s» hasta «%s»\n", kFases[f].nombre, mediana(tiempos_fase[f]),
                100 * mediana(tiempos_fase[f]) / sync, kFases[f].desde, kFases[f].hasta);
  std::printf("mediana: sincronizar %.3f s (descargas %.3f s), curl + sha512sum %.3f s\n", sync,
              mediana(tiempos_archivos), base);
  const int conexiones_cdn = comunidad.cdn().conexiones() - conexiones_cdn_antes;
  std::printf("conexiones al CDN en %d rondas (programa y línea base): %d para %zu descargas\n", rondas,
              conexiones_cdn, 2 * static_cast<std::size_t>(rondas) * n_archivos);

  const double antes = mediana(antes_descargas);
  using vurmo::banco::formato;
  vurmo::banco::imprimir_objetivo("sync: antes de la primera descarga",
                                  formato("%.1f %% (%.3f s de %.3f s)", 100 * antes / sync, antes, sync), "<= 15 %",
                                  antes <= 0.15 * sync);
  vurmo::banco::imprimir_objetivo("sync: razón frente a curl + sha512sum",
                                  formato("%.2f (%.3f s / %.3f s)", sync / base, sync, base), "<= 0.40",
                                  sync / base <= 0.40);
  return 0;
}
