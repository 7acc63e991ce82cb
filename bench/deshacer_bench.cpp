// The undo of an update that added many large files, timed against one
// `sha512sum -c` pass over those same files in the same round: the undo
// reads every added file once, to tell whether it still holds what the
// update wrote before it deletes it, and should cost no more than reading
// them.
//
// Each round installs version 1 (one small file), updates to version 2
// (the same file and N added ones, TOTAL MB in all) through the loopback
// community, runs `sha512sum -c` over the added files in the game folder
// (the files as the update left them, in the page cache like the undo's),
// then undoes the update.
//
//   deshacer_bench [--archivos N] [--mb TOTAL] [--rondas R]
//
// Defaults: 2,000 files, 1024 MB in all, 3 rounds; the medians are compared.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/digestos.h"
#include "comunidad_banco.h"
#include "instalador/aplicar.h"
#include "instalador/carpetas.h"
#include "instalador/sincronizar.h"
#include "objetivo.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using vurmo::banco::formato;
using vurmo::banco::mediana;
using vurmo::banco::segundos;
using vurmo::prueba::ArchivoComunidad;
using vurmo::prueba::ComunidadPrueba;

namespace {

[[noreturn]] void fallar(const std::string& que) {
  std::cerr << "deshacer_bench: " << que << "\n";
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 2000, mb = 1024;
  int rondas = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--archivos") n = std::stoul(argv[i + 1]);
    if (a == "--mb") mb = std::stoul(argv[i + 1]);
    if (a == "--rondas") rondas = std::stoi(argv[i + 1]);
  }
  if (n == 0 || rondas <= 0) fallar("hacen falta archivos y rondas");
  const std::size_t tamano = mb * 1024 * 1024 / n;
  std::printf("deshacer_bench: %zu archivos agregados de %zu bytes (%zu MB), %d rondas, %u núcleos\n", n, tamano, mb,
              rondas, std::thread::hardware_concurrency());

  ComunidadPrueba comunidad;
  vurmo::prueba::CarpetaTemporal tmp;
  std::vector<ArchivoComunidad> archivos = {{.ruta = "mods/base.jar", .contenido = "BASE", .metafile = false}};
  const std::string pack_1 = comunidad.publicar_pack("deshacer-1", "1", "1.21.4", "0.16.10", archivos);
  std::string sumas;
  for (std::size_t i = 0; i < n; ++i) {
    char nombre[48];
    std::snprintf(nombre, sizeof nombre, "mods/d%02zu/f%06zu.jar", i % 50, i);
    archivos.push_back({.ruta = nombre,
                        .contenido = vurmo::banco::bytes_de_relleno(tamano, i + 1),
                        .metafile = false});
    sumas += *vurmo::digesto_hex("sha512", archivos.back().contenido) + "  " + nombre + "\n";
  }
  const std::string pack_2 = comunidad.publicar_pack("deshacer-2", "2", "1.21.4", "0.16.10", archivos);
  archivos.clear();
  archivos.shrink_to_fit();
  comunidad.publicar_fabric("1.21.4", "0.16.10");
  {
    std::ofstream f(tmp / "sumas.txt");
    f << sumas;
  }

  const vurmo::PruebaSincronizacion prueba = vurmo::banco::prueba_contra(comunidad, tmp.ruta());
  vurmo::InfoHardware hw;
  hw.variante = "rendimiento";
  std::vector<double> deshacer, base;

  for (int ronda = 0; ronda < rondas; ++ronda) {
    const fs::path minecraft = tmp / ("home" + std::to_string(ronda)) / ".minecraft";
    fs::create_directories(minecraft);
    std::ofstream(minecraft / "launcher_profiles.json") << R"({"profiles": {}})";
    vurmo::Ajustes ajustes;
    ajustes.servidor = comunidad.base();
    ajustes.dirMinecraft = minecraft.string();
    const fs::path juego = *vurmo::carpeta_juego(minecraft, "deshacer");
    const auto sincronizar = [&](const std::string& pack, std::size_t esperados) {
      comunidad.publicar_catalogo(vurmo::banco::catalogo_de_un_perfil("deshacer", "Deshacer", pack));
      const auto r = vurmo::sincronizar_perfil(ajustes, hw, "deshacer", {}, false, {}, &prueba);
      if (!r.ok()) fallar(r.fallo().texto());
      if (r->cambios != esperados)
        fallar(formato("%llu cambios, se esperaban %zu", static_cast<unsigned long long>(r->cambios), esperados));
    };
    sincronizar(pack_1, 1);
    sincronizar(pack_2, n);

    // Both read the files from the page cache, where the update left them.
    ::sync();
    const std::string orden = "cd '" + juego.string() + "' && sha512sum --quiet -c '" + (tmp / "sumas.txt").string() + "'";
    const auto b0 = Reloj::now();
    if (std::system(orden.c_str()) != 0) fallar("sha512sum falló");
    base.push_back(segundos(Reloj::now() - b0));

    const auto t0 = Reloj::now();
    const auto r = vurmo::deshacer_ultimo(juego);
    deshacer.push_back(segundos(Reloj::now() - t0));
    if (!r.ok()) fallar("deshacer: " + r.fallo().texto());
    if (fs::exists(juego / "mods/d00/f000000.jar")) fallar("el deshacer dejó los archivos agregados");
    fs::remove_all(minecraft.parent_path());
    std::printf("ronda %d: deshacer %.3f s, sha512sum %.3f s\n", ronda + 1, deshacer.back(), base.back());
    std::fflush(stdout);
  }

  const double d = mediana(deshacer), b = mediana(base);
  vurmo::banco::imprimir_objetivo(formato("deshacer: actualización que agregó %zu archivos (%zu MB)", n, mb),
                                  formato("%.2f (%.3f s / sha512sum %.3f s)", d / b, d, b), "<= 1.0",
                                  d / b <= 1.0);
  return 0;
}
