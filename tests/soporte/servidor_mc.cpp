/*
 * Fakes a Minecraft status server. The constructor binds a socket and starts an acceptor thread;
 * for each connection it adds a receive slot and runs the test's behaviour on a thread of its own
 * through a ClienteMc. ClienteMc's reads log every byte into that slot, and its waits also poll a
 * stop pipe. The destructor writes to the pipe, which wakes every wait, and joins all threads.
 * EscuchaSaturada fills a listener's accept queue so that later connects hang.
 */
#include "soporte/servidor_mc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vurmo::prueba {

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 gives 0xAC
// (0x80 | 44), then 0x02; values under 128 take one byte.
std::string varint_mc(std::uint32_t valor) {
  std::string s;
  for (;;) {
    if (valor < 0x80) {
      s.push_back(static_cast<char>(valor));
      return s;
    }
    s.push_back(static_cast<char>(0x80 | (valor % 128)));
    valor /= 128;
  }
}

std::string respuesta_mc(std::string_view json) {
  // Packet id 0, the string's VarInt length and its text, all prefixed by the VarInt length of
  // that body: "{}" gives 04 00 02 followed by the two characters.
  std::string cuerpo = varint_mc(0) + varint_mc(static_cast<std::uint32_t>(json.size())) + std::string(json);
  return varint_mc(static_cast<std::uint32_t>(cuerpo.size())) + cuerpo;
}

// Shared through shared_ptr by the server, its acceptor thread and every connection's ClienteMc; m
// guards recibido and the growth of hilos.
struct ClienteMc::Estado {
  mutable std::mutex m;
  std::vector<std::string> recibido;
  std::vector<std::thread> hilos;
  int escucha = -1;
  int parar[2] = {-1, -1};  // the server's stop signal: readable once it is being destroyed
  ServidorMcFalso::Atender atender;
  std::thread aceptador;
};

namespace {

// Waits until `fd` is readable (or writable) or the stop signal arrives; false on stop.
bool esperar_listo(int fd, int parar, short eventos, int ms = -1) {
  pollfd p[2] = {{fd, eventos, 0}, {parar, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(p, 2, ms);
    if (r < 0 && errno == EINTR) continue;
    // Gives false on a poll error, a timeout or a stop signal, even when fd is ready at the same
    // moment; an interrupted poll is retried with the full timeout again.
    return r > 0 && p[1].revents == 0 && p[0].revents != 0;
  }
}

}  // namespace

ClienteMc::ClienteMc(int fd, std::shared_ptr<Estado> estado, std::size_t indice)
    : fd_(fd), estado_(std::move(estado)), indice_(indice) {}

// Each byte is stored in this connection's slot as it arrives, so recibido shows partial packets
// too.
bool ClienteMc::leer_byte(char& c) {
  if (fd_ < 0 || !esperar_listo(fd_, estado_->parar[0], POLLIN)) return false;
  if (::recv(fd_, &c, 1, 0) != 1) return false;
  std::lock_guard lk(estado_->m);
  estado_->recibido[indice_].push_back(c);
  return true;
}

std::optional<std::string> ClienteMc::leer_paquete() {
  std::string paquete;
  std::uint32_t largo = 0;
  for (int i = 0; i < 5; ++i) {
    char c = 0;
    if (!leer_byte(c)) return std::nullopt;
    paquete.push_back(c);
    // Example: bytes 0xAC 0x02 give 44 + 2×128 = 300; at most five length bytes are read, even
    // when the fifth still has its high bit set.
    largo |= static_cast<std::uint32_t>(static_cast<unsigned char>(c) & 0x7F) << (7 * i);
    if ((static_cast<unsigned char>(c) & 0x80) == 0) break;
  }
  // Reads exactly largo more bytes one at a time, so a short body waits until the client sends
  // more, closes, or the server stops.
  for (std::uint32_t i = 0; i < largo; ++i) {
    char c = 0;
    if (!leer_byte(c)) return std::nullopt;
    paquete.push_back(c);
  }
  return paquete;
}

bool ClienteMc::leer_bytes(std::size_t n) {
  char c = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!leer_byte(c)) return false;
  return true;
}

// The handshake packet, then the status request packet; reading stops at the first failure.
bool ClienteMc::leer_peticion() { return leer_paquete() && leer_paquete(); }

void ClienteMc::enviar(std::string_view bytes, std::chrono::milliseconds pausa) {
  if (fd_ < 0) return;
  // With no pause, partial sends loop until every byte is out; interrupted calls retry, and any
  // other failure drops the rest.
  if (pausa.count() == 0) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return;
  }
  // With a pause, each byte is sent alone and the next one waits pausa milliseconds on the stop
  // pipe.
  for (char c : bytes) {
    if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return;
    // The pause ends early when the server is being destroyed.
    pollfd p{estado_->parar[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(pausa.count())) > 0) return;
  }
}

void ClienteMc::esperar_cierre() {
  char buf[512];
  // Keeps recording what the client sends until it closes or an error occurs; a stop signal ends
  // the wait.
  while (fd_ >= 0 && esperar_listo(fd_, estado_->parar[0], POLLIN)) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return;
    std::lock_guard lk(estado_->m);
    estado_->recibido[indice_].append(buf, static_cast<std::size_t>(n));
  }
}

