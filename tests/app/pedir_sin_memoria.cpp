// Runs one fetch with so little address space to spare that a body of a few
// MiB cannot be held, in a process of its own: a fresh one has a single
// thread and a single malloc arena, so the limit really binds (a fork of a
// test process inherits arenas of other threads with room to spare).
//
//   pedir_sin_memoria bajar URL       one `bajar`
//   pedir_sin_memoria catalogo BASE   the catalogue fetch from that server
//
// Prints "ok" or the failure's code and text, and exits 0; exits 2 when
// something was thrown, 3 when the limit could not be set.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/http.h"
#include "catalogo/remoto.h"

namespace {

long kib_de(std::string_view campo) {
  std::ifstream estado("/proc/self/status");
  for (std::string linea; std::getline(estado, linea);)
    if (linea.starts_with(campo)) return std::stol(linea.substr(campo.size()));
  return -1;
}

// Room for one more thread (the signature's) and 6 MiB, no more.
bool limitar_memoria() {
  // Large blocks from fresh mappings only, so that freed memory does not count as room.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  pthread_attr_t atributos;
  std::size_t pila = 0;
  pthread_getattr_default_np(&atributos);
  pthread_attr_getstacksize(&atributos, &pila);
  const long kib = kib_de("VmSize:");
  const rlim_t tope = static_cast<rlim_t>(kib) * 1024 + pila + (6 << 20);
  const rlimit limite{tope, tope};
  return kib > 0 && setrlimit(RLIMIT_AS, &limite) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vurmo;
  if (argc != 3) return 64;
  const std::string modo = argv[1];
  const std::string url = argv[2];
  const ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});
  std::ostringstream errores;
  const PruebaCatalogo prueba{"", {}, &errores};
  if (!limitar_memoria()) return 3;
  try {
    Resultado<void> r = Fallo::mensaje("modo desconocido");
    if (modo == "bajar") {
      auto b = bajar(cliente, url);
      r = b.ok() ? Resultado<void>() : Resultado<void>(std::move(b).fallo());
    } else if (modo == "catalogo") {
      auto c = obtener_catalogo({url}, prueba);
      r = c.ok() ? Resultado<void>() : Resultado<void>(std::move(c).fallo());
    }
    std::cout << (r.ok() ? std::string("ok") : std::string(r.fallo().codigo()) + ": " + r.fallo().texto())
              << std::flush;
  } catch (const std::exception& e) {
    std::cout << "excepción: " << e.what() << std::flush;
    return 2;
  }
  return 0;
}
