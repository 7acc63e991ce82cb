/*
 * Tests that grade a described machine and that detect one from files and programs.
 * clasificar_hardware turns a Sistema into an InfoHardware: a level, a variant, a reason sentence,
 * a one-line summary and an unchanged copy of the input. hardware_json serialises that result. The
 * text parsers are tested one by one. detectar_hardware is then run against the Maquina fixture.
 * It builds a fake root holding proc and sys files, plus a bin folder of shell scripts standing in
 * for nvidia-smi and lspci. It runs them under a time limit and feeds what it finds into the same
 * grading.
 */
#include "instalador/hardware.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/programa_falso.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::escribir_archivo;

// All-ones marker telling tarjeta to write no memory file; no real test passes this size.
constexpr std::uint64_t kSinVram = ~std::uint64_t{0};

// Builds a non-integrated NVIDIA card; field order is name, maker, memory in MB, integrated flag.
TarjetaVideo dedicada(std::string nombre, std::optional<std::uint64_t> vram) {
  return {std::move(nombre), "NVIDIA", vram, false};
}
// Integrated Intel card whose memory is always unknown.
TarjetaVideo integrada(std::string nombre) { return {std::move(nombre), "Intel", std::nullopt, true}; }

// A strong machine; each case below changes one value.
Sistema fuerte() {
  Sistema s;
  s.cpu = "AMD Ryzen 5 5600X";
  s.nucleos = 6;
  s.hilos = 12;
  s.ramMb = 16384;
  s.gpus = {dedicada("RTX", 8192)};
  return s;
}

// ---- Grading ----

TEST(Clasificar, UmbralesYMotivos) {
  // cambiar is a captureless lambda stored as a plain function pointer; it edits the strong base
  // machine to move one value across a threshold.
  struct Caso {
    const char* nombre;
    void (*cambiar)(Sistema&);
    NivelHardware nivel;
    const char* motivo;
  };
  // Neighbouring pairs pin each cut on raw MB, not on rounded GB. RAM 8500 is Bajo but 8501 is
  // Medio, and 14999 is Medio but 15000 is Alto. Threads 4 is Bajo and 5 is not. VRAM 5799 is
  // Medio and 5800 is Alto, and 5 cores is Medio. The sentence shows rounded GB, so 14999 MB reads
  // "15 GB" yet stays Medio. Several reasons are joined with commas and a final "y".
  const Caso casos[] = {
      {"fuerte", [](Sistema&) {}, NivelHardware::Alto,
       "Te recomendamos Calidad: tu PC tiene RTX (8 GB), 16 GB de RAM y 6 núcleos."},
      {"ram 8500", [](Sistema& s) { s.ramMb = 8500; }, NivelHardware::Bajo,
       "Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM."},
      {"ram 8501", [](Sistema& s) { s.ramMb = 8501; }, NivelHardware::Medio,
       "Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM."},
      {"hilos 4", [](Sistema& s) { s.hilos = 4; }, NivelHardware::Bajo,
       "Te recomendamos Rendimiento: su procesador tiene 4 hilos."},
      {"hilos 5", [](Sistema& s) { s.hilos = 5; }, NivelHardware::Alto,
       "Te recomendamos Calidad: tu PC tiene RTX (8 GB), 16 GB de RAM y 6 núcleos."},
      {"tres razones",
       [](Sistema& s) {
         // Yields three reasons, listed in the order RAM, integrated graphics, threads.
         s.ramMb = 8192;
         s.hilos = 4;
         s.gpus = {integrada("UHD Graphics 620")};
       },
       NivelHardware::Bajo,
       "Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM, tiene gráficos integrados (UHD Graphics 620) y su "
       "procesador tiene 4 hilos."},
      {"vram 5799", [](Sistema& s) { s.gpus[0].vramMb = 5799; }, NivelHardware::Medio,
       "Te recomendamos Rendimiento: tu tarjeta de video tiene 6 GB."},
      {"vram 5800", [](Sistema& s) { s.gpus[0].vramMb = 5800; }, NivelHardware::Alto,
       "Te recomendamos Calidad: tu PC tiene RTX (6 GB), 16 GB de RAM y 6 núcleos."},
      {"ram 14999", [](Sistema& s) { s.ramMb = 14999; }, NivelHardware::Medio,
       "Te recomendamos Rendimiento: tu PC tiene 15 GB de RAM."},
      {"ram 15000", [](Sistema& s) { s.ramMb = 15000; }, NivelHardware::Alto,
       "Te recomendamos Calidad: tu PC tiene RTX (8 GB), 15 GB de RAM y 6 núcleos."},
      {"nucleos 5 hilos 10",
       [](Sistema& s) {
         s.nucleos = 5;
         s.hilos = 10;
       },
       NivelHardware::Medio, "Te recomendamos Rendimiento: su procesador tiene 5 núcleos."},
      {"sin tarjeta", [](Sistema& s) { s.gpus.clear(); }, NivelHardware::Medio,
       "Te recomendamos Rendimiento: no pudimos detectar tu tarjeta de video."},
      {"vram desconocida", [](Sistema& s) { s.gpus[0].vramMb.reset(); }, NivelHardware::Medio,
       "Te recomendamos Rendimiento: no pudimos leer la memoria de tu tarjeta de video."},
      {"varias razones medias",
       [](Sistema& s) {
         s.gpus[0].vramMb = 4096;
         s.ramMb = 12288;
         s.nucleos = 4;
       },
       NivelHardware::Medio,
       "Te recomendamos Rendimiento: tu tarjeta de video tiene 4 GB, tu PC tiene 12 GB de RAM y su procesador tiene 4 "
       "núcleos."},
  };
  // Each case starts from a fresh strong machine, so one case's change never leaks into the next.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Sistema s = fuerte();
    c.cambiar(s);
    const InfoHardware info = clasificar_hardware(s);
    EXPECT_EQ(info.nivel, c.nivel);
    // Only the Alto level maps to the "calidad" variant; Medio and Bajo both map to "rendimiento".
    EXPECT_EQ(info.variante, c.nivel == NivelHardware::Alto ? "calidad" : "rendimiento");
    EXPECT_EQ(info.motivo, c.motivo);
    // The result carries the input machine back unchanged, so detection output and grading input
    // stay the same value.
    EXPECT_EQ(info.hardware, s);
  }
}

