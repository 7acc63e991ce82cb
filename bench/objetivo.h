// The line each benchmark prints per target, which `./dev bench` gathers
// from all of them:
//
//   objetivo | <nombre> | <cifra> | <meta> | ok
//
// with "FALLA" in place of "ok" when the figure misses the target. Targets
// are set for a machine of 8 cores; on a smaller one the line is printed all
// the same, with the number of cores noted after the verdict. The medians
// and timings the figures are made of come from here too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vurmo::banco {

// The middle value of the rounds (the upper one of an even count).
inline double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double segundos(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// printf into a std::string, for the figure and target texts.
[[gnu::format(printf, 1, 2)]] inline std::string formato(const char* plantilla, ...) {
  char bufer[512];
  va_list args;
  va_start(args, plantilla);
  const int n = std::vsnprintf(bufer, sizeof bufer, plantilla, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(bufer, static_cast<std::size_t>(std::min<int>(n, sizeof bufer - 1)));
}

// Prints the target line (and flushes, so that it is never lost to a later
// crash of the benchmark).
inline void imprimir_objetivo(std::string_view nombre, std::string_view cifra, std::string_view meta, bool cumple) {
  std::string linea = "objetivo | ";
  linea.append(nombre).append(" | ").append(cifra).append(" | ").append(meta).append(" | ");
  linea += cumple ? "ok" : "FALLA";
  const unsigned nucleos = std::thread::hardware_concurrency();
  if (nucleos != 0 && nucleos < 8) linea += formato(" (%u núcleos; se exige con 8)", nucleos);
  std::printf("%s\n", linea.c_str());
  std::fflush(stdout);
}

}  // namespace vurmo::banco
