// Times a full local scan of an up-to-date profile of 200 files (about
// 1 GiB, from 1 KiB to 40 MiB each) against `sha512sum` over the same files,
// in the same run, and prints the ratio.
//
//   bench_escaneo [folder]   (default: a new folder under the temporary one)

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/digestos.h"
#include "base/procesos.h"
#include "instalador/escaneo.h"
#include "objetivo.h"

namespace fs = std::filesystem;
using namespace vurmo;
using banco::mediana;

namespace {

constexpr int kArchivos = 200;
constexpr std::uint64_t kMinimo = 1024;
constexpr std::uint64_t kMaximo = 40ull << 20;
constexpr int kRepeticiones = 3;

// Sizes from kMinimo to kMaximo whose sum is about 1 GiB: most files small,
// a few large, as in a real pack.
std::vector<std::uint64_t> tamanos() {
  std::vector<std::uint64_t> t;
  for (int i = 0; i < kArchivos; ++i) {
    const double x = static_cast<double>(i) / (kArchivos - 1);
    t.push_back(kMinimo + static_cast<std::uint64_t>(static_cast<double>(kMaximo - kMinimo) * std::pow(x, 6.8)));
  }
  // Spread the large ones over the plan instead of putting them all last.
  std::shuffle(t.begin(), t.end(), std::mt19937(12345));
  return t;
}

// Writes `tamano` pseudo-random bytes and returns their SHA-512.
std::string crear_archivo(const fs::path& p, std::uint64_t tamano, std::mt19937_64& azar) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  auto digestor = Digestor::crear("sha512");
  std::vector<std::uint64_t> bloque(8192);
  for (std::uint64_t hecho = 0; hecho < tamano;) {
    for (auto& w : bloque) w = azar();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tamano - hecho, bloque.size() * 8));
    const std::string_view trozo(reinterpret_cast<const char*>(bloque.data()), n);
    f.write(trozo.data(), static_cast<std::streamsize>(n));
    digestor->agregar(trozo);
    hecho += n;
  }
  if (!f.good()) {
    std::fprintf(stderr, "no se puede escribir %s\n", p.c_str());
    std::exit(1);
  }
  return digestor->terminar_hex();
}

template <class F>
double segundos(F&& f) {
  const auto inicio = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path raiz;
  bool temporal = false;
  if (argc > 1) {
    raiz = argv[1];
    fs::create_directories(raiz);
  } else {
    std::string plantilla = (fs::temp_directory_path() / "vurmo-bench-XXXXXX").string();
    if (!mkdtemp(plantilla.data())) return 1;
    raiz = plantilla;
    temporal = true;
  }
  const fs::path juego = raiz / "juego";

  std::printf("creando %d archivos en %s ...\n", kArchivos, juego.c_str());
  std::mt19937_64 azar(42);
  std::vector<ArchivoRemoto> plan;
  std::vector<std::string> rutas_absolutas;
  std::uint64_t total = 0;
  const auto t = tamanos();
  for (int i = 0; i < kArchivos; ++i) {
    char nombre[64];
    std::snprintf(nombre, sizeof nombre, "mods/mod-%03d.jar", i);
    const fs::path p = juego / nombre;
    const std::string hash = crear_archivo(p, t[i], azar);
    auto url = Url::parsear(std::string("https://cdn.modrinth.com/data/bench/") + nombre);
    plan.push_back(ArchivoRemoto{.ruta = nombre, .url = *url, .formato = "sha512", .hash = hash,
                                 .opcion = std::nullopt, .preservar = false});
    rutas_absolutas.push_back(p.string());
    total += t[i];
  }
  std::printf("total: %.1f MiB, de %.1f KiB a %.1f MiB\n", static_cast<double>(total) / (1 << 20),
              static_cast<double>(*std::min_element(t.begin(), t.end())) / 1024,
              static_cast<double>(*std::max_element(t.begin(), t.end())) / (1 << 20));

  // Up to date: the state records every file, as after a successful run.
  const auto primera = escanear_archivos("bench", plan, "1", {}, juego);
  if (!primera || !primera->descargas.empty()) {
    std::fprintf(stderr, "la revisión inicial no salió al día\n");
    return 1;
  }
  if (!escribir_estado(ruta_estado(juego), primera->estadoNuevo)) return 1;

  const auto revisar = [&](unsigned hilos) {
    // The scan as the program runs it: on the blocking pool, unless a
    // thread count is forced for comparison.
    const auto r = hilos ? escanear_archivos("bench", plan, "1", {}, juego, hilos)
                         : escanear_local("bench", plan, "1", {}, juego);
    if (!r || !r->descargas.empty() || !r->quitar.empty()) {
      std::fprintf(stderr, "la revisión no salió al día\n");
      std::exit(1);
    }
  };
  const auto sha512sum = [&] {
    OpcionesPrograma opciones;
    opciones.limite = std::chrono::minutes(10);
    const auto r = ejecutar_programa("sha512sum", rutas_absolutas, opciones);
    if (!r || !r->exito()) {
      std::fprintf(stderr, "sha512sum falló\n");
      std::exit(1);
    }
  };

  // Both read the files from the page cache, warmed by the creation above
  // and by the first scan.
  std::vector<double> t_sum, t_escaneo, t_un_hilo;
  for (int i = 0; i < kRepeticiones; ++i) {
    t_sum.push_back(segundos(sha512sum));
    t_escaneo.push_back(segundos([&] { revisar(0); }));
    t_un_hilo.push_back(segundos([&] { revisar(1); }));
  }
  const double sum = mediana(t_sum), escaneo = mediana(t_escaneo), un_hilo = mediana(t_un_hilo);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("procesadores: %u (usables por este proceso: %d)\n", std::thread::hardware_concurrency(),
              CPU_COUNT(&cpus));
  std::printf("sha512sum (un hilo):       %.3f s\n", sum);
  std::printf("revisión local (paralela): %.3f s\n", escaneo);
  std::printf("revisión local (un hilo):  %.3f s\n", un_hilo);
  std::printf("proporción revisión / sha512sum: %.2f (objetivo <= 0.50)\n", escaneo / sum);

  if (temporal) fs::remove_all(raiz);
  return 0;
}
