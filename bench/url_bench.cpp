// How long the URL parser takes on the addresses a pack resolution handles:
// absolute CDN addresses, references resolved against a pack's address, and
// a few international hosts.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/url.h"

int main() {
  using Reloj = std::chrono::steady_clock;
  std::vector<std::string> absolutas, relativas;
  for (int i = 0; i < 2000; ++i) {
    absolutas.push_back("https://cdn.modrinth.com/data/AANobbMI/versions/" + std::to_string(i) +
                        "/sodium-fabric-0.5." + std::to_string(i) + "%2Bmc1.20.1.jar");
    relativas.push_back("mods/mod-" + std::to_string(i) + ".pw.toml");
    relativas.push_back("../config/" + std::to_string(i) + "/./opciones.txt?v=" + std::to_string(i));
  }
  std::vector<std::string> internacionales;
  for (int i = 0; i < 100; ++i) internacionales.push_back("https://bücher-" + std::to_string(i) + ".example/x");

  auto base = vurmo::Url::parsear("https://packs.example.org/servidor/pack.toml");
  if (!base) return 1;

  auto medir = [](const char* nombre, const std::vector<std::string>& textos, const vurmo::Url* b) {
    std::size_t bien = 0;
    const auto t0 = Reloj::now();
    for (int vuelta = 0; vuelta < 10; ++vuelta)
      for (const auto& t : textos) bien += vurmo::Url::parsear(t, b).ok();
    const double us = std::chrono::duration<double, std::micro>(Reloj::now() - t0).count() / 10;
    std::printf("%-28s %5zu URLs in %8.3f ms (%.2f us each, %zu parsed)\n", nombre, textos.size(), us / 1000,
                us / static_cast<double>(textos.size()), bien / 10);
  };
  medir("absolute https", absolutas, nullptr);
  medir("relative against a base", relativas, &*base);
  medir("international hosts", internacionales, nullptr);

  // Hosts of a megabyte: many short labels, and one label of many distinct
  // code points (longer than an A-label may be: refused, but it must be quick).
  std::string etiquetas, una;
  for (int i = 0; i < 150000; ++i) etiquetas += i % 2 ? "\u00E9\u00FC." : "\u05D0.";
  for (char32_t c = 0x4E00; una.size() < (1u << 20); ++c) {
    una += static_cast<char>(0xE0 | (c >> 12));
    una += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    una += static_cast<char>(0x80 | (c & 0x3F));
  }
  for (const auto& [nombre, host] : {std::pair<const char*, const std::string&>{"1 MB host, short labels", etiquetas},
                                     {"1 MB host, one label", una}}) {
    const auto t0 = Reloj::now();
    const bool bien = vurmo::Url::parsear("https://" + host + "/").ok();
    const double ms = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
    std::printf("%-28s %8.1f ms (%s)\n", nombre, ms, bien ? "parsed" : "refused");
  }
  return 0;
}
