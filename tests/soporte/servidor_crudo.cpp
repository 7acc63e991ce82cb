/*
 * Runs a loopback HTTP server whose answers are raw strings the test registers per path, plain or
 * over TLS. Impl owns the listening socket and an acceptor thread that polls it and starts one
 * thread per accepted connection. It also holds the maps from path to answer and to request count,
 * all under one mutex. Each connection thread reads a request head, looks up the path, writes the
 * stored bytes or a bare 404 and closes. The destructor sets the stop flag, joins the acceptor,
 * shuts down open sockets to wake blocked threads and joins them.
 */
#include "soporte/servidor_crudo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "soporte/servidor_prueba.h"

namespace vurmo::prueba {

namespace {

// How long a connection waits for its client at any one step, in seconds.
constexpr time_t kEsperaS = 10;

// Adds a leading slash when it is missing, so "a" and "/a" name the same entry; an empty path
// becomes "/".
std::string con_barra(std::string_view ruta) {
  std::string r(ruta);
  if (r.empty() || r.front() != '/') r.insert(r.begin(), '/');
  return r;
}

// The TLS side of the server: one context with the certificate.
SSL_CTX* contexto_tls(const AutoridadPrueba& autoridad, std::vector<std::string> nombres) {
  // The loopback names go first so the certificate also covers the addresses url() builds, besides
  // the names the test asks for.
  nombres.insert(nombres.begin(), {"127.0.0.1", "localhost"});
  const AutoridadPrueba::Emitido emitido = autoridad.emitir(nombres);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new");
  BIO* bio_c =
      BIO_new_mem_buf(emitido.certificado_pem.data(), static_cast<int>(emitido.certificado_pem.size()));
  BIO* bio_k = BIO_new_mem_buf(emitido.llave_pem.data(), static_cast<int>(emitido.llave_pem.size()));
  X509* cert = bio_c ? PEM_read_bio_X509(bio_c, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* llave = bio_k ? PEM_read_bio_PrivateKey(bio_k, nullptr, nullptr, nullptr) : nullptr;
  // The steps are checked in order; a failed read leaves a null pointer, which fails the check
  // before any call uses it.
  const bool ok =
      cert && llave && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, llave) == 1;
  // The context keeps its own references to the certificate and key, so the local ones are freed
  // on success and failure alike.
  X509_free(cert);
  EVP_PKEY_free(llave);
  BIO_free(bio_c);
  BIO_free(bio_k);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("certificado del servidor crudo");
  }
  return ctx;
}

}  // namespace

// Example: cabeceras "Content-Length: 2\r\n" and cuerpo "hi" give "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi".
std::string respuesta_cruda(std::string_view cabeceras, std::string_view cuerpo, std::string_view estado) {
  std::string r = "HTTP/1.1 " + std::string(estado) + "\r\n";
  r += cabeceras;
  r += "Connection: close\r\n\r\n";
  r += cuerpo;
  return r;
}

// Example: "abcde" with trozo 2 gives 2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n; an empty body
// gives only the closing 0\r\n\r\n.
std::string en_trozos(std::string_view cuerpo, std::size_t trozo) {
  std::string r;
  char cabeza[32];
  for (std::size_t i = 0; i < cuerpo.size(); i += trozo) {
    const std::string_view parte = cuerpo.substr(i, trozo);
    // Chunk sizes are hexadecimal: a full 16384-byte chunk is announced as 4000.
    std::snprintf(cabeza, sizeof cabeza, "%zx\r\n", parte.size());
    r += cabeza;
    r += parte;
    r += "\r\n";
  }
  return r + "0\r\n\r\n";
}

// State shared by the public methods, the acceptor thread and every connection thread; the maps
// and the set are only touched under m, and hilos grows only under m.
struct ServidorCrudo::Impl {
  int escucha = -1;
  std::uint16_t puerto = 0;
  SSL_CTX* tls = nullptr;
  // Read by the acceptor and the connection loops; set only by the destructor.
  std::atomic<bool> parar{false};
  mutable std::mutex m;
  std::map<std::string, std::string> respuestas;
  std::map<std::string, int> cuentas;
  // Sockets of connections that are still running; terminar removes each one and signals once the
  // set is empty.
  std::set<int> abiertas;
  std::condition_variable sin_conexiones;  // `abiertas` became empty
  std::vector<std::thread> hilos;
  std::thread aceptador;