void ClienteMc::cerrar_con_reset() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes close send a reset and discard unsent data.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Marking the socket closed makes every later call do nothing, the close after the behaviour
  // returns included.
  fd_ = -1;
}

void ClienteMc::cerrar() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

ServidorMcFalso::ServidorMcFalso(Atender atender, const std::string& ip)
    : estado_(std::make_shared<ClienteMc::Estado>()) {
  auto& e = *estado_;
  e.atender = std::move(atender);
  sockaddr_storage dir{};
  socklen_t largo = 0;
  // Any colon means IPv6; the port is left at 0 so bind picks one.
  const bool v6 = ip.find(':') != std::string::npos;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&dir);
    a->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("dirección " + ip);
    largo = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&dir);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) throw std::runtime_error("dirección " + ip);
    largo = sizeof *a;
  }
  e.escucha = ::socket(dir.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (e.escucha < 0 || ::bind(e.escucha, reinterpret_cast<sockaddr*>(&dir), largo) != 0 ||
      ::listen(e.escucha, 64) != 0 || ::pipe2(e.parar, O_CLOEXEC) != 0) {
    if (e.escucha >= 0) ::close(e.escucha);
    throw std::runtime_error("no se pudo escuchar en " + ip);
  }
  ::getsockname(e.escucha, reinterpret_cast<sockaddr*>(&dir), &largo);
  // Read back after bind, since the requested port was 0.
  puerto_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&dir)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&dir)->sin_port);

  // The thread holds its own copy of the shared state, as does each connection thread it starts.
  e.aceptador = std::thread([estado = estado_] {
    while (esperar_listo(estado->escucha, estado->parar[0], POLLIN)) {
      const int fd = ::accept4(estado->escucha, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lk(estado->m);
      // The slot is created before the thread starts, so indice is valid for every leer_byte;
      // slots follow accept order.
      const std::size_t indice = estado->recibido.size();
      estado->recibido.emplace_back();
      estado->hilos.emplace_back([estado, fd, indice] {
        ClienteMc cliente(fd, estado, indice);
        estado->atender(cliente);
        // An orderly close for whatever the behaviour left open.
        cliente.cerrar();
      });
    }
  });
}

ServidorMcFalso::~ServidorMcFalso() {
  auto& e = *estado_;
  const char c = 0;
  // Nothing ever reads the pipe, so this one byte keeps it readable and wakes every current and
  // later wait on parar[0].
  [[maybe_unused]] auto n = ::write(e.parar[1], &c, 1);
  // Joined before the connection threads, so that hilos stops growing first.
  e.aceptador.join();
  // No thread is added once the acceptor has ended.
  for (auto& h : e.hilos) h.join();
  ::close(e.escucha);
  ::close(e.parar[0]);
  ::close(e.parar[1]);
}

std::size_t ServidorMcFalso::conexiones() const {
  std::lock_guard lk(estado_->m);
  return estado_->recibido.size();
}

std::string ServidorMcFalso::recibido(std::size_t i) const {
  std::lock_guard lk(estado_->m);
  // An index past the connections so far gives an empty string.
  return i < estado_->recibido.size() ? estado_->recibido[i] : std::string();
}

EscuchaSaturada::EscuchaSaturada() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  // A backlog of 0 keeps at most one finished connection waiting.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), largo) != 0 || ::listen(fd_, 0) != 0)
    throw std::runtime_error("no se pudo escuchar");
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo);
  puerto_ = ntohs(dir.sin_port);
  // Fill the queue until a connection stops completing; that one is dropped.
  for (int i = 0; i < 16; ++i) {
    // Up to 16 nonblocking connects; each one the kernel completes within 300 ms is kept open in
    // relleno_ to hold the queue.
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A connect that fails outright, not merely in progress, stops the filling and leads to the
    // error below.
    if (::connect(c, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 && errno != EINPROGRESS) {
      ::close(c);
      break;
    }
    pollfd p{c, POLLOUT, 0};
    int error = 0;
    socklen_t l = sizeof error;
    // Writable with SO_ERROR 0 means the handshake finished.
    if (::poll(&p, 1, 300) == 1 && ::getsockopt(c, SOL_SOCKET, SO_ERROR, &error, &l) == 0 && error == 0) {
      relleno_.push_back(c);
      continue;
    }
    ::close(c);
    // The first connect that does not complete shows the queue is full; the constructor returns
    // with the listener saturated.
    return;
  }
  // Reached when all 16 completed or one failed outright: the queue never showed as full, so
  // everything is released and the constructor throws.
  for (int c : relleno_) ::close(c);
  ::close(fd_);
  throw std::runtime_error("la cola de conexiones no se llenó");
}

EscuchaSaturada::~EscuchaSaturada() {
  // Closing the filler connections and the listener ends the saturation.
  for (int c : relleno_) ::close(c);
  ::close(fd_);
}

}  // namespace vurmo::prueba
