// Hardware detection: grades the machine and recommends a variant.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.h"

namespace vurmo {

enum class NivelHardware { Bajo = 0, Medio = 1, Alto = 2 };

// "bajo", "medio" or "alto".
std::string_view texto_nivel(NivelHardware nivel);

struct TarjetaVideo {
  std::string nombre;
  std::string fabricante;  // "NVIDIA", "AMD", "Intel" or "otro"
  std::optional<std::uint64_t> vramMb;
  bool integrada = false;
  bool operator==(const TarjetaVideo&) const = default;
};

struct Sistema {
  std::string sistema = "linux";
  std::string cpu;
  std::uint64_t nucleos = 0;
  std::uint64_t hilos = 1;
  std::uint64_t ramMb = 0;
  std::vector<TarjetaVideo> gpus;
  bool operator==(const Sistema&) const = default;
};

struct InfoHardware {
  NivelHardware nivel = NivelHardware::Medio;
  std::string variante;
  std::string motivo;
  std::string resumen;
  Sistema hardware;
  bool operator==(const InfoHardware&) const = default;
};

// The record as the page receives it, keys in their fixed order and
// `vramMb` a number or null.
nlohmann::ordered_json hardware_json(const InfoHardware& info);

// Gigabytes for texts: MB / 1024 with halves going up.
constexpr std::uint64_t gigas(std::uint64_t mb) { return (mb + 512) >> 10; }

// Where detection looks. Production uses the defaults.
struct OrigenesHardware {
  // Holds proc/cpuinfo, proc/meminfo and sys/class/drm.
  std::filesystem::path raiz = "/";
  // Search path for nvidia-smi and lspci; none: the process's PATH.
  std::optional<std::string> ruta_programas;
  // Each outside program that runs longer counts as failed.
  std::chrono::milliseconds limite_programa{10'000};
};

// Total physical memory in bytes, from the MemTotal line of
// <raiz>/proc/meminfo ("MemTotal: N kB"); 0 when unknown.
std::uint64_t memoria_total(const std::filesystem::path& raiz);

// Looks at the machine and grades it. Blocks on files and two outside
// programs (each bounded by the time limit); never fails: every source has a
// fallback.
InfoHardware detectar_hardware(const OrigenesHardware& origenes = {});

// Grades measured values: level, recommended variant, `motivo` and `resumen`.
InfoHardware clasificar_hardware(Sistema sistema);

// The main card: among dedicated cards the one with the most video memory
// (unknown counts as 0; on equal values the later card wins); without a
// dedicated card the first card; nullptr for an empty list.
const TarjetaVideo* gpu_principal(const std::vector<TarjetaVideo>& gpus);

// The whole file as text with surrounding white space trimmed; none when it
// cannot be read or is not UTF-8.
std::optional<std::string> leer_texto_recortado(const std::filesystem::path& archivo);

// The card folders ("card" followed by no "-") of a drm class folder, sorted
// by name. Fails with Archivos when the folder cannot be listed.
Resultado<std::vector<std::filesystem::path>> tarjetas_drm(const std::filesystem::path& carpeta_drm);

struct GpuNvidia {
  std::string nombre;
  std::uint64_t memoriaMb = 0;
  bool operator==(const GpuNvidia&) const = default;
};

// One line of `nvidia-smi --query-gpu=name,memory.total
// --format=csv,noheader,nounits`; none for a line without a usable memory.
std::optional<GpuNvidia> gpus_nvidia(std::string_view linea);

// The pieces of `lspci -mm` output between double quotes that hold more than
// white space, unchanged. The fourth is the device name.
std::vector<std::string> nombre_lspci(std::string_view salida);

// The processor brand text cleaned for display: "Intel(R) Core(TM) i7-8700K
// CPU @ 3.70GHz" gives "Intel Core i7-8700K".
std::string limpiar_nombre_cpu(std::string_view marca);

// Physical cores counted from the text of /proc/cpuinfo.
std::uint64_t contar_nucleos(std::string_view cpuinfo);

}  // namespace vurmo