TEST(Clasificar, Resumen) {
  struct Caso {
    const char* nombre;
    void (*cambiar)(Sistema&);
    const char* resumen;
  };
  // The summary joins CPU name, cores, RAM in GB and the main card with " · ". An empty CPU name
  // drops its piece entirely, and "(N GB)" is shown only when the card's memory is known. With no
  // card the last piece becomes a fixed "unknown card" phrase. Cores are shown, never threads.
  const Caso casos[] = {
      {"dedicada con memoria", [](Sistema&) {},
       "AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · RTX (8 GB)"},
      {"sin lista de procesadores", [](Sistema& s) { s.cpu.clear(); }, "6 núcleos · 16 GB de RAM · RTX (8 GB)"},
      {"memoria desconocida", [](Sistema& s) { s.gpus[0].vramMb.reset(); },
       "AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · RTX"},
      {"integrada", [](Sistema& s) { s.gpus = {integrada("UHD Graphics 630")}; },
       "AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · UHD Graphics 630"},
      {"sin tarjeta", [](Sistema& s) { s.gpus.clear(); },
       "AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · tarjeta de video desconocida"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Sistema s = fuerte();
    c.cambiar(s);
    EXPECT_EQ(clasificar_hardware(s).resumen, c.resumen);
  }
}

// Rounds MB to GB with halves going up, as (mb + 512) / 1024 would: 511 gives 0, 512 gives 1, 1535
// gives 1 and 1536 gives 2.
TEST(Clasificar, GigasRedondeanLaMitadHaciaArriba) {
  EXPECT_EQ(gigas(0), 0u);
  EXPECT_EQ(gigas(511), 0u);
  EXPECT_EQ(gigas(512), 1u);
  EXPECT_EQ(gigas(1535), 1u);
  EXPECT_EQ(gigas(1536), 2u);
}

// Checks that the result points into the given vector rather than at a copy. A dedicated card
// beats integrated ones even when its memory is unknown. The dedicated card with the most memory
// wins, and the later one wins a tie.
TEST(Clasificar, GpuPrincipal) {
  const std::vector<TarjetaVideo> empate = {integrada("iGPU"), dedicada("A", 8192), dedicada("B", 8192)};
  EXPECT_EQ(gpu_principal(empate), &empate[2]);

  const std::vector<TarjetaVideo> mayor = {dedicada("A", 12288), dedicada("B", 8192)};
  EXPECT_EQ(gpu_principal(mayor), &mayor[0]);

  const std::vector<TarjetaVideo> desconocida = {integrada("iGPU"), dedicada("A", std::nullopt)};
  EXPECT_EQ(gpu_principal(desconocida), &desconocida[1]);

  // Unknown memory counts as 0, and the later card wins a tie.
  const std::vector<TarjetaVideo> ceros = {dedicada("A", 0), dedicada("B", std::nullopt)};
  EXPECT_EQ(gpu_principal(ceros), &ceros[1]);

  const std::vector<TarjetaVideo> solo_integradas = {integrada("i1"), integrada("i2")};
  // With only integrated cards the first one is chosen, unlike the later-wins tie rule for
  // dedicated cards.
  EXPECT_EQ(gpu_principal(solo_integradas), &solo_integradas[0]);

  // An empty list yields no card at all.
  EXPECT_EQ(gpu_principal({}), nullptr);
}

// The worked example: its texts and its JSON form as the page receives it.
constexpr const char* kJsonEjemplo =
    R"j({"nivel":"alto","variante":"calidad",)j"
    R"j("motivo":"Te recomendamos Calidad: tu PC tiene NVIDIA GeForce RTX 3060 (12 GB), 16 GB de RAM y 6 núcleos.",)j"
    R"j("resumen":"AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · NVIDIA GeForce RTX 3060 (12 GB)",)j"
    R"j("hardware":{"sistema":"linux","cpu":"AMD Ryzen 5 5600X","nucleos":6,"hilos":8,"ramMb":16384,)j"
    R"j("gpus":[{"nombre":"NVIDIA GeForce RTX 3060","fabricante":"NVIDIA","vramMb":12288,"integrada":false}]}})j";

// Eight threads on six cores, so "hilos" and "nucleos" differ in the JSON. "sistema" is not set
// here and comes from the Sistema default.
TEST(Clasificar, EjemploYSuJson) {
  Sistema s;
  s.cpu = "AMD Ryzen 5 5600X";
  s.nucleos = 6;
  s.hilos = 8;
  s.ramMb = 16384;
  s.gpus = {dedicada("NVIDIA GeForce RTX 3060", 12288)};
  const InfoHardware info = clasificar_hardware(s);
  // Comparing the whole dumped string fixes key order, the lack of spaces and the raw UTF-8 of "·"
  // and "ú".
  EXPECT_EQ(hardware_json(info).dump(), kJsonEjemplo);

  // Unknown video memory is null, not 0.
  s.gpus[0].vramMb.reset();
  EXPECT_TRUE(hardware_json(clasificar_hardware(s))["hardware"]["gpus"][0]["vramMb"].is_null());
}

// ---- Parsers ----

TEST(Hardware, NombreDeCpu) {
  // From the examples, the cleaner removes "(R)" and "(TM)", drops " CPU @ <clock>" and the "
  // N-Core Processor" tail, collapses runs of blanks and trims both ends.
  const std::pair<const char*, const char*> casos[] = {
      {"Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "Intel Core i7-8700K"},
      {"AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen 7 5800X"},
      {"  AMD   Ryzen 5 5600X 6-Core Processor  ", "AMD Ryzen 5 5600X"},
      {"Intel(R) Pentium(R) CPU G4560 @ 3.50GHz", "Intel Pentium G4560"},
      {"Quad-Core Thing", "Quad-Core Thing"},  // no blank before "-Core": unchanged
      {"", ""},
  };
  for (const auto& [marca, limpio] : casos) EXPECT_EQ(limpiar_nombre_cpu(marca), limpio) << marca;
}

TEST(Hardware, NucleosDeCpuinfo) {
  // Cores are counted as distinct (physical id, core id) pairs. Without core ids, each processor
  // block counts once. Text with no processor line gives 0. Colons may be padded with tabs or
  // spaces.
  const std::pair<const char*, std::uint64_t> casos[] = {
      // Two threads per core: 4 logical, 2 physical.
      {"processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 1\n\n"
       "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n",
       2},
      // The same core id on two sockets is two cores.
      {"processor: 0\nphysical id: 0\ncore id: 0\n\nprocessor: 1\nphysical id: 1\ncore id: 0\n\n", 2},
      // No core id: one per processor block.
      {"processor : 0\nmodel name : X\n\nprocessor : 1\n\nprocessor : 2\n", 3},
      {"", 0},
      {"model name : X\n", 0},
  };
  for (const auto& [texto, n] : casos) EXPECT_EQ(contar_nucleos(texto), n) << texto;
}

TEST(Hardware, LineasDeNvidiaSmi) {
  struct Caso {
    const char* linea;
    std::optional<GpuNvidia> gpu;
  };
  // One line parses as name and MB, split at the last comma and trimmed, including a trailing
  // carriage return. A leading "+" is accepted. A negative, empty or non-numeric memory field, or
  // a missing comma, yields no card.
  const Caso casos[] = {
      {"NVIDIA GeForce RTX 3060, 12288", GpuNvidia{"NVIDIA GeForce RTX 3060", 12288}},
      {"  A, B , +8192 \r", GpuNvidia{"A, B", 8192}},  // split at the last comma
      {"NVIDIA GeForce RTX 3060", std::nullopt},
      {"NVIDIA GeForce RTX 3060, [N/A]", std::nullopt},
      {"x, -1", std::nullopt},
      {"x, +", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(gpus_nvidia(c.linea), c.gpu) << c.linea;
}

TEST(Hardware, PiezasDeLspci) {
  // Splits a line into quoted and unquoted pieces. Quotes are removed, unquoted runs keep their
  // spaces (as in "01:00.0 ") and the final newline is dropped. Pieces that are empty or only
  // blanks, quoted or not, are discarded, which is why the last case leaves just "x".
  EXPECT_EQ(nombre_lspci("01:00.0 \"VGA compatible controller\" \"NVIDIA Corporation\" \"GA106 [GeForce RTX 3060]\" "
                         "-ra1 \"Micro-Star\" \"Device 397d\"\n"),
            (std::vector<std::string>{"01:00.0 ", "VGA compatible controller", "NVIDIA Corporation",
                                      "GA106 [GeForce RTX 3060]", " -ra1 ", "Micro-Star", "Device 397d"}));
  EXPECT_EQ(nombre_lspci("").size(), 0u);
  EXPECT_EQ(nombre_lspci("\"\" \"  \"x"), (std::vector<std::string>{"x"}));
}

TEST(Hardware, TextoRecortado) {
  // The content is trimmed of surrounding whitespace. A file holding byte 0xFF, a missing path and
  // a directory all give no value rather than an error.
  prueba::CarpetaTemporal dir;
  escribir_archivo(dir / "a", "  0x10de\n");
  escribir_archivo(dir / "malo", "\xFF\n");
  EXPECT_EQ(leer_texto_recortado(dir / "a"), "0x10de");
  EXPECT_EQ(leer_texto_recortado(dir / "malo"), std::nullopt);
  EXPECT_EQ(leer_texto_recortado(dir / "no-existe"), std::nullopt);
  EXPECT_EQ(leer_texto_recortado(dir.ruta()), std::nullopt);
}

// ---- Detection over a fixture tree and fake programs ----

constexpr const char* kNvidiaSmiArgs =
    R"([ "$1" = --query-gpu=name,memory.total ] && [ "$2" = --format=csv,noheader,nounits ] && [ $# = 2 ] || exit 9)";

// Each test gets a fresh temporary folder: "raiz" is the fake filesystem root and "bin" holds the
// fake programs.
class Maquina : public ::testing::Test {
 protected:
  fs::path raiz() const { return dir_ / "raiz"; }
  fs::path bin() const { return dir_ / "bin"; }

  OrigenesHardware origenes() const {
    OrigenesHardware o;
    o.raiz = raiz();
    // Programs are looked up only in the fake bin folder, so the machine's real tools cannot leak
    // into results.
    o.ruta_programas = bin().string();
    // 1.5 s is far below the "sleep 30" used by the slow fakes, so those runs must be cut off and
    // treated as giving no output.
    o.limite_programa = std::chrono::milliseconds(1500);
    return o;
  }

  void cpuinfo(std::string_view texto) { escribir_archivo(raiz() / "proc/cpuinfo", texto); }
  // meminfo holds kB, so 16384 MB is written as 16777216 kB. MemFree is present so that only
  // MemTotal is read.
  void memoria_mb(std::uint64_t mb) {
    escribir_archivo(raiz() / "proc/meminfo",
                     "MemTotal:       " + std::to_string(mb * 1024) + " kB\nMemFree:         1000 kB\n");
  }

  // A card folder "name" whose device entry links to the PCI slot folder, as in sysfs.
  void tarjeta(const std::string& nombre, const std::string& ranura, std::optional<std::string> vendor,
               std::uint64_t vram_mb = kSinVram) {
    // The PCI device folder holds the vendor file and, optionally, the VRAM total in bytes:
    // vram_mb << 20, so 512 becomes 536870912.
    const fs::path dispositivo = raiz() / "sys/devices/pci0000:00" / ranura;
    fs::create_directories(dispositivo);
    if (vendor) escribir_archivo(dispositivo / "vendor", *vendor + "\n");
    if (vram_mb != kSinVram) escribir_archivo(dispositivo / "mem_info_vram_total", std::to_string(vram_mb << 20) + "\n");
    const fs::path carpeta = raiz() / "sys/class/drm" / nombre;
    fs::create_directories(carpeta);
    // The relative link resolves from sys/class/drm/<name> up three levels to sys, then into
    // devices, so the target stays inside the temporary root.
    fs::create_directory_symlink("../../../devices/pci0000:00/" + ranura, carpeta / "device");
  }

  void nvidia_smi(std::string_view cuerpo) {
    prueba::escribir_programa(bin(), "nvidia-smi", std::string(kNvidiaSmiArgs) + "\n" + std::string(cuerpo));
  }

  // lspci -mm -s SLOT printing a device name per slot.
  void lspci(const std::map<std::string, std::string>& nombres, std::string_view despues = "") {
    // The guard makes the fake exit 9 unless called as "lspci -mm -s SLOT". A slot not in the map
    // matches no case and prints nothing.
    std::string s = R"([ "$1" = -mm ] && [ "$2" = -s ] && [ $# = 3 ] || exit 9)";
    s += "\ncase \"$3\" in\n";
    for (const auto& [ranura, nombre] : nombres)
      s += "  " + ranura + ") echo '" + ranura.substr(5) +
           " \"VGA compatible controller\" \"Vendor\" \"" + nombre + "\" -ra1 \"Sub\" \"Device 1\"' ;;\n";
    s += "esac\n";
    s += despues;
    prueba::escribir_programa(bin(), "lspci", s);
  }

  // The worked example's machine: 8 logical processors on 6 cores, 16 GB.
  void maquina_del_ejemplo() {
    std::string texto;
    for (int p = 0; p < 8; ++p) {
      // core id cycles p % 6, giving ids 0–5 then 0 and 1 again: eight logical processors on six
      // distinct cores of one socket.
      texto += "processor\t: " + std::to_string(p) + "\nvendor_id\t: AuthenticAMD\n" +
               "model name\t: AMD Ryzen 5 5600X 6-Core Processor\nphysical id\t: 0\n" +
               "core id\t\t: " + std::to_string(p % 6) + "\n\n";
    }
    cpuinfo(texto);
    memoria_mb(16384);
  }

  prueba::CarpetaTemporal dir_;
};

TEST_F(Maquina, EjemploCompletoDaElJsonExacto) {
  maquina_del_ejemplo();
  // The card has no memory file; its name and 12288 MB come from nvidia-smi.
  tarjeta("card0", "0000:01:00.0", "0x10de");
  // Entries that are not cards.
  fs::create_directories(raiz() / "sys/class/drm/card0-HDMI-A-1");
  fs::create_directories(raiz() / "sys/class/drm/renderD128");
  escribir_archivo(raiz() / "sys/class/drm/version", "drm 1.1.0\n");
  nvidia_smi("echo 'NVIDIA GeForce RTX 3060, 12288'");
  lspci({{"0000:01:00.0", "GA106 [GeForce RTX 3060]"}});

  EXPECT_EQ(hardware_json(detectar_hardware(origenes())).dump(), kJsonEjemplo);
}

TEST_F(Maquina, FabricanteIntegradaYNombre) {
  maquina_del_ejemplo();
  // From the expected list, AMD memory of at most 512 MB, or none, marks a card as integrated,
  // while 2048 MB does not. Cards 3 and 4 differ only in name, so Intel integration follows the
  // name. Bad or missing vendor files skip the card. Leading zeros and uppercase hex digits are
  // accepted. A card with no lspci name becomes "GPU <maker>".
  tarjeta("card0", "0000:01:00.0", "0x1002");             // AMD, no memory file
  tarjeta("card1", "0000:02:00.0", "0x1002", 512);        // AMD, 512 MB
  tarjeta("card2", "0000:03:00.0", "0x1002", 2048);       // AMD, 2048 MB
  tarjeta("card3", "0000:04:00.0", "0x8086", 16384);      // Intel Arc
  tarjeta("card4", "0000:05:00.0", "0x8086", 16384);      // Intel UHD
  tarjeta("card5", "0000:06:00.0", "0x1af4");             // other vendor, no name
  tarjeta("card6", "0000:07:00.0", "0X10de");             // "0X" is no prefix: skipped
  tarjeta("card7", "0000:08:00.0", "nvidia");             // not hexadecimal: skipped
  tarjeta("card8", "0000:09:00.0", std::nullopt);         // no vendor file: skipped
  tarjeta("card9", "0000:0a:00.0", "0x00000000010DE");    // long but 32-bit: NVIDIA
  lspci({{"0000:01:00.0", "Cezanne"},
         {"0000:02:00.0", "Renoir"},
         {"0000:03:00.0", "Navi 23"},
         {"0000:04:00.0", "DG2 [Arc A770]"},
         {"0000:05:00.0", "UHD Graphics 630"}});

  const InfoHardware info = detectar_hardware(origenes());
  const std::vector<TarjetaVideo> esperadas = {
      {"Cezanne", "AMD", std::nullopt, true},
      {"Renoir", "AMD", 512, true},
      {"Navi 23", "AMD", 2048, false},
      {"DG2 [Arc A770]", "Intel", 16384, false},
      {"UHD Graphics 630", "Intel", 16384, true},
      {"GPU otro", "otro", std::nullopt, false},
      {"GPU NVIDIA", "NVIDIA", std::nullopt, false},
  };
  EXPECT_EQ(info.hardware.gpus, esperadas);
}

// Only the valid first line is applied, to the first NVIDIA card, replacing its name and its 4096
// MB. The Intel card is passed over. The later NVIDIA cards keep their lspci names and sysfs
// memory, or none.
TEST_F(Maquina, NvidiaSmiReemplazaEnOrdenYSoloLasQueAlcanza) {
  maquina_del_ejemplo();
  tarjeta("card0", "0000:01:00.0", "0x10de", 4096);
  tarjeta("card1", "0000:02:00.0", "0x8086");
  tarjeta("card2", "0000:03:00.0", "0x10de", 6144);
  tarjeta("card3", "0000:04:00.0", "0x10de");
  nvidia_smi("printf 'RTX A, 12288\\nmala linea\\n'");
  lspci({{"0000:01:00.0", "GA106"}, {"0000:02:00.0", "UHD"}, {"0000:03:00.0", "TU116"}, {"0000:04:00.0", "GP107"}});

  const std::vector<TarjetaVideo> esperadas = {
      {"RTX A", "NVIDIA", 12288, false},
      {"UHD", "Intel", std::nullopt, true},
      {"TU116", "NVIDIA", 6144, false},
      {"GP107", "NVIDIA", std::nullopt, false},
  };
  EXPECT_EQ(detectar_hardware(origenes()).hardware.gpus, esperadas);
}

TEST_F(Maquina, NvidiaSmiAusenteFallidaLentaOIlegible) {
  struct Caso {
    const char* nombre;
    const char* cuerpo;  // nullptr: no such program
  };
  const Caso casos[] = {
      {"ausente", nullptr},
      {"falla", "echo 'RTX A, 12288'; exit 1"},
      {"lenta", "echo 'RTX A, 12288'; sleep 30"},
      {"ilegible", "echo 'NVIDIA-SMI has failed because it could not communicate with the NVIDIA driver.'"},
      {"memoria no numerica", "echo 'RTX A, [N/A]'"},
  };
  maquina_del_ejemplo();
  tarjeta("card0", "0000:01:00.0", "0x10de", 4096);
  tarjeta("card1", "0000:02:00.0", "0x10de");
  lspci({{"0000:01:00.0", "GA106"}, {"0000:02:00.0", "TU116"}});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Clears the previous case's program so that the absent case really has no nvidia-smi.
    fs::remove(bin() / "nvidia-smi");
    if (c.cuerpo) nvidia_smi(c.cuerpo);
    const std::vector<TarjetaVideo> esperadas = {
        {"GA106", "NVIDIA", 4096, false},
        {"TU116", "NVIDIA", std::nullopt, false},
    };
    const InfoHardware info = detectar_hardware(origenes());
    EXPECT_EQ(info.hardware.gpus, esperadas);
    // The main card is GA106 at 4096 MB, because unknown memory counts as 0, so the grade is Medio
    // on VRAM.
    EXPECT_EQ(info.motivo, "Te recomendamos Rendimiento: tu tarjeta de video tiene 4 GB.");
  }
}

TEST_F(Maquina, LspciAusenteFallidaLentaOIlegible) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> cuerpo;  // none: no such program
    const char* esperado;
  };
  // A full lspci line whose fourth piece, "Navi 23", is the name to use.
  const std::string linea = R"(echo '01:00.0 "VGA compatible controller" "AMD" "Navi 23" -ra1 "Sub" "Dev"')";
  const Caso casos[] = {
      {"ausente", std::nullopt, "GPU AMD"},
      // The exit status is not looked at: the output alone counts.
      {"falla con salida", linea + "; exit 1", "Navi 23"},
      {"lenta", linea + "; sleep 30", "GPU AMD"},
      {"pocas piezas", R"(echo '01:00.0 "VGA" "AMD"')", "GPU AMD"},
      {"sin salida", "exit 0", "GPU AMD"},
  };
  maquina_del_ejemplo();
  tarjeta("card0", "0000:01:00.0", "0x1002", 8192);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove(bin() / "lspci");
    // Written without an argument guard, so any call prints the case's output.
    if (c.cuerpo) prueba::escribir_programa(bin(), "lspci", *c.cuerpo);
    const InfoHardware info = detectar_hardware(origenes());
    // ASSERT stops the case before gpus[0] is read from an empty or longer list.
    ASSERT_EQ(info.hardware.gpus.size(), 1u);
    EXPECT_EQ(info.hardware.gpus[0], (TarjetaVideo{c.esperado, "AMD", 8192, false}));
  }
}

