#include "soporte/servidor_prueba.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vurmo::prueba {

namespace {

// ---- Certificates ----------------------------------------------------------

template <class T, void (*liberar)(T*)>
struct Liberar {
  void operator()(T* p) const { liberar(p); }
};
using Llave = std::unique_ptr<EVP_PKEY, Liberar<EVP_PKEY, EVP_PKEY_free>>;
using Certificado = std::unique_ptr<X509, Liberar<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Liberar<BIO, BIO_free_all>>;

void exigir(bool ok, const char* que) {
  if (!ok) throw std::runtime_error(std::string("openssl: ") + que);
}

std::string texto_de(BIO* bio) {
  char* datos = nullptr;
  const long n = BIO_get_mem_data(bio, &datos);
  return std::string(datos, static_cast<std::size_t>(n));
}

std::string pem_de(X509* c) {
  Bio bio(BIO_new(BIO_s_mem()));
  exigir(bio && PEM_write_bio_X509(bio.get(), c) == 1, "PEM_write_bio_X509");
  return texto_de(bio.get());
}

std::string pem_de(EVP_PKEY* k) {
  Bio bio(BIO_new(BIO_s_mem()));
  exigir(bio && PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1,
         "PEM_write_bio_PrivateKey");
  return texto_de(bio.get());
}

Certificado leer_certificado(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificado c(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  exigir(c != nullptr, "PEM_read_bio_X509");
  return c;
}

Llave leer_llave(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Llave k(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  exigir(k != nullptr, "PEM_read_bio_PrivateKey");
  return k;
}

Llave llave_nueva() {
  Llave k(EVP_EC_gen("P-256"));
  exigir(k != nullptr, "EVP_EC_gen");
  return k;
}

// A certificate for `llave` named `nombre`, signed by `emisor` (itself when
// null), with the extensions given as (nid, value) pairs. Strict verifiers
// want the key identifiers on both sides, so every certificate carries them.
Certificado firmar(EVP_PKEY* llave, const std::string& nombre, X509* emisor, EVP_PKEY* llave_emisor,
                   const std::vector<std::pair<int, std::string>>& extensiones) {
  Certificado c(X509_new());
  exigir(c != nullptr, "X509_new");
  X509* x = c.get();
  std::uint64_t serie = 0;
  exigir(RAND_bytes(reinterpret_cast<unsigned char*>(&serie), sizeof serie) == 1, "RAND_bytes");
  exigir(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serie >> 1) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400),
         "X509 fields");
  X509_NAME* sujeto = X509_get_subject_name(x);
  exigir(X509_NAME_add_entry_by_txt(sujeto, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(nombre.c_str()),
                                    -1, -1, 0) == 1,
         "X509_NAME_add_entry_by_txt");
  exigir(X509_set_issuer_name(x, emisor ? X509_get_subject_name(emisor) : sujeto) == 1 && X509_set_pubkey(x, llave) == 1,
         "X509 issuer");
  for (const auto& [nid, valor] : extensiones) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emisor ? emisor : x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor.c_str());
    exigir(ext != nullptr, "X509V3_EXT_conf_nid");
    const int r = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    exigir(r == 1, "X509_add_ext");
  }
  exigir(X509_sign(x, llave_emisor ? llave_emisor : llave, EVP_sha256()) > 0, "X509_sign");
  return c;
}

bool es_ip(const std::string& nombre) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, nombre.c_str(), buf) == 1 || inet_pton(AF_INET6, nombre.c_str(), buf) == 1;
}

// ---- Sockets ---------------------------------------------------------------

// A TCP socket bound to 127.0.0.1 on an ephemeral port, and that port.
std::pair<int, std::uint16_t> socket_local() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = 0;
  socklen_t largo = sizeof dir;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  return {fd, ntohs(dir.sin_port)};
}

std::string con_barra(std::string_view ruta) {
  std::string r(ruta);
  if (r.empty() || r.front() != '/') r.insert(r.begin(), '/');
  return r;
}

// ---- Per-path answers ------------------------------------------------------

enum class Modo { carpeta, contenido, estado, redireccion, estancado, truncado, silencio };

struct Regla {
  Modo modo = Modo::carpeta;
  int codigo = 200;
  // The body, the first bytes or the bytes sent; shared, so that answering
  // never copies it.
  std::shared_ptr<const std::string> cuerpo = std::make_shared<const std::string>();
  std::string tipo = "application/octet-stream";
  std::string destino;
  std::size_t longitud = 0;
  std::chrono::milliseconds demora{0};
};