  void iniciar() {
    // Nonblocking, so accept4 after a poll wakeup cannot hang; accepted sockets do block, bounded
    // by the timeouts atender sets.
    escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (escucha < 0) throw std::runtime_error("socket");
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (::bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
        ::getsockname(escucha, reinterpret_cast<sockaddr*>(&dir), &largo) != 0 ||
        ::listen(escucha, 64) != 0) {
      ::close(escucha);
      throw std::runtime_error("bind");
    }
    // The address had port 0, so bind chose an ephemeral port, which getsockname reads back; the
    // acceptor starts only after that.
    puerto = ntohs(dir.sin_port);
    aceptador = std::thread([this] { aceptar(); });
  }

  void aceptar() {
    while (!parar.load()) {
      pollfd p{escucha, POLLIN, 0};
      // The 100 ms timeout makes the loop recheck parar, so the destructor's join returns soon
      // after the flag is set.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The socket enters abiertas before its thread starts, so terminar's erase always finds it
      // and the destructor can shut it down.
      std::lock_guard lk(m);
      abiertas.insert(fd);
      hilos.emplace_back([this, fd] { atender(fd); });
    }
  }

  // Reads up to the end of the request head; the path, or none.
  static std::optional<std::string> leer_ruta(int fd, SSL* ssl) {
    std::string cabeza;
    char bufer[4096];
    // A head that arrives in several reads is joined until the blank line; more than 64 KiB
    // without one, or a closed or timed-out read, gives no path.
    while (cabeza.find("\r\n\r\n") == std::string::npos) {
      if (cabeza.size() > 65536) return std::nullopt;
      const long n = ssl ? SSL_read(ssl, bufer, sizeof bufer) : ::recv(fd, bufer, sizeof bufer, 0);
      if (n <= 0) return std::nullopt;
      cabeza.append(bufer, static_cast<std::size_t>(n));
    }
    const std::size_t a = cabeza.find(' ');
    // The target lies between the first two spaces of the request line; a line with fewer than two
    // spaces gives no path.
    const std::size_t b = a == std::string::npos ? a : cabeza.find(' ', a + 1);
    if (b == std::string::npos) return std::nullopt;
    std::string ruta = cabeza.substr(a + 1, b - a - 1);
    // Example: "GET /a?x=1 HTTP/1.1" yields "/a"; without '?' the whole target is kept.
    return ruta.substr(0, ruta.find('?'));
  }

