/*
 * Asks a game server for its status over TCP and turns the JSON reply into an EstadoMc; every
 * failure only yields the default offline record. consultar_estado splits the address and fixes
 * one deadline, and pedir_estado takes a literal IP or runs the resolver on a detached thread. It
 * then connects to each address in turn with a non-blocking socket and wraps the first connected
 * one in ConexionMc. conversar sends the handshake and the status request, reads one
 * length-prefixed reply, and estado_de_valor picks the fields out of it. Every wait in the query
 * (lookup, connect, read, write) is bounded by that one deadline.
 */
#include "comunidad/estado_mc.h"

#include <thread>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json_estricto.h"

namespace vurmo {

namespace {

// The failures below never leave the query: they only decide that the answer
// is the offline record.
Fallo error_sistema(int numero) { return Fallo::red(std::system_category().message(numero)); }
Fallo tiempo_agotado() { return Fallo::red("tiempo agotado"); }

// A single read may return fewer bytes than asked, so this loops until the span is full. A read of
// zero bytes means the peer closed, which is a Red failure here rather than a short result.
Resultado<void> leer_exacto(FlujoMc& flujo, std::span<std::uint8_t> destino) {
  while (!destino.empty()) {
    VURMO_PROBAR(std::size_t n, flujo.leer(destino));
    if (n == 0) return Fallo::red("la conexión se cerró antes de tiempo");
    destino = destino.subspan(n);
  }
  return {};
}

// The value under `ruta`, a path of object members from the top of the value.
const nlohmann::json* en_ruta(const nlohmann::json& valor, std::initializer_list<const char*> ruta) {
  // For example {"players","online"} on {"players":{"online":3}} points at 3. A non-object at any
  // step or a missing key gives nullptr, and an empty path gives the value itself.
  const nlohmann::json* actual = &valor;
  for (const char* clave : ruta) {
    if (!actual->is_object()) return nullptr;
    auto it = actual->find(clave);
    if (it == actual->end()) return nullptr;
    actual = &*it;
  }
  return actual;
}

// A count: an integer of 0 or more written without fraction or exponent, cut
// to its low 32 bits; anything else is 0.
std::uint32_t cuenta_en(const nlohmann::json* v) {
  // is_number_unsigned holds only for non-negative integers as parsed, so negatives and floats
  // count as 0. 4294967297 (2^32+1) keeps its low 32 bits and becomes 1.
  if (v == nullptr || !v->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

// ---- The connection ---------------------------------------------------------

class Socket {
 public:
  // Owns the descriptor: a negative one from a failed socket() is never closed. A move leaves -1
  // behind so only one object closes it, and move-assignment is deleted.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `eventos` or the deadline passes.
Resultado<void> esperar(int fd, short eventos, RelojMc::time_point plazo) {
  for (;;) {
    // The remainder is recomputed on each pass, so retries after EINTR never stretch past the
    // deadline. With 2.3 ms left, poll waits 3 ms; the count is clamped to INT_MAX because poll
    // takes an int.
    const auto resta = plazo - RelojMc::now();
    if (resta <= RelojMc::duration::zero()) return tiempo_agotado();
    // Rounded up, so the wait never spins on a fraction of a millisecond.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(resta).count();
    pollfd p{fd, eventos, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return error_sistema(errno);
    }
    // On an error or hang-up the next read, write or SO_ERROR tells which.
    if (r > 0) return {};
  }
}

// The socket as the exchange sees it: every read and write bounded by the
// query's deadline.
class ConexionMc final : public FlujoMc {
 public:
  // Borrows the descriptor without owning it: the Socket must outlive this object, as it does in
  // pedir_estado's loop.
  ConexionMc(const Socket& socket, RelojMc::time_point plazo) : fd_(socket.fd()), plazo_(plazo) {}

  Resultado<std::size_t> leer(std::span<std::uint8_t> destino) override {
    for (;;) {
      // The socket is non-blocking, so EAGAIN only means no data yet: wait for readability and try
      // again. A 0 return (peer closed) goes up to leer_exacto, which turns it into a failure.
      const ssize_t n = ::recv(fd_, destino.data(), destino.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return error_sistema(errno);
      VURMO_EXIGIR(esperar(fd_, POLLIN, plazo_));
    }
  }

  Resultado<void> escribir(std::span<const std::uint8_t> datos) override {
    while (!datos.empty()) {
      // MSG_NOSIGNAL: a server that has gone away must fail this write, not
      // end the program with SIGPIPE.
      const ssize_t n = ::send(fd_, datos.data(), datos.size(), MSG_NOSIGNAL);
      if (n > 0) {
        datos = datos.subspan(static_cast<std::size_t>(n));
        continue;
      }
      // send returning 0 for a non-empty span would loop forever, so it is treated as a failure.
      if (n == 0) return Fallo::red("no se pudo escribir en la conexión");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return error_sistema(errno);
      VURMO_EXIGIR(esperar(fd_, POLLOUT, plazo_));
    }
    return {};
  }

 private:
  int fd_;
  RelojMc::time_point plazo_;
};

Resultado<Socket> conectar(const DestinoTcp& destino, RelojMc::time_point plazo) {
  // An already-passed deadline fails before any socket is created.
  if (RelojMc::now() >= plazo) return tiempo_agotado();
  // Non-blocking, so connect cannot block beyond the deadline; CLOEXEC keeps the descriptor out of
  // child processes.
  Socket s(::socket(destino.direccion.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return error_sistema(errno);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&destino.direccion), destino.largo) == 0) return s;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return error_sistema(errno);
  VURMO_EXIGIR(esperar(s.fd(), POLLOUT, plazo));
  // Once the socket is writable, SO_ERROR tells whether the background connect succeeded.
  int error = 0;
  socklen_t largo = sizeof error;
  if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &largo) != 0) return error_sistema(errno);
  if (error != 0) return error_sistema(error);
  return s;
}

}  // namespace

nlohmann::ordered_json estado_mc_json(const EstadoMc& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enLinea"] = e.en_linea;
  j["jugadores"] = e.jugadores;
  j["maximo"] = e.maximo;
  j["version"] = e.version;
  j["nombres"] = e.nombres;
  j["icono"] = e.icono ? nlohmann::ordered_json(*e.icono) : nlohmann::ordered_json(nullptr);
  return j;
}

DireccionMc separar_direccion(std::string_view direccion) {
  // The last colon splits host from port: "host:25566" gives port 25566. "host:", "host:abc" or
  // "host:70000" keep the host but fall back to kPuertoMinecraft; a leading "+" is accepted.
  const auto dos_puntos = direccion.rfind(':');
  if (dos_puntos == std::string_view::npos) return {std::string(direccion), kPuertoMinecraft};
  DireccionMc d{std::string(direccion.substr(0, dos_puntos)), kPuertoMinecraft};
  std::string_view texto = direccion.substr(dos_puntos + 1);
  if (texto.starts_with('+')) texto.remove_prefix(1);
  if (texto.empty()) return d;
  std::uint32_t valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return d;
    valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never grows far past 65535 and cannot wrap.
    if (valor > 65535) return d;
  }
  d.puerto = static_cast<std::uint16_t>(valor);
  return d;
}

void escribir_varint(std::uint32_t valor, Bytes& destino) {
  // Low 7 bits first, with the high bit marking that another byte follows: 300 becomes 0xAC 0x02.
  // The -1 of the handshake becomes FF FF FF FF 0F.
  do {
    auto byte = static_cast<std::uint8_t>(valor & 0x7F);
    valor >>= 7;
    if (valor != 0) byte |= 0x80;
    destino.push_back(byte);
  } while (valor != 0);
}

Bytes armar_paquete(std::span<const std::uint8_t> carga) {
  Bytes paquete;
  // The length counts the packet id byte plus the payload, so an empty payload gives 01 00, which
  // is the whole status request.
  escribir_varint(static_cast<std::uint32_t>(1 + carga.size()), paquete);
  paquete.push_back(0x00);
  paquete.insert(paquete.end(), carga.begin(), carga.end());
  return paquete;
}

Bytes armar_saludo(std::string_view host, std::uint16_t puerto) {
  Bytes carga;
  escribir_varint(static_cast<std::uint32_t>(-1), carga);  // protocol version: any
  escribir_varint(static_cast<std::uint32_t>(host.size()), carga);
  carga.insert(carga.end(), host.begin(), host.end());
  // The port goes big-endian: 25565 becomes 0x63 0xDD.
  carga.push_back(static_cast<std::uint8_t>(puerto >> 8));
  carga.push_back(static_cast<std::uint8_t>(puerto & 0xFF));
  escribir_varint(1, carga);  // next state: status
  return armar_paquete(carga);
}

Bytes armar_peticion_estado() { return armar_paquete({}); }

Resultado<std::uint32_t> leer_varint(FlujoMc& flujo) {
  std::uint32_t valor = 0;
  for (std::size_t i = 0; i < kMaximoBytesVarint; ++i) {
    std::uint8_t byte = 0;
    VURMO_EXIGIR(leer_exacto(flujo, std::span<std::uint8_t>(&byte, 1)));
    // The fifth byte's top three value bits fall outside 32 bits and are dropped.
    valor |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) return valor;
  }
  return Fallo::mensaje("varint demasiado largo");
}

