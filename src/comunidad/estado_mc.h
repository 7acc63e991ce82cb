// Status of a Minecraft server, as the game's multiplayer list shows it: the
// server list ping over one TCP connection (handshake, status request, the
// status reply's JSON text), reduced to the few fields the main page shows.
//
// The protocol itself (VarInts, packets, reading the reply from a byte stream,
// choosing the fields) is pure; the socket, the name lookup and the clock sit
// at the edge, in `pedir_estado` and `consultar_estado`.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

// Port of an address that names none (or names one that cannot be read).
inline constexpr std::uint16_t kPuertoMinecraft = 25565;
// The whole query, from the name lookup to the last byte read.
inline constexpr std::chrono::milliseconds kLimiteConsultaMc{4000};
// Longest reply packet accepted, and most bytes of JSON text read.
inline constexpr std::uint32_t kMaximoPaqueteMc = 1u << 20;
inline constexpr std::uint32_t kMaximoTextoMc = 1u << 20;
// A VarInt is at most this many bytes.
inline constexpr std::size_t kMaximoBytesVarint = 5;
// Icon texts (before line feeds are removed) are 22 to 199,999 bytes long.
inline constexpr std::string_view kPrefijoIcono = "data:image/png;base64,";
inline constexpr std::size_t kMaximoIcono = 199'999;

// What one query found. Default-constructed, it is the offline record, the
// answer to every query that fails.
struct EstadoMc {
  bool en_linea = false;
  std::uint32_t jugadores = 0;
  std::uint32_t maximo = 0;
  std::string version;
  std::vector<std::string> nombres;  // the server's player sample, in its order
  std::optional<std::string> icono;  // a PNG data URL without line feeds
  bool operator==(const EstadoMc&) const = default;
};

// The record as the page receives it: exactly the keys enLinea, jugadores,
// maximo, version, nombres, icono, in that order (icono null when absent).
nlohmann::ordered_json estado_mc_json(const EstadoMc& estado);

struct DireccionMc {
  std::string host;
  std::uint16_t puerto = kPuertoMinecraft;
  bool operator==(const DireccionMc&) const = default;
};

// Splits "host[:port]" at its last colon. The host is everything before that
// colon, untrimmed (brackets and spaces stay in it). The port is an optional
// "+" then one or more ASCII digits worth at most 65535; any other port text,
// the empty one included, gives 25565. Without a colon the whole text is the
// host.
DireccionMc separar_direccion(std::string_view direccion);

// ---- Wire format -----------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// Appends the VarInt of `valor` (1 to 5 bytes, seven bits each, least
// significant group first) to `destino`.
void escribir_varint(std::uint32_t valor, Bytes& destino);

// One packet with id 0 around `carga`: VarInt(1 + size), 00, the payload.
Bytes armar_paquete(std::span<const std::uint8_t> carga);

// The handshake packet asking for the status state: protocol version -1, the
// host as a protocol string (its bytes unchanged), the port most significant
// byte first, next state 1.
Bytes armar_saludo(std::string_view host, std::uint16_t puerto);

// The status request packet: 01 00.
Bytes armar_peticion_estado();

// A two-way byte stream: the connection to the server, or a fake one in tests.
class FlujoMc {
 public:
  virtual ~FlujoMc() = default;
  // Reads at most destino.size() bytes; 0 means the stream has ended.
  virtual Resultado<std::size_t> leer(std::span<std::uint8_t> destino) = 0;
  // Writes every byte, or fails.
  virtual Resultado<void> escribir(std::span<const std::uint8_t> datos) = 0;
};

// Reads one VarInt, one byte per read and never a byte past it. Bits beyond
// the 32 of the value are dropped; a fifth byte with its top bit set fails
// ("varint demasiado largo"), and so does a stream that ends inside it.
Resultado<std::uint32_t> leer_varint(FlujoMc& flujo);

// Reads the status reply up to the end of its JSON text and returns that
// text's bytes: packet length (1 to 2^20, else "respuesta inválida"), packet
// id (any), text length (capped at 2^20, not compared with the packet length),
// then exactly that many bytes. Nothing after the text is read.
Resultado<std::string> leer_respuesta(FlujoMc& flujo);

// The fields of a parsed status reply. Every JSON value gives a record with
// `en_linea` true; fields that are missing or of the wrong type are empty.
EstadoMc estado_de_valor(const nlohmann::json& valor);

// The names of a player sample's elements: the string member "name" of each
// element that is an object and has one, in order; other elements are skipped.
std::vector<std::string> nombres_muestra(const nlohmann::json::array_t& elementos);
// The string member "name" of one sample element, if it is an object with one.
std::optional<std::string> nombre_jugador(const nlohmann::json& elemento);
// Whether every byte is an ASCII letter or digit, '+', '/', '=' or a line feed.
bool solo_base64(std::string_view bytes);
// The icon of a parsed reply: its top-level "favicon" string when that is 22
// to 199,999 bytes, starts with "data:image/png;base64," and has only base64
// characters and line feeds after it; returned without its line feeds.
std::optional<std::string> icono_de(const nlohmann::json& valor);

// One exchange on an open stream: writes the handshake, then the status
// request, then reads and parses the reply.
Resultado<EstadoMc> conversar(FlujoMc& flujo, std::string_view host, std::uint16_t puerto);

// ---- Connection ------------------------------------------------------------

// A socket address to connect to.
struct DestinoTcp {
  sockaddr_storage direccion{};
  socklen_t largo = 0;
};

// The host as an address literal (IPv4 dotted decimal, or IPv6 text without
// brackets) with the port; none for any other text.
std::optional<DestinoTcp> destino_literal(std::string_view host, std::uint16_t puerto);

// Looks a host name up; the addresses in the order they are to be tried.
using ResolverMc =
    std::function<Resultado<std::vector<DestinoTcp>>(const std::string& host, std::uint16_t puerto)>;
// The system resolver, for stream sockets. Blocks; fails when the name cannot
// be resolved or yields no address.
Resultado<std::vector<DestinoTcp>> resolver_sistema(const std::string& host, std::uint16_t puerto);

using RelojMc = std::chrono::steady_clock;

// Connects to the host (an address literal directly; any other name through
// `resolver`, run on a thread of its own), trying its addresses one at a time in
// order, and has one exchange with the first that accepts. Everything ends by
// `plazo`: a lookup still running then is left to finish on its thread and its
// answer dropped. The connection is closed before this returns.
Resultado<EstadoMc> pedir_estado(const std::string& host, std::uint16_t puerto, RelojMc::time_point plazo,
                                 const ResolverMc& resolver = resolver_sistema);

// Settings of a query; the program uses the defaults. Tests shorten the limit
// and stand in for the system resolver.
struct OpcionesConsultaMc {
  std::chrono::milliseconds limite = kLimiteConsultaMc;
  ResolverMc resolver = resolver_sistema;
};

// The status of the server at `direccion` ("host[:port]"): the server's
// record, or the offline record on any failure or when the time limit passes.
// Never fails and writes no diagnostics.
EstadoMc consultar_estado(std::string_view direccion, const OpcionesConsultaMc& opciones = {});

}  // namespace vurmo
