/*
 * Judges raw RGB screenshots: enough distinct colours means drawn, and repeated identical drawn
 * ones mean still.
 */
#include "demo/pantalla_demo.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

namespace vurmo::demo {

bool pantalla_dibujada(std::string_view rgb, std::size_t colores) {
  std::unordered_set<std::uint32_t> vistos;
  for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i + k])); };
    // Packs one pixel into 24 bits; bytes 1, 2, 3 give 0x010203.
    vistos.insert(b(0) << 16 | b(1) << 8 | b(2));
    if (vistos.size() >= colores) return true;
  }
  return false;
}

bool Quietud::ver(std::string rgb) {
  if (!pantalla_dibujada(rgb)) {
    seguidas_ = 0;
    anterior_.clear();
    return false;
  }
  // A changed screenshot starts a new run at 1.
  seguidas_ = rgb == anterior_ ? seguidas_ + 1 : 1;
  anterior_ = std::move(rgb);
  return seguidas_ >= iguales_;
}

}  // namespace vurmo::demo
