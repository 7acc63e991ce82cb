// A fake Minecraft server on the loopback interface, for the status query:
// each accepted connection runs a behaviour of the test's choosing (answer,
// answer slowly, send garbage, close early, never answer), and every byte the
// client sent is kept. Its wire helpers are written independently of the
// program's own encoder, so the two check each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurmo::prueba {

// The VarInt of `valor`, as bytes.
std::string varint_mc(std::uint32_t valor);
// A status reply packet (id 0) carrying `json` as its protocol string.
std::string respuesta_mc(std::string_view json);

// One accepted connection, as its behaviour sees it. Every operation gives up
// when the server is being destroyed.
class ClienteMc {
 public:
  // Reads one packet as sent (its VarInt length included); none when the
  // client closes first.
  std::optional<std::string> leer_paquete();
  // Reads `n` bytes; false when the client closes first.
  bool leer_bytes(std::size_t n);
  // Reads the handshake and the status request; false when the client closes first.
  bool leer_peticion();
  // Sends bytes (errors ignored), optionally one byte at a time with a pause between them.
  void enviar(std::string_view bytes, std::chrono::milliseconds pausa = {});
  // Waits until the client closes the connection (or the server is destroyed).
  void esperar_cierre();
  // Closes at once with a reset instead of an orderly close.
  void cerrar_con_reset();
  // An orderly close (done for the behaviour when it returns).
  void cerrar();

  struct Estado;
  ClienteMc(int fd, std::shared_ptr<Estado> estado, std::size_t indice);

 private:
  bool leer_byte(char& c);

  int fd_;
  std::shared_ptr<Estado> estado_;
  std::size_t indice_;
};

class ServidorMcFalso {
 public:
  using Atender = std::function<void(ClienteMc&)>;
  // Listens on `ip` ("127.0.0.1" or "::1") with an ephemeral port. Throws
  // std::runtime_error when the address cannot be bound.
  explicit ServidorMcFalso(Atender atender, const std::string& ip = "127.0.0.1");
  ~ServidorMcFalso();
  ServidorMcFalso(const ServidorMcFalso&) = delete;
  ServidorMcFalso& operator=(const ServidorMcFalso&) = delete;

  std::uint16_t puerto() const { return puerto_; }
  // The connections accepted so far.
  std::size_t conexiones() const;
  // Every byte received on connection `i` (in accept order) so far.
  std::string recibido(std::size_t i = 0) const;

 private:
  std::shared_ptr<ClienteMc::Estado> estado_;
  std::uint16_t puerto_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is full: a new connection to it
// never completes (the kernel drops its handshake), as with a host that does
// not answer.
class EscuchaSaturada {
 public:
  EscuchaSaturada();
  ~EscuchaSaturada();
  EscuchaSaturada(const EscuchaSaturada&) = delete;
  EscuchaSaturada& operator=(const EscuchaSaturada&) = delete;

  std::uint16_t puerto() const { return puerto_; }

 private:
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
  std::vector<int> relleno_;
};

}  // namespace vurmo::prueba
