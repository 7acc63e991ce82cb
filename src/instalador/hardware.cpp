/*
 * Gathers Linux hardware facts from files under a root folder and from two outside programs, then
 * grades the machine as low, medium or high end and writes the Spanish recommendation texts.
 * detectar_hardware reads proc/cpuinfo for threads, brand and cores and proc/meminfo for RAM. It
 * then walks the card folders of sys/class/drm, reading each vendor id and video memory, and lets
 * nvidia-smi rows replace the NVIDIA cards' data in order. It finally hands the filled Sistema to
 * clasificar_hardware, which picks the main card through gpu_principal and builds `motivo` and
 * `resumen`. hardware_json turns the result into the ordered record.
 */
#include "instalador/hardware.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "base/lectura.h"
#include "base/procesos.h"
#include "base/texto_unicode.h"

namespace vurmo {

namespace {

// PCI vendor ids as read from a card's device/vendor file, used both for the maker text and for
// the integrated-card rules.
constexpr std::uint32_t kVendorNvidia = 0x10de;
constexpr std::uint32_t kVendorAmd = 0x1002;
constexpr std::uint32_t kVendorIntel = 0x8086;

// Thresholds of the grading.
constexpr std::uint64_t kRamBaja = 8501;     // below: low end
// RAM thresholds are in MB, like Sistema::ramMb; an 8192 MB machine (shown as "8 GB") is still
// below 8501 and counts as low end.
constexpr std::uint64_t kHilosBajos = 5;     // below: low end
constexpr std::uint64_t kVramAlta = 5800;    // at least: high end
constexpr std::uint64_t kRamAlta = 15000;    // at least: high end
constexpr std::uint64_t kNucleosAltos = 6;   // at least: high end
// In MB; also used for Intel cards, where an "Arc" card with less known memory still counts as
// integrated.
constexpr std::uint64_t kVramDedicada = 2048;  // AMD below this: integrated

// An unsigned number in the given base, the whole text, one leading '+'
// accepted.
template <class T>
std::optional<T> leer_numero(std::string_view t, int base) {
  // std::from_chars rejects a leading '+', so one is stripped here; a lone "+" leaves nothing and
  // gives none, and "++5" still fails.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  T v{};
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // ec catches no digits and overflow; the end check rejects trailing text, so "12 kB" or "12\n"
  // give none. A '-' sign fails too, since from_chars accepts no sign for unsigned types.
  if (ec != std::errc{} || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

void quitar_todo(std::string& texto, std::string_view quitar) {
  // Each pass searches again from the start, so pieces that join into a new match after a removal
  // are removed as well: "((R)R)" ends empty.
  for (std::size_t p; (p = texto.find(quitar)) != std::string::npos;) texto.erase(p, quitar.size());
}

std::string_view valor_cpuinfo(std::string_view linea) {
  const std::size_t dos_puntos = linea.find(':');
  // A line without a colon gives the whole line trimmed.
  return recortar(dos_puntos == std::string_view::npos ? linea : linea.substr(dos_puntos + 1));
}

// The logical processors of /proc/cpuinfo (one per block with a "processor"
// line), each with its brand text.
std::vector<std::string> procesadores_logicos(std::string_view cpuinfo) {
  std::vector<std::string> marcas;
  bool es_procesador = false;
  std::string marca;
  // Blocks are separated by empty lines; a block adds one entry only if it had a "processor" line,
  // and its brand stays empty without a "model name" line.
  auto cerrar = [&] {
    if (es_procesador) marcas.push_back(marca);
    es_procesador = false;
    marca.clear();
  };
  for (std::string_view linea : dividir(cpuinfo, '\n')) {
    if (linea.empty())
      cerrar();
    else if (linea.starts_with("processor"))
      es_procesador = true;
    else if (linea.starts_with("model name"))
      marca = valor_cpuinfo(linea);
  }
  // Closes the last block, which may end without an empty line.
  cerrar();
  return marcas;
}

std::optional<std::string> leer_utf8(const std::filesystem::path& archivo) {
  auto datos = leer_archivo_completo(archivo);
  // Text that is not valid UTF-8 is treated like a file that cannot be read.
  if (!datos || !es_utf8(*datos)) return std::nullopt;
  return std::move(*datos);
}

OpcionesPrograma opciones_de(const OrigenesHardware& o) {
  OpcionesPrograma op;
  op.limite = o.limite_programa;
  op.ruta_busqueda = o.ruta_programas;
  return op;
}

std::vector<GpuNvidia> lista_nvidia(const OrigenesHardware& o) {
  std::vector<GpuNvidia> lista;
  auto r = ejecutar_programa("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
                             opciones_de(o));
  // A missing program, a timeout or a failing exit status all mean no NVIDIA rows, and the drm
  // cards then keep their own names and memory.
  if (!r || !r->exito()) return lista;
  const std::string salida = utf8_con_reemplazo(r->salida);
  for (std::string_view linea : dividir(salida, '\n')) {
    // Lines that do not parse, such as a trailing empty line, are skipped.
    if (auto g = gpus_nvidia(linea)) lista.push_back(std::move(*g));
  }
  return lista;
}

// The device name that lspci gives for the card's PCI slot; empty when unknown.
std::string nombre_pci(const std::filesystem::path& tarjeta, const OrigenesHardware& o) {
  std::error_code ec;
  // The device link resolves to the PCI device folder, whose name is the slot address that lspci
  // -s expects.
  const std::filesystem::path real = std::filesystem::canonical(tarjeta / "device", ec);
  if (ec) return {};
  const std::string ranura = utf8_con_reemplazo(real.filename().native());
  // Its exit status says nothing useful: the output alone decides.
  auto r = ejecutar_programa("lspci", {"-mm", "-s", ranura}, opciones_de(o));
  if (!r) return {};
  std::vector<std::string> piezas = nombre_lspci(utf8_con_reemplazo(r->salida));
  // An unknown or short answer gives an empty name, which detectar_hardware later replaces with
  // "GPU <maker>".
  return piezas.size() >= 4 ? std::move(piezas[3]) : std::string();
}

std::string texto_fabricante(std::uint32_t vendor) {
  switch (vendor) {
    case kVendorNvidia: return "NVIDIA";
    case kVendorAmd: return "AMD";
    case kVendorIntel: return "Intel";
    default: return "otro";
  }
}

// Unknown memory counts as integrated.
bool integrada_por_memoria(const std::optional<std::uint64_t>& vram) { return !vram || *vram < kVramDedicada; }

std::string unir_razones(const std::vector<std::string>& razones) {
  if (razones.empty()) return "así el juego va más fluido";
  std::string r = razones.front();
  // Joins with commas and " y " before the last: three reasons give "a, b y c", one gives just
  // "a".
  for (std::size_t i = 1; i < razones.size(); ++i) r += (i + 1 == razones.size() ? " y " : ", ") + razones[i];
  return r;
}

// Halves round up through gigas: 7680 MB gives (7680 + 512) >> 10 = 8, so "8 GB".
std::string texto_gb(std::uint64_t mb) { return std::to_string(gigas(mb)) + " GB"; }

// Precondition: vramMb is set; each caller checks that first.
std::string tarjeta_con_memoria(const TarjetaVideo& t) { return t.nombre + " (" + texto_gb(*t.vramMb) + ")"; }

}  // namespace

std::uint64_t memoria_total(const std::filesystem::path& raiz) {
  auto texto = leer_archivo_completo(raiz / "proc/meminfo");
  if (!texto) return 0;
  for (std::string_view linea : dividir(*texto, '\n')) {
    if (!linea.starts_with("MemTotal:")) continue;
    // Skips the 9 characters of "MemTotal:"; only the first such line is used, and its value in kB
    // is turned into bytes.
    const std::vector<std::string_view> piezas = dividir_en_blancos(linea.substr(9));
    if (piezas.empty()) return 0;
    return leer_numero<std::uint64_t>(piezas[0], 10).value_or(0) * 1024;
  }
  return 0;
}

std::string_view texto_nivel(NivelHardware nivel) {
  switch (nivel) {
    case NivelHardware::Bajo: return "bajo";
    case NivelHardware::Medio: return "medio";
    case NivelHardware::Alto: return "alto";
  }
  // Reached only for a value outside the three enumerators.
  return "medio";
}

nlohmann::ordered_json hardware_json(const InfoHardware& info) {
  using J = nlohmann::ordered_json;
  J gpus = J::array();
  for (const TarjetaVideo& t : info.hardware.gpus) {
    J g = J::object();
    g["nombre"] = t.nombre;
    g["fabricante"] = t.fabricante;
    // Unknown memory is written as JSON null, not 0.
    g["vramMb"] = t.vramMb ? J(*t.vramMb) : J(nullptr);
    g["integrada"] = t.integrada;
    gpus.push_back(std::move(g));
  }
  J h = J::object();
  h["sistema"] = info.hardware.sistema;
  h["cpu"] = info.hardware.cpu;
  h["nucleos"] = info.hardware.nucleos;
  h["hilos"] = info.hardware.hilos;
  h["ramMb"] = info.hardware.ramMb;
  h["gpus"] = std::move(gpus);
  J j = J::object();
  j["nivel"] = std::string(texto_nivel(info.nivel));
  j["variante"] = info.variante;
  j["motivo"] = info.motivo;
  j["resumen"] = info.resumen;
  j["hardware"] = std::move(h);
  return j;
}

const TarjetaVideo* gpu_principal(const std::vector<TarjetaVideo>& gpus) {
  const TarjetaVideo* mejor = nullptr;
  for (const TarjetaVideo& t : gpus) {
    if (t.integrada) continue;
    // ">=" lets a later card with equal memory replace an earlier one.
    if (!mejor || t.vramMb.value_or(0) >= mejor->vramMb.value_or(0)) mejor = &t;
  }
  // With no dedicated card the first one is taken even though it is integrated.
  if (!mejor && !gpus.empty()) mejor = &gpus.front();
  return mejor;
}

// Any low-end reason decides Bajo; otherwise every high-end test must pass for Alto; otherwise
// Medio lists each test that was missed. For example 16000 MB, 8 threads, 6 cores and a dedicated
// 8192 MB card give no low reason, and 8192 ≥ 5800, 16000 ≥ 15000, 6 ≥ 6 give Alto.
InfoHardware clasificar_hardware(Sistema s) {
  InfoHardware info;
  const TarjetaVideo* principal = gpu_principal(s.gpus);
  // Shared by the reasons and by the summary.
  const std::string ram = texto_gb(s.ramMb) + " de RAM";

  std::vector<std::string> razones;
  if (s.ramMb < kRamBaja) razones.push_back("tu PC tiene " + ram);
  if (principal && principal->integrada) razones.push_back("tiene gráficos integrados (" + principal->nombre + ")");
  if (s.hilos < kHilosBajos) razones.push_back("su procesador tiene " + std::to_string(s.hilos) + " hilos");

  if (!razones.empty()) {
    info.nivel = NivelHardware::Bajo;
    info.variante = "rendimiento";
    info.motivo = "Te recomendamos Rendimiento: " + unir_razones(razones) + ".";
  } else if (principal && !principal->integrada && principal->vramMb && *principal->vramMb >= kVramAlta &&
             s.ramMb >= kRamAlta && s.nucleos >= kNucleosAltos) {
    info.nivel = NivelHardware::Alto;
    info.variante = "calidad";
    info.motivo = "Te recomendamos Calidad: tu PC tiene " + tarjeta_con_memoria(*principal) + ", " + ram + " y " +
                  std::to_string(s.nucleos) + " núcleos.";
  } else {
    info.nivel = NivelHardware::Medio;
    info.variante = "rendimiento";
    if (!principal)
      razones.push_back("no pudimos detectar tu tarjeta de video");
    else if (!principal->vramMb)
      razones.push_back("no pudimos leer la memoria de tu tarjeta de video");
    else if (*principal->vramMb < kVramAlta)
      razones.push_back("tu tarjeta de video tiene " + texto_gb(*principal->vramMb));
    if (s.ramMb < kRamAlta) razones.push_back("tu PC tiene " + ram);
    if (s.nucleos < kNucleosAltos) razones.push_back("su procesador tiene " + std::to_string(s.nucleos) + " núcleos");
    info.motivo = "Te recomendamos Rendimiento: " + unir_razones(razones) + ".";
  }

  std::vector<std::string> piezas;
  if (!s.cpu.empty()) piezas.push_back(s.cpu);
  piezas.push_back(std::to_string(s.nucleos) + " núcleos");
  piezas.push_back(ram);
  // An integrated card, or a dedicated one with unknown memory, is shown by name only.
  if (!principal)
    piezas.push_back("tarjeta de video desconocida");
  else if (!principal->integrada && principal->vramMb)
    piezas.push_back(tarjeta_con_memoria(*principal));
  else
    piezas.push_back(principal->nombre);
  for (std::size_t i = 0; i < piezas.size(); ++i) info.resumen += (i ? " · " : "") + piezas[i];

  // Moved only now because `principal` points into s.gpus and is used up to the line above.
  info.hardware = std::move(s);
  return info;
}

std::optional<std::string> leer_texto_recortado(const std::filesystem::path& archivo) {
  auto texto = leer_utf8(archivo);
  if (!texto) return std::nullopt;
  return std::string(recortar(*texto));
}

Resultado<std::vector<std::filesystem::path>> tarjetas_drm(const std::filesystem::path& carpeta_drm) {
  std::error_code ec;
  std::filesystem::directory_iterator it(carpeta_drm, ec);
  if (ec) return Fallo::archivos(ec);
  std::vector<std::filesystem::path> tarjetas;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string nombre = it->path().filename().native();
    // Keeps "card0" but not its connector folders such as "card0-HDMI-A-1"; names that are not
    // UTF-8 are skipped.
    if (es_utf8(nombre) && nombre.starts_with("card") && nombre.find('-') == std::string::npos)
      tarjetas.push_back(it->path());
  }
  // A folder that stops listing half-way keeps what was read.
  std::sort(tarjetas.begin(), tarjetas.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  // The sort is by text, so "card10" comes before "card2"; this order decides which nvidia-smi row
  // each NVIDIA card receives.
  return tarjetas;
}

std::optional<GpuNvidia> gpus_nvidia(std::string_view linea) {
  // Splitting at the last comma keeps a name that contains commas whole: "NVIDIA GeForce RTX 3060,
  // 12288" gives that name and 12288. A memory such as "[N/A]" gives none.
  const std::size_t coma = linea.rfind(',');
  if (coma == std::string_view::npos) return std::nullopt;
  auto memoria = leer_numero<std::uint64_t>(recortar(linea.substr(coma + 1)), 10);
  if (!memoria) return std::nullopt;
  return GpuNvidia{std::string(recortar(linea.substr(0, coma))), *memoria};
}

std::vector<std::string> nombre_lspci(std::string_view salida) {
  std::vector<std::string> piezas;
  // Splitting at quotes also keeps the slot text before the first quote as piece 0, so with
  // lspci's slot, class, vendor and device layout the device name is piece 3. The blank pieces
  // between quoted fields are dropped.
  for (std::string_view p : dividir(salida, '"')) {
    if (!recortar(p).empty()) piezas.emplace_back(p);
  }
  return piezas;
}

std::string limpiar_nombre_cpu(std::string_view marca) {
  std::string t;
  for (std::string_view p : dividir_en_blancos(marca)) {
    // White space is collapsed first so that " CPU" and " Processor" match with a single blank.
    if (!t.empty()) t += ' ';
    t += p;
  }
  for (std::string_view quitar : {"(R)", "(TM)", "(tm)", " CPU", " Processor"}) quitar_todo(t, quitar);
  if (const std::size_t arroba = t.find(" @"); arroba != std::string::npos) t.resize(arroba);
  // A core-count word such as "8-Core" goes with the blank before it.
  if (const std::size_t core = t.find("-Core"); core != std::string::npos) {
    if (const std::size_t blanco = t.rfind(' ', core); blanco != std::string::npos) t.resize(blanco);
  }
  return std::string(recortar(t));
}

std::uint64_t contar_nucleos(std::string_view cpuinfo) {
  // A (core id, physical id) pair, or ("", processor number) for a block
  // without both ids; a real core id is never empty, so the two cannot mix.
  std::set<std::pair<std::string, std::string>> nucleos;
  std::string procesador, nucleo, fisico;
  auto cerrar = [&] {
    // Hyper-threading siblings share a pair and are counted once: four blocks with core ids 0, 1,
    // 0, 1 on physical id 0 give 2 cores. A block with neither the ids nor a processor number adds
    // nothing.
    if (!nucleo.empty() && !fisico.empty())
      nucleos.emplace(nucleo, fisico);
    else if (!procesador.empty())
      nucleos.emplace(std::string(), procesador);
    procesador.clear();
    nucleo.clear();
    fisico.clear();
  };
  for (std::string_view linea : dividir(cpuinfo, '\n')) {
    if (linea.empty())
      cerrar();
    else if (linea.starts_with("processor"))
      procesador = valor_cpuinfo(linea);
    else if (linea.starts_with("core id"))
      nucleo = valor_cpuinfo(linea);
    else if (linea.starts_with("physical id"))
      fisico = valor_cpuinfo(linea);
  }
  cerrar();
  return nucleos.size();
}

InfoHardware detectar_hardware(const OrigenesHardware& o) {
  Sistema s;
  const std::optional<std::string> cpuinfo = leer_utf8(o.raiz / "proc/cpuinfo");
  const std::vector<std::string> marcas = cpuinfo ? procesadores_logicos(*cpuinfo) : std::vector<std::string>();
  // At least one thread even when cpuinfo is missing or has no processor blocks.
  s.hilos = std::max<std::uint64_t>(1, marcas.size());
  // Bytes to MB; 0 when meminfo gives nothing.
  s.ramMb = memoria_total(o.raiz) >> 20;
  if (!marcas.empty()) s.cpu = limpiar_nombre_cpu(marcas.front());
  // Without cpuinfo the core count falls back to the thread count.
  s.nucleos = cpuinfo ? contar_nucleos(*cpuinfo) : s.hilos;

  const std::vector<GpuNvidia> nvidia = lista_nvidia(o);
  std::size_t siguiente_nvidia = 0;
  auto tarjetas = tarjetas_drm(o.raiz / "sys/class/drm");
  if (tarjetas) {
    for (const std::filesystem::path& tarjeta : *tarjetas) {
      const std::optional<std::string> texto_vendor = leer_texto_recortado(tarjeta / "device/vendor");
      if (!texto_vendor) continue;
      std::string_view hex = *texto_vendor;
      while (hex.starts_with("0x")) hex.remove_prefix(2);
      const std::optional<std::uint32_t> vendor = leer_numero<std::uint32_t>(hex, 16);
      if (!vendor) continue;

      TarjetaVideo t;
      t.nombre = nombre_pci(tarjeta, o);
      if (auto texto = leer_texto_recortado(tarjeta / "device/mem_info_vram_total")) {
        // The VRAM file holds bytes and exists only for some drivers; the card's memory stays
        // unknown without it.
        if (auto bytes = leer_numero<std::uint64_t>(*texto, 10)) t.vramMb = *bytes >> 20;
      }
      // The n-th NVIDIA card folder in sorted order takes the n-th nvidia-smi row; NVIDIA cards
      // beyond the rows keep the lspci name and drm memory.
      if (*vendor == kVendorNvidia && siguiente_nvidia < nvidia.size()) {
        t.nombre = nvidia[siguiente_nvidia].nombre;
        t.vramMb = nvidia[siguiente_nvidia].memoriaMb;
        ++siguiente_nvidia;
      }
      t.fabricante = texto_fabricante(*vendor);
      if (t.nombre.empty()) t.nombre = "GPU " + t.fabricante;
      // NVIDIA and other makers keep integrada false; an Intel card is dedicated only when its
      // name has "Arc" and its known memory is at least 2048 MB.
      if (*vendor == kVendorAmd)
        t.integrada = integrada_por_memoria(t.vramMb);
      else if (*vendor == kVendorIntel)
        t.integrada = t.nombre.find("Arc") == std::string::npos || integrada_por_memoria(t.vramMb);
      s.gpus.push_back(std::move(t));
    }
  }
  return clasificar_hardware(std::move(s));
}

}  // namespace vurmo