Resultado<std::string> leer_respuesta(FlujoMc& flujo) {
  VURMO_PROBAR(const std::uint32_t largo_paquete, leer_varint(flujo));
  // Only the bounds of the packet length are checked; the reads below are sized by the text length
  // instead.
  if (largo_paquete == 0 || largo_paquete > kMaximoPaqueteMc) return Fallo::mensaje("respuesta inválida");
  VURMO_EXIGIR(leer_varint(flujo));  // the packet id, whatever it is
  VURMO_PROBAR(const std::uint32_t largo_texto, leer_varint(flujo));
  // At most kMaximoTextoMc bytes of the text are read, whatever length the server declares.
  std::string texto(std::min(largo_texto, kMaximoTextoMc), '\0');
  VURMO_EXIGIR(leer_exacto(
      flujo, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(texto.data()), texto.size())));
  return texto;
}

std::optional<std::string> nombre_jugador(const nlohmann::json& elemento) {
  if (!elemento.is_object()) return std::nullopt;
  auto it = elemento.find("name");
  if (it == elemento.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Entries that are not objects with a string "name" are skipped without failing the whole list.
std::vector<std::string> nombres_muestra(const nlohmann::json::array_t& elementos) {
  std::vector<std::string> nombres;
  for (const auto& e : elementos)
    if (auto n = nombre_jugador(e)) nombres.push_back(std::move(*n));
  return nombres;
}

// Newlines are allowed here because icono_de strips them afterwards.
bool solo_base64(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '\n';
  });
}