constexpr std::size_t kTrozo = 64 * 1024;

// Listen queue: room for every connection a burst of clients opens at once,
// as on a real server. The library's own queue of 5 overflows with a
// handful of parallel clients, and each connection attempt it drops costs
// its client a one-second retry.
constexpr int kColaEscucha = 1024;
// Kept-alive connections answer this many requests, then close (as a web
// server's keep-alive limit does); an idle one closes after the time limit.
constexpr std::size_t kPeticionesPorConexion = 1000;
constexpr time_t kEsperaInactiva = 5;

// Shuts down every socket this process accepted on `puerto` (its listening
// socket aside). Each is examined and shut down through a duplicate, so a
// number closed and reused meanwhile is never touched.
void cortar_aceptadas(std::uint16_t puerto) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    char* fin = nullptr;
    const long fd = std::strtol(e->d_name, &fin, 10);
    if (fin == e->d_name || *fin != '\0' || fd == ::dirfd(d)) continue;
    const int copia = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    if (copia < 0) continue;
    sockaddr_in local{};
    socklen_t largo = sizeof local;
    int escucha = 1;
    socklen_t largo_escucha = sizeof escucha;
    if (::getsockname(copia, reinterpret_cast<sockaddr*>(&local), &largo) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == puerto &&
        ::getsockopt(copia, SOL_SOCKET, SO_ACCEPTCONN, &escucha, &largo_escucha) == 0 && !escucha)
      ::shutdown(copia, SHUT_RDWR);
    ::close(copia);
  }
  ::closedir(d);
}

}  // namespace

// ---- AutoridadPrueba -------------------------------------------------------

AutoridadPrueba::AutoridadPrueba() {
  Llave llave = llave_nueva();
  Certificado c = firmar(llave.get(), "VurmoSync autoridad de prueba", nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"}});
  certificado_pem_ = pem_de(c.get());
  llave_pem_ = pem_de(llave.get());
}

AutoridadPrueba::Emitido AutoridadPrueba::emitir(const std::vector<std::string>& nombres) const {
  if (nombres.empty()) throw std::invalid_argument("emitir: sin nombres");
  Certificado ca = leer_certificado(certificado_pem_);
  Llave llave_ca = leer_llave(llave_pem_);
  std::string alternativos;
  for (const auto& n : nombres) {
    if (!alternativos.empty()) alternativos += ',';
    alternativos += (es_ip(n) ? "IP:" : "DNS:") + n;
  }
  Llave llave = llave_nueva();
  Certificado c = firmar(llave.get(), nombres.front(), ca.get(), llave_ca.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"},
                          {NID_subject_alt_name, alternativos}});
  return {pem_de(c.get()), pem_de(llave.get())};
}

// ---- ServidorPrueba --------------------------------------------------------

struct ServidorPrueba::Impl {
  std::filesystem::path carpeta;
  std::string esquema;
  std::unique_ptr<httplib::Server> srv;
  std::thread hilo;
  std::uint16_t puerto = 0;

  mutable std::mutex m;
  std::condition_variable cv;
  bool parando = false;
  std::map<std::string, Regla, std::less<>> reglas;
  std::map<std::string, int, std::less<>> cuentas;
  std::map<std::string, PeticionRecibida, std::less<>> ultimas;
  std::function<void(const std::string&)> observador;
  int total = 0;
  int en_vuelo = 0;
  int maximo = 0;
  int conexiones = 0;
  int reanudadas = 0;

  // One accepted connection, served by a thread of its own.
  struct Conexion {
    bool primera = true;  // no request seen yet; under m
  };
  // The connection the current thread serves.
  static thread_local Conexion* conexion_actual;
  class HilosPorConexion;

  // Counts the connection just accepted (on the accepting thread, before
  // it is served); one accepted while the server stops is shut down.
  void aceptada();
  // Serves one connection on the calling thread, until it closes.
  void atender(const std::function<void()>& servir);
  // Notes what the first request of a connection shows (a resumed TLS
  // session).
  void anotar_primera(const httplib::Request& req);

