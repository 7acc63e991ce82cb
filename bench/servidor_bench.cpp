// The loopback test server under a burst: many clients (threads of a child
// process) connect at the same moment, each sends two requests on its
// connection, and all stay open while the server is stopped. A server that drops connection attempts (a short
// listen queue) makes some clients wait a second for their retry; one that
// closes every connection after one answer, or waits out idle connections
// when stopping, shows here too.
//
//   servidor_bench [--clientes N]   (default 256)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "objetivo.h"
#include "soporte/servidor_prueba.h"

using Reloj = std::chrono::steady_clock;
using vurmo::banco::formato;

namespace {

// Reads one answer with a Content-Length body; false when the connection
// ends first.
bool leer_respuesta(int fd, std::string& resto) {
  for (;;) {
    const auto fin = resto.find("\r\n\r\n");
    if (fin != std::string::npos) {
      const auto cl = resto.find("Content-Length: ");
      const std::size_t largo = cl < fin ? std::stoul(resto.substr(cl + 16)) : 0;
      if (resto.size() >= fin + 4 + largo) {
        resto.erase(0, fin + 4 + largo);
        return true;
      }
    }
    char bufer[4096];
    const ssize_t n = ::recv(fd, bufer, sizeof bufer, 0);
    if (n <= 0) return false;
    resto.append(bufer, static_cast<std::size_t>(n));
  }
}

struct Cliente {
  int fd = -1;
  bool ok = false;
  double segundos = 0;  // connect and both answers
};

// The burst, in a process of its own (as clients are): every client's
// result, written to `salida` as binary records.
void rafaga(std::uint16_t puerto, int clientes, int salida) {
  std::vector<Cliente> resultados(static_cast<std::size_t>(clientes));
  std::latch salida_juntos(clientes);
  std::vector<std::thread> hilos;
  for (int c = 0; c < clientes; ++c) {
    hilos.emplace_back([&, c] {
      Cliente& r = resultados[static_cast<std::size_t>(c)];
      r.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in dir{};
      dir.sin_family = AF_INET;
      dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      dir.sin_port = htons(puerto);
      salida_juntos.arrive_and_wait();
      const auto t0 = Reloj::now();
      if (::connect(r.fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) return;
      const std::string peticion = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      std::string resto;
      r.ok = true;
      for (int vez = 0; vez < 2 && r.ok; ++vez)
        r.ok = ::send(r.fd, peticion.data(), peticion.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(peticion.size()) &&
               leer_respuesta(r.fd, resto);
      r.segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
    });
  }
  for (auto& h : hilos) h.join();
  for (const auto& r : resultados)
    if (::write(salida, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::_Exit(1);
  // The connections stay open, idle, until the server has stopped.
  char fin;
  while (::read(salida, &fin, 1) < 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  int clientes = 256;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--clientes") clientes = std::atoi(argv[i + 1]);

  auto servidor = std::make_unique<vurmo::prueba::ServidorPrueba>();
  servidor->poner("/a", std::string(512, 'a'));
  const std::uint16_t puerto = servidor->puerto();
  const std::optional<unsigned> cola = vurmo::prueba::cola_de_escucha(puerto);

  int canal[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, canal) != 0) return 1;
  const pid_t hijo = ::fork();
  if (hijo < 0) return 1;
  if (hijo == 0) {
    ::close(canal[0]);
    rafaga(puerto, clientes, canal[1]);
    std::_Exit(0);
  }
  ::close(canal[1]);
  std::vector<Cliente> resultados(static_cast<std::size_t>(clientes));
  for (auto& r : resultados) {
    std::size_t leidos = 0;
    while (leidos < sizeof r) {
      const ssize_t n = ::read(canal[0], reinterpret_cast<char*>(&r) + leidos, sizeof r - leidos);
      if (n <= 0) {
        std::fprintf(stderr, "servidor_bench: los clientes no terminaron\n");
        return 1;
      }
      leidos += static_cast<std::size_t>(n);
    }
  }

  const int bien = static_cast<int>(std::count_if(resultados.begin(), resultados.end(), [](const Cliente& r) { return r.ok; }));
  double peor = 0;
  for (const auto& r : resultados) peor = std::max(peor, r.segundos);
  const int conexiones = servidor->conexiones();
  const int peticiones = servidor->peticiones_totales();

  // Stopped with every connection still open and idle.
  const auto t0 = Reloj::now();
  servidor.reset();
  const double cierre = std::chrono::duration<double>(Reloj::now() - t0).count();
  ::close(canal[0]);
  ::waitpid(hijo, nullptr, 0);

  const double por_conexion = conexiones > 0 ? static_cast<double>(peticiones) / conexiones : 0;
  std::printf("servidor_bench: %d clientes a la vez, %u núcleos\n", clientes, std::thread::hardware_concurrency());
  std::printf("cola de escucha %s; %d de %d clientes atendidos; %d peticiones en %d conexiones; la más lenta %.3f s; "
              "parada con %d conexiones inactivas %.3f s\n",
              cola ? std::to_string(*cola).c_str() : "desconocida", bien, clientes, peticiones, conexiones, peor,
              clientes, cierre);

  // A dropped connection attempt is retried after one second; the idle
  // connections would hold a stop for their keep-alive time (5 s).
  const bool cumple = cola && *cola >= 128 && bien == clientes && por_conexion >= 2 && peor < 1.0 && cierre < 1.0;
  vurmo::banco::imprimir_objetivo(
      formato("servidor de prueba: %d clientes a la vez", clientes),
      formato("cola %s, %.1f peticiones por conexión, la más lenta %.3f s, parada %.3f s",
              cola ? std::to_string(*cola).c_str() : "?", por_conexion, peor, cierre),
      "cola >= 128, varias peticiones por conexión, ninguna espera de reintento (< 1 s), parada < 1 s", cumple);
  return 0;
}