std::optional<std::string> icono_de(const nlohmann::json& valor) {
  const nlohmann::json* favicon = en_ruta(valor, {"favicon"});
  if (favicon == nullptr || !favicon->is_string()) return std::nullopt;
  const auto& texto = favicon->get_ref<const std::string&>();
  // The size is checked before the content, and the kMaximoIcono bound counts the newlines still
  // in the text.
  if (texto.size() < kPrefijoIcono.size() || texto.size() > kMaximoIcono) return std::nullopt;
  if (!texto.starts_with(kPrefijoIcono) || !solo_base64(std::string_view(texto).substr(kPrefijoIcono.size())))
    return std::nullopt;
  std::string icono;
  icono.reserve(texto.size());
  std::copy_if(texto.begin(), texto.end(), std::back_inserter(icono), [](char c) { return c != '\n'; });
  return icono;
}

// Any reply that parses counts as online; missing or mistyped fields keep EstadoMc's defaults.
EstadoMc estado_de_valor(const nlohmann::json& valor) {
  EstadoMc e;
  e.en_linea = true;
  e.jugadores = cuenta_en(en_ruta(valor, {"players", "online"}));
  e.maximo = cuenta_en(en_ruta(valor, {"players", "max"}));
  if (const auto* v = en_ruta(valor, {"version", "name"}); v != nullptr && v->is_string())
    e.version = v->get<std::string>();
  if (const auto* m = en_ruta(valor, {"players", "sample"}); m != nullptr && m->is_array())
    e.nombres = nombres_muestra(m->get_ref<const nlohmann::json::array_t&>());
  e.icono = icono_de(valor);
  return e;
}

Resultado<EstadoMc> conversar(FlujoMc& flujo, std::string_view host, std::uint16_t puerto) {
  VURMO_EXIGIR(flujo.escribir(armar_saludo(host, puerto)));
  VURMO_EXIGIR(flujo.escribir(armar_peticion_estado()));
  VURMO_PROBAR(const std::string texto, leer_respuesta(flujo));
  VURMO_PROBAR(const nlohmann::json valor, json::leer_valor(texto));
  return estado_de_valor(valor);
}

