// How sync runs scale with the number of files: a profile of small files (1
// to 10 KiB, each a metafile entry whose download is on the HTTPS stand-in
// of the mod CDN), taken through four steps at two sizes:
//
//   instalación     a whole install into an empty game folder
//   revisión        a run over the installed folder with nothing to do
//   actualización   a run after 1 % of the files changed
//   deshacer        the undo of that update
//
// Each step at the large size is printed against the same step at the small
// size: work that grows linearly gives the ratio of the sizes (10). The large
// install also shows how the transfers share connections.
//
//   escala_bench [--pequeno N] [--grande M] [--rondas R]
//
// Defaults: 2,000 and 20,000 files, 3 rounds; medians are compared.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>


#include "instalador/aplicar.h"
#include "instalador/carpetas.h"
#include "instalador/sincronizar.h"
#include "comunidad_banco.h"
#include "objetivo.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using vurmo::banco::bytes_de_relleno;
using vurmo::banco::catalogo_de_un_perfil;
using vurmo::banco::formato;
using vurmo::banco::mediana;
using vurmo::banco::segundos;
using vurmo::prueba::ArchivoComunidad;
using vurmo::prueba::ComunidadPrueba;

namespace {

constexpr const char* kPasos[] = {"instalación", "revisión al día", "actualización del 1 %", "deshacer"};
constexpr std::size_t kNumPasos = std::size(kPasos);

struct Medidas {
  std::size_t archivos = 0;
  std::vector<double> pasos[kNumPasos];
  // Of the first install.
  int conexiones_cdn = 0;
  int conexiones_servidor = 0;
  int reanudadas_cdn = 0;
};

[[noreturn]] void fallar(const std::string& que) {
  std::cerr << "escala_bench: " << que << "\n";
  std::exit(1);
}

Medidas medir(std::size_t n, int rondas) {
  Medidas m;
  m.archivos = n;
  ComunidadPrueba comunidad;
  vurmo::prueba::CarpetaTemporal tmp;

  // Version 1, then version 2 with every hundredth file changed, as two packs
  // served side by side; the catalogue names one or the other.
  std::vector<ArchivoComunidad> archivos;
  archivos.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char nombre[48];
    std::snprintf(nombre, sizeof nombre, "mods/d%02zu/f%06zu.jar", i % 50, i);
    archivos.push_back({.ruta = nombre, .contenido = bytes_de_relleno(1024 + (i * 7919) % (9 * 1024 + 1), i)});
  }
  const std::string pack_1 = comunidad.publicar_pack("escala-1", "1", "1.21.4", "0.16.10", archivos);
  std::size_t cambiados = 0;
  for (std::size_t i = 0; i < n; i += 100, ++cambiados)
    archivos[i].contenido = bytes_de_relleno(archivos[i].contenido.size(), i + n);
  const std::string pack_2 = comunidad.publicar_pack("escala-2", "2", "1.21.4", "0.16.10", archivos);
  archivos.clear();
  comunidad.publicar_fabric("1.21.4", "0.16.10");

  const vurmo::PruebaSincronizacion prueba = vurmo::banco::prueba_contra(comunidad, tmp.ruta());
  vurmo::InfoHardware hw;
  hw.variante = "rendimiento";