  // Marks one request as being answered for as long as it lives; the body
  // writer keeps it alive until the last byte has gone.
  struct EnVuelo {
    Impl* impl;
    bool terminado = false;  // under impl->m
    explicit EnVuelo(Impl* i) : impl(i) {
      std::lock_guard lk(impl->m);
      impl->maximo = std::max(impl->maximo, ++impl->en_vuelo);
    }
    ~EnVuelo() { terminar(); }
    // The answer is as good as given. Called before its last bytes are
    // written: once the client has them it may start its next request, and
    // that one must not meet this one still counted.
    void terminar() {
      std::lock_guard lk(impl->m);
      if (!std::exchange(terminado, true)) --impl->en_vuelo;
    }
  };

  // True when the server began stopping before `espera` passed.
  bool esperar(std::chrono::milliseconds espera) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, espera, [this] { return parando; });
  }
  void esperar_parada() {
    std::unique_lock lk(m);
    cv.wait(lk, [this] { return parando; });
  }

  template <class F>
  void cambiar(std::string_view ruta, F&& f) {
    std::lock_guard lk(m);
    f(reglas[con_barra(ruta)]);
  }

  void manejar(const httplib::Request& req, httplib::Response& res);
};

thread_local ServidorPrueba::Impl::Conexion* ServidorPrueba::Impl::conexion_actual = nullptr;

// A thread per connection, as many as clients open, so that no connection
// ever waits for a worker (a kept-alive connection holds its worker for its
// whole life). Finished threads are joined as new connections come.
class ServidorPrueba::Impl::HilosPorConexion : public httplib::TaskQueue {
 public:
  explicit HilosPorConexion(Impl& impl) : impl_(impl) {}

  void enqueue(std::function<void()> servir) override {
    impl_.aceptada();
    std::lock_guard lk(m_);
    std::erase_if(hilos_, [](const std::unique_ptr<Hilo>& h) {
      if (!h->terminado.load()) return false;
      h->hilo.join();
      return true;
    });
    auto h = std::make_unique<Hilo>();
    Hilo* p = h.get();
    try {
      p->hilo = std::thread([this, p, servir] {
        impl_.atender(servir);
        p->terminado.store(true);
      });
    } catch (const std::system_error&) {
      // No thread to spare: served right here, the next accept waits.
      impl_.atender(servir);
      return;
    }
    hilos_.push_back(std::move(h));
  }

  void shutdown() override {
    std::lock_guard lk(m_);
    for (auto& h : hilos_) h->hilo.join();
    hilos_.clear();
  }

 private:
  struct Hilo {
    std::thread hilo;
    std::atomic<bool> terminado{false};
  };
  Impl& impl_;
  std::mutex m_;
  std::vector<std::unique_ptr<Hilo>> hilos_;
};

void ServidorPrueba::Impl::aceptada() {
  bool cortar;
  {
    std::lock_guard lk(m);
    ++conexiones;
    cortar = parando;
  }
  // Accepted after the stop shut the others down.
  if (cortar) cortar_aceptadas(puerto);
}

void ServidorPrueba::Impl::atender(const std::function<void()>& servir) {
  Conexion c;
  conexion_actual = &c;
  servir();
  conexion_actual = nullptr;
}

void ServidorPrueba::Impl::anotar_primera(const httplib::Request& req) {
  Conexion* c = conexion_actual;
  std::lock_guard lk(m);
  if (!c || !std::exchange(c->primera, false)) return;
  if (req.ssl && SSL_session_reused(req.ssl)) ++reanudadas;
}

namespace {

// Sends `datos` as the body; `terminar` runs just before its last bytes go.
void cuerpo_completo(httplib::Response& res, std::shared_ptr<const std::string> d, const std::string& tipo,
                     std::function<void()> terminar) {
  if (d->empty()) return;
  res.set_content_provider(
      d->size(), tipo,
      [d, terminar](std::size_t desde, std::size_t largo, httplib::DataSink& sink) {
        const std::size_t n = std::min({largo, d->size() - desde, kTrozo});
        if (desde + n == d->size()) terminar();
        return sink.write(d->data() + desde, n);
      },
      [terminar](bool) { terminar(); });
}

}  // namespace