// A numeric host skips the resolver. IPv4 is tried first, and the record is reset before the IPv6
// try so no IPv4 bytes are left in it.
std::optional<DestinoTcp> destino_literal(std::string_view host, std::uint16_t puerto) {
  // A NUL would cut the text short for the C parser and let "1.2.3.4\0…" pass.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string texto(host);
  DestinoTcp d;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&d.direccion);
  if (::inet_pton(AF_INET, texto.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(puerto);
    d.largo = sizeof(sockaddr_in);
    return d;
  }
  d = DestinoTcp{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&d.direccion);
  if (::inet_pton(AF_INET6, texto.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(puerto);
    d.largo = sizeof(sockaddr_in6);
    return d;
  }
  return std::nullopt;
}

Resultado<std::vector<DestinoTcp>> resolver_sistema(const std::string& host, std::uint16_t puerto) {
  if (host.find('\0') != std::string::npos) return Fallo::red("el nombre contiene un byte nulo");
  // AI_NUMERICSERV because the port is passed as decimal digits. With EAI_SYSTEM the cause is in
  // errno rather than in gai_strerror.
  addrinfo pistas{};
  pistas.ai_family = AF_UNSPEC;
  pistas.ai_socktype = SOCK_STREAM;
  pistas.ai_flags = AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  const int r = ::getaddrinfo(host.c_str(), std::to_string(puerto).c_str(), &pistas, &lista);
  if (r != 0) return Fallo::red(r == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(r));
  std::vector<DestinoTcp> destinos;
  for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    // Only IPv4 and IPv6 entries that fit sockaddr_storage are kept, since conectar copies them
    // whole.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    DestinoTcp d;
    std::memcpy(&d.direccion, a->ai_addr, a->ai_addrlen);
    d.largo = a->ai_addrlen;
    destinos.push_back(d);
  }
  ::freeaddrinfo(lista);
  if (destinos.empty()) return Fallo::red("el nombre no dio ninguna dirección");
  return destinos;
}

Resultado<EstadoMc> pedir_estado(const std::string& host, std::uint16_t puerto, RelojMc::time_point plazo,
                                 const ResolverMc& resolver) {
  std::vector<DestinoTcp> destinos;
  if (auto literal = destino_literal(host, puerto)) {
    destinos.push_back(*literal);
  } else {
    // The lookup runs on a thread of its own, not on the shared blocking pool:
    // a resolver that hangs for tens of seconds must not hold back scans,
    // undos or hardware detection queued there. It owns copies of what it
    // needs; when the deadline passes first it goes on alone and nobody reads
    // its answer.
    auto tarea = std::make_shared<std::packaged_task<Resultado<std::vector<DestinoTcp>>()>>(
        [resolver, host, puerto] { return resolver(host, puerto); });
    auto busqueda = tarea->get_future();
    try {
      std::thread([tarea] { (*tarea)(); }).detach();
    } catch (const std::system_error& e) {
      return Fallo::mensaje(std::string("no se pudo iniciar la búsqueda: ") + e.what());
    }
    // The same deadline later bounds connect and the exchange, so a slow lookup leaves less time
    // for them.
    if (busqueda.wait_until(plazo) != std::future_status::ready) return tiempo_agotado();
    VURMO_PROBAR(destinos, busqueda.get());
  }
  std::optional<Fallo> ultimo;
  // A failed connect moves on to the next address. Once one connects, its exchange result is
  // final, and a failed exchange does not try the others.
  for (const auto& destino : destinos) {
    auto socket = conectar(destino, plazo);
    if (!socket.ok()) {
      ultimo = std::move(socket).fallo();
      continue;
    }
    ConexionMc conexion(*socket, plazo);
    return conversar(conexion, host, puerto);
  }
  // With every connect failed, the last connect failure is returned.
  if (ultimo) return *std::move(ultimo);
  return Fallo::red("el nombre no dio ninguna dirección");
}

EstadoMc consultar_estado(std::string_view direccion, const OpcionesConsultaMc& opciones) {
  // The catch covers only std::exception. Any failure, thrown or returned, falls through to the
  // default record.
  try {
    const DireccionMc d = separar_direccion(direccion);
    auto estado = pedir_estado(d.host, d.puerto, RelojMc::now() + opciones.limite, opciones.resolver);
    if (estado.ok()) return std::move(estado).valor();
  } catch (const std::exception&) {
    // Whatever breaks inside a query (memory, a resolver that throws) only
    // makes this server offline; the page asks again in a minute.
  }
  return EstadoMc{};
}

}  // namespace vurmo