TEST_F(Maquina, SinCarpetaDrmNoHayTarjetas) {
  maquina_del_ejemplo();
  // Even a working nvidia-smi adds no card when the drm folder is missing; it only updates cards
  // already found there.
  nvidia_smi("echo 'NVIDIA GeForce RTX 3060, 12288'");
  lspci({});
  const InfoHardware info = detectar_hardware(origenes());
  EXPECT_TRUE(info.hardware.gpus.empty());
  EXPECT_EQ(info.nivel, NivelHardware::Medio);
  EXPECT_EQ(info.motivo, "Te recomendamos Rendimiento: no pudimos detectar tu tarjeta de video.");
  EXPECT_EQ(info.resumen, "AMD Ryzen 5 5600X · 6 núcleos · 16 GB de RAM · tarjeta de video desconocida");
}

TEST_F(Maquina, SinCpuinfoNiMemoria) {
  // No processor list: one thread, cores equal to threads, no name; no memory.
  fs::create_directories(raiz() / "sys/class/drm");
  const InfoHardware info = detectar_hardware(origenes());
  Sistema esperado;
  esperado.hilos = 1;
  esperado.nucleos = 1;
  EXPECT_EQ(info.hardware, esperado);
  EXPECT_EQ(info.nivel, NivelHardware::Bajo);
  // RAM 0 and one thread give Bajo. The missing card, which alone grades Medio, is left out of
  // this Bajo sentence.
  EXPECT_EQ(info.motivo, "Te recomendamos Rendimiento: tu PC tiene 0 GB de RAM y su procesador tiene 1 hilos.");
  EXPECT_EQ(info.resumen, "1 núcleos · 0 GB de RAM · tarjeta de video desconocida");
}

TEST_F(Maquina, CpuinfoSinCoreIdCuentaBloques) {
  // The double blank inside the model name must collapse to one in the cleaned name.
  cpuinfo("processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5-4460  CPU @ 3.20GHz\n\n"
          "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i5-4460  CPU @ 3.20GHz\n\n"
          "processor\t: 2\nmodel name\t: Intel(R) Core(TM) i5-4460  CPU @ 3.20GHz\n");
  memoria_mb(8192);
  const Sistema s = detectar_hardware(origenes()).hardware;
  EXPECT_EQ(s.cpu, "Intel Core i5-4460");
  EXPECT_EQ(s.hilos, 3u);
  // Without core ids, the three processor blocks count as three cores, equal to the thread count.
  EXPECT_EQ(s.nucleos, 3u);
  EXPECT_EQ(s.ramMb, 8192u);
}

}  // namespace
}  // namespace vurmo