  // Blocking reads and writes, each given up after a while; the destructor
  // wakes any that wait by shutting the socket down.
  void atender(int fd) {
    // A client that goes away mid-answer must not end the test process
    // (TLS writes go through plain write()).
    sigset_t tubo;
    sigemptyset(&tubo);
    sigaddset(&tubo, SIGPIPE);
    // Blocks the signal for this thread only.
    pthread_sigmask(SIG_BLOCK, &tubo, nullptr);
    // Each blocking read or write gives up after kEsperaS seconds without progress.
    const timeval espera{kEsperaS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);

    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      // A failed handshake closes the connection before any request is read, so nothing is
      // counted.
      if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        terminar(fd, ssl);
        return;
      }
    }
    if (const std::optional<std::string> ruta = leer_ruta(fd, ssl)) {
      // Sent when no answer was set for the path.
      std::string respuesta = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      {
        std::lock_guard lk(m);
        // Counted even when the path gets the 404, so peticiones reports every request that
        // reached this point.
        ++cuentas[*ruta];
        if (auto it = respuestas.find(*ruta); it != respuestas.end()) respuesta = it->second;
      }
      std::string_view resto = respuesta;
      while (!resto.empty() && !parar.load()) {
        // At most 1 MiB per call, which keeps the size within the int SSL_write takes; a partial
        // write leaves the rest for the next pass.
        const std::size_t trozo = std::min<std::size_t>(resto.size(), 1 << 20);
        const long n = ssl ? SSL_write(ssl, resto.data(), static_cast<int>(trozo))
                           : ::send(fd, resto.data(), trozo, MSG_NOSIGNAL);
        if (n <= 0) break;
        resto.remove_prefix(static_cast<std::size_t>(n));
      }
      // Sends the TLS close notice before the TCP half-close.
      if (ssl) SSL_shutdown(ssl);
      // An orderly end: the client reads everything before it sees the
      // close, and the close waits for the client's.
      ::shutdown(fd, SHUT_WR);
      char sobra[4096];
      // Drains until the client closes, an error or timeout occurs, or the server stops.
      while (!parar.load() && ::recv(fd, sobra, sizeof sobra, 0) > 0) {
      }
    }
    terminar(fd, ssl);
  }

  // Frees the TLS state, then drops and closes the socket under the lock; when the set empties,
  // the notification lets esperar_sin_conexiones return.
  void terminar(int fd, SSL* ssl) {
    if (ssl) SSL_free(ssl);
    std::lock_guard lk(m);
    abiertas.erase(fd);
    ::close(fd);
    if (abiertas.empty()) sin_conexiones.notify_all();
  }
};

// Plain HTTP: tls stays null, so atender skips the handshake and url() builds http addresses.
ServidorCrudo::ServidorCrudo() : impl_(std::make_unique<Impl>()) { impl_->iniciar(); }

ServidorCrudo::ServidorCrudo(const AutoridadPrueba& autoridad, const std::vector<std::string>& nombres)
    : impl_(std::make_unique<Impl>()) {
  // The context is set before the acceptor starts, because connection threads read tls without the
  // lock.
  impl_->tls = contexto_tls(autoridad, nombres);
  impl_->iniciar();
}

ServidorCrudo::~ServidorCrudo() {
  // Order matters: stop first so no new threads start, join the acceptor so hilos stops growing,
  // then wake and join the connections.
  impl_->parar = true;
  if (impl_->aceptador.joinable()) impl_->aceptador.join();
  {
    // Wakes connections blocked on a client that stopped reading.
    std::lock_guard lk(impl_->m);
    // Shutting the socket down rather than closing it wakes blocked reads and writes, while the
    // descriptor stays with its thread, which closes it in terminar.
    for (int fd : impl_->abiertas) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& h : impl_->hilos) h.join();
  ::close(impl_->escucha);
  // Freed only after every connection thread, each of which made its SSL from this context, has
  // been joined.
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

std::uint16_t ServidorCrudo::puerto() const { return impl_->puerto; }

std::string ServidorCrudo::url(std::string_view ruta) const { return url_con_host("127.0.0.1", ruta); }

std::string ServidorCrudo::url_con_host(std::string_view host, std::string_view ruta) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(impl_->puerto) + con_barra(ruta);
}

void ServidorCrudo::poner(std::string_view ruta, std::string respuesta) {
  std::lock_guard lk(impl_->m);
  // Keyed by the slashed path, the form leer_ruta returns for a usual request target; a later
  // poner for the same path replaces the answer.
  impl_->respuestas[con_barra(ruta)] = std::move(respuesta);
}

void ServidorCrudo::esperar_sin_conexiones() const {
  std::unique_lock lk(impl_->m);
  // Returns after kEsperaS seconds even if connections remain; the predicate guards against
  // spurious wakeups.
  impl_->sin_conexiones.wait_for(lk, std::chrono::seconds(kEsperaS), [&] { return impl_->abiertas.empty(); });
}

int ServidorCrudo::peticiones(std::string_view ruta) const {
  std::lock_guard lk(impl_->m);
  const auto it = impl_->cuentas.find(con_barra(ruta));
  // Paths never requested report 0.
  return it == impl_->cuentas.end() ? 0 : it->second;
}

}  // namespace vurmo::prueba