  for (int ronda = 0; ronda < rondas; ++ronda) {
    const fs::path minecraft = tmp / ("home" + std::to_string(ronda)) / ".minecraft";
    fs::create_directories(minecraft);
    std::ofstream(minecraft / "launcher_profiles.json") << R"({"profiles": {}})";
    vurmo::Ajustes ajustes;
    ajustes.servidor = comunidad.base();
    ajustes.dirMinecraft = minecraft.string();
    const fs::path juego = *vurmo::carpeta_juego(minecraft, "escala");

    auto sincronizar = [&](std::size_t esperados, const char* paso) {
      const auto t0 = Reloj::now();
      const auto r = vurmo::sincronizar_perfil(ajustes, hw, "escala", {}, false, {}, &prueba);
      const double s = segundos(Reloj::now() - t0);
      if (!r.ok()) fallar(std::string(paso) + ": " + r.fallo().texto());
      if (r->cambios != esperados)
        fallar(formato("%s: %llu cambios, se esperaban %zu", paso, static_cast<unsigned long long>(r->cambios),
                       esperados));
      return s;
    };

    comunidad.publicar_catalogo(catalogo_de_un_perfil("escala", "Escala", pack_1));
    const int cdn_antes = comunidad.cdn().conexiones(), servidor_antes = comunidad.servidor().conexiones(),
              reanudadas_antes = comunidad.cdn().sesiones_reanudadas();
    m.pasos[0].push_back(sincronizar(n, kPasos[0]));
    if (ronda == 0) {
      m.conexiones_cdn = comunidad.cdn().conexiones() - cdn_antes;
      m.conexiones_servidor = comunidad.servidor().conexiones() - servidor_antes;
      m.reanudadas_cdn = comunidad.cdn().sesiones_reanudadas() - reanudadas_antes;
    }
    m.pasos[1].push_back(sincronizar(0, kPasos[1]));
    comunidad.publicar_catalogo(catalogo_de_un_perfil("escala", "Escala", pack_2));
    m.pasos[2].push_back(sincronizar(cambiados, kPasos[2]));
    const auto t0 = Reloj::now();
    const auto r = vurmo::deshacer_ultimo(juego);
    m.pasos[3].push_back(segundos(Reloj::now() - t0));
    if (!r.ok()) fallar(std::string(kPasos[3]) + ": " + r.fallo().texto());
    fs::remove_all(minecraft.parent_path());

    std::printf("%6zu archivos, ronda %d:", n, ronda + 1);
    for (std::size_t p = 0; p < kNumPasos; ++p) std::printf("  %s %.3f s", kPasos[p], m.pasos[p].back());
    std::printf("\n");
    std::fflush(stdout);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t pequeno = 2000, grande = 20000;
  int rondas = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pequeno") pequeno = std::stoul(argv[i + 1]);
    if (a == "--grande") grande = std::stoul(argv[i + 1]);
    if (a == "--rondas") rondas = std::stoi(argv[i + 1]);
  }
  std::printf("escala_bench: %zu y %zu archivos de 1 a 10 KiB, %d rondas, %u núcleos\n", pequeno, grande, rondas,
              std::thread::hardware_concurrency());
  const Medidas p = medir(pequeno, rondas);
  const Medidas g = medir(grande, rondas);

  const double escala = static_cast<double>(grande) / static_cast<double>(pequeno);
  const double tope = escala * 1.2;
  std::printf("\n%-24s %12s %12s %8s\n", "paso (medianas)", formato("%zu", pequeno).c_str(),
              formato("%zu", grande).c_str(), "razón");
  double razones[kNumPasos];
  for (std::size_t k = 0; k < kNumPasos; ++k) {
    const double a = mediana(p.pasos[k]), b = mediana(g.pasos[k]);
    razones[k] = b / a;
    std::printf("%-24s %10.3f s %10.3f s %8.2f\n", kPasos[k], a, b, razones[k]);
  }
  for (const Medidas* m : {&p, &g})
    std::printf("instalación de %zu archivos: %.3f ms por archivo; %d conexiones al CDN (%d reanudaron la sesión "
                "TLS), %d al servidor\n",
                m->archivos, 1000 * mediana(m->pasos[0]) / static_cast<double>(m->archivos), m->conexiones_cdn,
                m->reanudadas_cdn, m->conexiones_servidor);

  for (std::size_t k = 0; k < kNumPasos; ++k)
    vurmo::banco::imprimir_objetivo(
        formato("escala: %s, %zu frente a %zu archivos", kPasos[k], grande, pequeno),
        formato("%.2f (%.3f s / %.3f s)", razones[k], mediana(g.pasos[k]), mediana(p.pasos[k])),
        formato("<= %.0f", tope), razones[k] <= tope);

  // Every transfer to a host reuses an open connection when one is free;
  // the connections opened after the first ones (the server closes each
  // after its thousandth request) resume a TLS session, nearly all of them
  // (two opened at the same moment may both need a full handshake).
  const int simultaneas = static_cast<int>(vurmo::kDescargasSimultaneas);
  const int despues = std::max(0, g.conexiones_cdn - simultaneas);
  const bool reutiliza = static_cast<std::size_t>(g.conexiones_cdn) * 100 <= grande &&
                         static_cast<std::size_t>(g.conexiones_servidor) * 100 <= grande &&
                         4 * g.reanudadas_cdn >= 3 * despues;
  vurmo::banco::imprimir_objetivo(
      formato("conexiones: instalación de %zu archivos", grande),
      formato("%d conexiones al CDN (%d con sesión TLS reanudada), %d al servidor; %.3f ms por archivo",
              g.conexiones_cdn, g.reanudadas_cdn, g.conexiones_servidor,
              1000 * mediana(g.pasos[0]) / static_cast<double>(grande)),
      formato("<= 1 conexión por 100 transferencias; de las nuevas tras las %d primeras, >= 3 de cada 4 reanudan TLS",
              simultaneas),
      reutiliza);
  return 0;
}
