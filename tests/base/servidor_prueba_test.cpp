// The loopback test server behaves as a web server does: a wide listen
// queue, several requests per connection, and a stop that never waits on
// idle connections.
#include "soporte/servidor_prueba.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vurmo::prueba {
namespace {

using namespace std::chrono_literals;

// A raw HTTP/1.1 connection to the server.
class Conexion {
 public:
  explicit Conexion(std::uint16_t puerto) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto);
    conectada_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
  }
  ~Conexion() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  bool conectada() const { return conectada_; }

  // Sends a GET and reads its answer; the body, or none when the
  // connection ends first.
  std::optional<std::string> pedir(const std::string& ruta) {
    const std::string peticion = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, peticion.data(), peticion.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(peticion.size()))
      return std::nullopt;
    for (;;) {
      const auto fin = resto_.find("\r\n\r\n");
      if (fin != std::string::npos) {
        const auto cl = resto_.find("Content-Length: ");
        const std::size_t largo = cl < fin ? std::stoul(resto_.substr(cl + 16)) : 0;
        if (resto_.size() >= fin + 4 + largo) {
          std::string cuerpo = resto_.substr(fin + 4, largo);
          resto_.erase(0, fin + 4 + largo);
          return cuerpo;
        }
      }
      if (!recibir()) return std::nullopt;
    }
  }

  // Whether the server closes the connection within `espera`.
  bool cerrada_en(std::chrono::milliseconds espera) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(espera.count())) != 1) return false;
    return !recibir();
  }

 private:
  bool recibir() {
    char bufer[4096];
    const ssize_t n = ::recv(fd_, bufer, sizeof bufer, 0);
    if (n <= 0) return false;
    resto_.append(bufer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool conectada_ = false;
  std::string resto_;
};

TEST(ServidorPrueba, EscuchaConUnaColaAmplia) {
  ServidorPrueba plano;
  ServidorPruebaHttps seguro;
  for (const ServidorPrueba* s : {static_cast<const ServidorPrueba*>(&plano), static_cast<const ServidorPrueba*>(&seguro)}) {
    const auto cola = cola_de_escucha(s->puerto());
    ASSERT_TRUE(cola.has_value());
    EXPECT_GE(*cola, 128u);
  }
}

TEST(ServidorPrueba, UnaConexionSirveVariasPeticiones) {
  ServidorPrueba servidor;
  servidor.poner("/a", "uno");
  servidor.poner("/b", "dos");
  Conexion c(servidor.puerto());
  ASSERT_TRUE(c.conectada());
  EXPECT_EQ(c.pedir("/a"), "uno");
  EXPECT_EQ(c.pedir("/b"), "dos");
  EXPECT_EQ(c.pedir("/a"), "uno");
  EXPECT_EQ(servidor.conexiones(), 1);
  EXPECT_EQ(servidor.peticiones("/a"), 2);
  EXPECT_EQ(servidor.peticiones_totales(), 3);
  // The fault injection still works on a kept-alive connection: a truncated
  // answer ends it.
  servidor.truncar("/b", "d", 3);
  EXPECT_EQ(c.pedir("/b"), std::nullopt);
}

TEST(ServidorPrueba, LaParadaCierraLasConexionesInactivasSinEsperarlas) {
  auto servidor = std::make_unique<ServidorPrueba>();
  auto seguro = std::make_unique<ServidorPruebaHttps>();
  servidor->poner("/a", "uno");
  Conexion inactiva(servidor->puerto());
  ASSERT_EQ(inactiva.pedir("/a"), "uno");
  // Connected, but no request sent yet.
  Conexion muda(servidor->puerto());
  ASSERT_TRUE(muda.conectada());
  Conexion tls(seguro->puerto());
  ASSERT_TRUE(tls.conectada());

  // Idle connections stay open for 5 s; stopping must not wait for that.
  const auto inicio = std::chrono::steady_clock::now();
  servidor.reset();
  seguro.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2500ms);
  EXPECT_TRUE(inactiva.cerrada_en(0ms));
}

}  // namespace
}  // namespace vurmo::prueba