void ServidorPrueba::Impl::manejar(const httplib::Request& req, httplib::Response& res) {
  anotar_primera(req);
  auto vuelo = std::make_shared<EnVuelo>(this);
  const auto terminar = [vuelo] { vuelo->terminar(); };
  Regla regla;
  std::function<void(const std::string&)> observar;
  {
    std::lock_guard lk(m);
    observar = observador;
    ++total;
    ++cuentas[req.path];
    PeticionRecibida vista{req.method, req.target, {}, req.body};
    for (const auto& [nombre, valor] : req.headers) {
      std::string n = nombre;
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
      vista.cabeceras[n] = valor;
    }
    ultimas.insert_or_assign(req.path, std::move(vista));
    if (auto it = reglas.find(req.path); it != reglas.end()) regla = it->second;
  }
  if (observar) observar(req.path);
  if (regla.demora.count() > 0 && esperar(regla.demora)) {
    res.status = 503;
    return;
  }
  switch (regla.modo) {
    case Modo::carpeta: {
      std::filesystem::path rel = std::filesystem::path(req.path).relative_path();
      const bool sube = std::any_of(rel.begin(), rel.end(), [](const auto& p) { return p == ".."; });
      std::error_code ec;
      if (carpeta.empty() || rel.empty() || sube || !std::filesystem::is_regular_file(carpeta / rel, ec)) {
        res.status = 404;
        return;
      }
      std::ifstream f(carpeta / rel, std::ios::binary);
      res.status = 200;
      cuerpo_completo(res,
                      std::make_shared<const std::string>(std::istreambuf_iterator<char>(f),
                                                          std::istreambuf_iterator<char>()),
                      regla.tipo,
                      terminar);
      return;
    }
    case Modo::contenido:
    case Modo::estado:
      res.status = regla.codigo;
      cuerpo_completo(res, std::move(regla.cuerpo), regla.tipo, terminar);
      return;
    case Modo::redireccion:
      res.status = regla.codigo;
      res.set_header("Location", regla.destino);
      return;
    case Modo::estancado:
    case Modo::truncado: {
      // Announce `longitud`, send the bytes there are, then (for a stall)
      // fall silent until the server stops; returning false makes the
      // server drop the connection mid-body.
      res.status = 200;
      auto d = std::move(regla.cuerpo);
      const bool estancar = regla.modo == Modo::estancado;
      res.set_content_provider(
          regla.longitud, regla.tipo,
          [this, d, estancar](std::size_t desde, std::size_t, httplib::DataSink& sink) {
            if (desde < d->size()) return sink.write(d->data() + desde, d->size() - desde);
            if (estancar) esperar_parada();
            return false;
          },
          [vuelo](bool) {});
      return;
    }
    case Modo::silencio:
      esperar_parada();
      res.status = 503;
      return;
  }
}

ServidorPrueba::ServidorPrueba(std::filesystem::path carpeta)
    : ServidorPrueba(std::move(carpeta), std::make_unique<httplib::Server>(), "http") {}

ServidorPrueba::ServidorPrueba(std::filesystem::path carpeta, std::unique_ptr<httplib::Server> servidor,
                               std::string esquema)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.carpeta = std::move(carpeta);
  i.esquema = std::move(esquema);
  i.srv = std::move(servidor);
  if (!i.srv->is_valid()) throw std::runtime_error("servidor de prueba inválido");
  // The concurrency limits of the client, not of this server, decide how
  // many requests run at once.
  i.srv->new_task_queue = [&i] { return new Impl::HilosPorConexion(i); };
  i.srv->set_keep_alive_max_count(kPeticionesPorConexion);
  i.srv->set_keep_alive_timeout(kEsperaInactiva);
  // Headers and body leave in separate writes; on a kept-alive connection
  // Nagle's algorithm would hold the body back until the client's delayed
  // acknowledgement of the headers, some 40 ms per answer.
  i.srv->set_tcp_nodelay(true);
  // The library listens with a short queue of its own; listening again on
  // the bound socket widens it.
  int escucha = -1;
  i.srv->set_socket_options([&escucha](socket_t fd) {
    httplib::default_socket_options(fd);
    escucha = fd;
  });
  // Requests that may carry a body are answered once it has been read (the
  // pre-routing handler runs before that); all others at once.
  i.srv->set_pre_routing_handler([&i](const httplib::Request& req, httplib::Response& res) {
    for (const char* m : {"POST", "PUT", "PATCH", "DELETE"})
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    i.manejar(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto con_cuerpo = [&i](const httplib::Request& req, httplib::Response& res) { i.manejar(req, res); };
  i.srv->Post(".*", con_cuerpo);
  i.srv->Put(".*", con_cuerpo);
  i.srv->Patch(".*", con_cuerpo);
  i.srv->Delete(".*", con_cuerpo);
  const int puerto = i.srv->bind_to_any_port("127.0.0.1");
  if (puerto <= 0) throw std::runtime_error("servidor de prueba: no se pudo abrir un puerto");
  if (escucha < 0 || ::listen(escucha, kColaEscucha) != 0)
    throw std::runtime_error("servidor de prueba: no se pudo ampliar la cola de escucha");
  i.srv->set_socket_options(httplib::default_socket_options);
  i.puerto = static_cast<std::uint16_t>(puerto);
  auto terminado = std::make_shared<std::atomic<bool>>(false);
  i.hilo = std::thread([&i, terminado] {
    i.srv->listen_after_bind();
    terminado->store(true);
  });
  // stop() does nothing until the accept loop runs; wait for it so that the
  // destructor can always stop the server.
  while (!i.srv->is_running() && !terminado->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (terminado->load()) {
    i.hilo.join();
    throw std::runtime_error("servidor de prueba: no arrancó");
  }
}

ServidorPrueba::~ServidorPrueba() {
  {
    std::lock_guard lk(impl_->m);
    impl_->parando = true;
  }
  // Kept-alive connections would hold the stop until their idle time runs
  // out (the library only looks for it between requests): shutting their
  // sockets down wakes their threads at once. The library keeps no list of
  // its connections, so this process's sockets are looked through; one
  // accepted from now on is shut down as it comes.
  cortar_aceptadas(impl_->puerto);
  impl_->cv.notify_all();
  impl_->srv->stop();
  impl_->hilo.join();
}

std::uint16_t ServidorPrueba::puerto() const { return impl_->puerto; }

std::string ServidorPrueba::url(std::string_view ruta) const { return url_con_host("127.0.0.1", ruta); }

std::string ServidorPrueba::url_con_host(std::string_view host, std::string_view ruta) const {
  return impl_->esquema + "://" + std::string(host) + ":" + std::to_string(impl_->puerto) + con_barra(ruta);
}

void ServidorPrueba::poner(std::string_view ruta, std::string cuerpo, std::string tipo) {
  impl_->cambiar(ruta, [&](Regla& r) {
    r.modo = Modo::contenido;
    r.codigo = 200;
    r.cuerpo = std::make_shared<const std::string>(std::move(cuerpo));
    r.tipo = std::move(tipo);
  });
}

void ServidorPrueba::estado(std::string_view ruta, int codigo, std::string cuerpo) {
  impl_->cambiar(ruta, [&](Regla& r) {
    r.modo = Modo::estado;
    r.codigo = codigo;
    r.cuerpo = std::make_shared<const std::string>(std::move(cuerpo));
  });
}

void ServidorPrueba::redirigir(std::string_view ruta, std::string destino, int codigo) {
  impl_->cambiar(ruta, [&](Regla& r) {
    r.modo = Modo::redireccion;
    r.codigo = codigo;
    r.destino = std::move(destino);
  });
}

void ServidorPrueba::bucle_redireccion(std::string_view ruta) { redirigir(ruta, con_barra(ruta), 302); }

void ServidorPrueba::estancar(std::string_view ruta, std::string primeros, std::size_t longitud) {
  impl_->cambiar(ruta, [&](Regla& r) {
    r.modo = Modo::estancado;
    r.cuerpo = std::make_shared<const std::string>(std::move(primeros));
    r.longitud = std::max(longitud, r.cuerpo->size() + 1);
  });
}

void ServidorPrueba::truncar(std::string_view ruta, std::string enviados, std::size_t longitud) {
  impl_->cambiar(ruta, [&](Regla& r) {
    r.modo = Modo::truncado;
    r.cuerpo = std::make_shared<const std::string>(std::move(enviados));
    r.longitud = std::max(longitud, r.cuerpo->size() + 1);
  });
}

void ServidorPrueba::callar(std::string_view ruta) {
  impl_->cambiar(ruta, [](Regla& r) { r.modo = Modo::silencio; });
}

void ServidorPrueba::demorar(std::string_view ruta, std::chrono::milliseconds espera) {
  impl_->cambiar(ruta, [&](Regla& r) { r.demora = espera; });
}

void ServidorPrueba::restablecer(std::string_view ruta) {
  std::lock_guard lk(impl_->m);
  impl_->reglas.erase(con_barra(ruta));
}

void ServidorPrueba::al_llegar(std::function<void(const std::string& ruta)> observador) {
  std::lock_guard lk(impl_->m);
  impl_->observador = std::move(observador);
}

int ServidorPrueba::peticiones(std::string_view ruta) const {
  std::lock_guard lk(impl_->m);
  auto it = impl_->cuentas.find(con_barra(ruta));
  return it == impl_->cuentas.end() ? 0 : it->second;
}

int ServidorPrueba::peticiones_totales() const {
  std::lock_guard lk(impl_->m);
  return impl_->total;
}

int ServidorPrueba::conexiones() const {
  std::lock_guard lk(impl_->m);
  return impl_->conexiones;
}

int ServidorPrueba::sesiones_reanudadas() const {
  std::lock_guard lk(impl_->m);
  return impl_->reanudadas;
}

int ServidorPrueba::maximo_simultaneas() const {
  std::lock_guard lk(impl_->m);
  return impl_->maximo;
}

std::map<std::string, std::string> ServidorPrueba::cabeceras_recibidas(std::string_view ruta) const {
  auto p = ultima_peticion(ruta);
  return p ? std::move(p->cabeceras) : std::map<std::string, std::string>{};
}

std::optional<PeticionRecibida> ServidorPrueba::ultima_peticion(std::string_view ruta) const {
  std::lock_guard lk(impl_->m);
  auto it = impl_->ultimas.find(con_barra(ruta));
  if (it == impl_->ultimas.end()) return std::nullopt;
  return it->second;
}

void ServidorPrueba::reiniciar_contadores() {
  std::lock_guard lk(impl_->m);
  impl_->cuentas.clear();
  impl_->ultimas.clear();
  impl_->total = 0;
  impl_->conexiones = 0;
  impl_->reanudadas = 0;
  impl_->maximo = impl_->en_vuelo;
}

// ---- ServidorPruebaHttps ---------------------------------------------------

namespace {

std::unique_ptr<httplib::Server> servidor_tls(const AutoridadPrueba& autoridad, std::vector<std::string> nombres) {
  for (const char* n : {"localhost", "127.0.0.1"})
    if (std::find(nombres.begin(), nombres.end(), n) == nombres.end()) nombres.insert(nombres.begin(), n);
  const auto emitido = autoridad.emitir(nombres);
  Certificado c = leer_certificado(emitido.certificado_pem);
  Llave k = leer_llave(emitido.llave_pem);
  // The server takes its own references to both.
  return std::make_unique<httplib::SSLServer>(c.get(), k.get());
}

}  // namespace

ServidorPruebaHttps::ServidorPruebaHttps(std::vector<std::string> nombres, std::filesystem::path carpeta)
    : ServidorPruebaHttps(AutoridadPrueba(), std::move(nombres), std::move(carpeta)) {}

ServidorPruebaHttps::ServidorPruebaHttps(const AutoridadPrueba& autoridad, std::vector<std::string> nombres,
                                         std::filesystem::path carpeta)
    : ServidorPrueba(std::move(carpeta), servidor_tls(autoridad, std::move(nombres)), "https"),
      ca_pem_(autoridad.pem()) {}

// ---- ServidorMudo ----------------------------------------------------------

ServidorMudo::ServidorMudo() {
  std::tie(fd_, puerto_) = socket_local();
  if (::listen(fd_, 64) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen");
  }
}

ServidorMudo::~ServidorMudo() { ::close(fd_); }

std::string ServidorMudo::url(std::string_view ruta) const {
  return "http://127.0.0.1:" + std::to_string(puerto_) + con_barra(ruta);
}

std::uint16_t puerto_cerrado() {
  // The socket stays bound, without listening, until the process ends: a
  // connection to it is refused, and no server started meanwhile (another
  // test of a parallel run) can be given the port.
  const auto [fd, puerto] = socket_local();
  (void)fd;
  return puerto;
}

std::optional<unsigned> cola_de_escucha(std::uint16_t puerto) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return std::nullopt;
  std::optional<unsigned> cola;
  while (const dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in a{};
    socklen_t largo = sizeof a;
    int escucha = 0;
    socklen_t largo_escucha = sizeof escucha;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != puerto || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &escucha, &largo_escucha) != 0 ||
        !escucha)
      continue;
    tcp_info info{};
    socklen_t largo_info = sizeof info;
    // For a listening socket the kernel reports its queue limit here.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &largo_info) == 0) cola = info.tcpi_sacked;
  }
  ::closedir(d);
  return cola;
}

}  // namespace vurmo::prueba
