// The status query's protocol core: addresses, VarInts, packets, reading the
// reply from a byte stream and choosing the fields, all without a socket.
#include "comunidad/estado_mc.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>

#include "base/json_estricto.h"

namespace vurmo {
namespace {

using Json = nlohmann::json;
using namespace std::string_view_literals;

// Each int is cast to uint8_t, so byte tables can be written as 0xFF-style literals; a value above
// 255 would wrap modulo 256.
Bytes bytes(std::initializer_list<int> b) {
  Bytes r;
  for (int x : b) r.push_back(static_cast<std::uint8_t>(x));
  return r;
}

// Copies the characters as raw bytes with no terminator, used for ASCII payloads such as "abc".
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A stream over fixed bytes that records what is written and how it is read.
class FlujoMemoria final : public FlujoMc {
 public:
  explicit FlujoMemoria(Bytes entrada) : entrada_(std::move(entrada)) {}

  // Hands out at most what is left. At the end of the input it returns 0 bytes rather than a
  // failure, so the cases that expect a short stream to fail depend on the reader treating a
  // zero-length read as the end. It also counts reads and keeps the largest buffer asked for; the
  // VarInt test uses that to show reads of one byte at a time.
  Resultado<std::size_t> leer(std::span<std::uint8_t> destino) override {
    ++lecturas;
    mayor_lectura = std::max(mayor_lectura, destino.size());
    // pos_ never passes entrada_.size(), so the subtraction cannot underflow.
    const std::size_t n = std::min(destino.size(), entrada_.size() - pos_);
    std::copy_n(entrada_.begin() + static_cast<std::ptrdiff_t>(pos_), n, destino.begin());
    pos_ += n;
    return n;
  }
  Resultado<void> escribir(std::span<const std::uint8_t> datos) override {
    // Fails before appending or counting, so escrito and escrituras reflect only writes that
    // succeeded.
    if (falla_escritura) return Fallo::red("roto");
    escrito.insert(escrito.end(), datos.begin(), datos.end());
    ++escrituras;
    return {};
  }

  // Bytes handed out so far; tests compare it with a packet's length to show that a reader stops
  // exactly at the end of its data.
  std::size_t consumido() const { return pos_; }

  // Public so tests can inspect and set them directly; falla_escritura is read on each escribir
  // call.
  Bytes escrito;
  int escrituras = 0;
  int lecturas = 0;
  std::size_t mayor_lectura = 0;
  bool falla_escritura = false;

 private:
  Bytes entrada_;
  std::size_t pos_ = 0;
};

// A reply packet around a JSON text, framed by hand.
Bytes respuesta(std::string_view texto) {
  // Body is packet id 0, then the text length as a VarInt, then the text. The outer VarInt counts
  // the whole body, id included. For example, "{}" gives 03 00 02 '{' '}'.
  Bytes cuerpo = {0x00};
  escribir_varint(static_cast<std::uint32_t>(texto.size()), cuerpo);
  cuerpo.insert(cuerpo.end(), texto.begin(), texto.end());
  Bytes r;
  escribir_varint(static_cast<std::uint32_t>(cuerpo.size()), r);
  r.insert(r.end(), cuerpo.begin(), cuerpo.end());
  return r;
}

// Positional aggregate initialisation, so the order must match EstadoMc's fields: online flag,
// players, maximum, version, names, icon.
EstadoMc en_linea(std::uint32_t jugadores = 0, std::uint32_t maximo = 0, std::string version = "",
                  std::vector<std::string> nombres = {}, std::optional<std::string> icono = {}) {
  return {true, jugadores, maximo, std::move(version), std::move(nombres), std::move(icono)};
}

// ---- Addresses ---------------------------------------------------------------

TEST(SepararDireccion, HostYPuerto) {
  struct Caso {
    std::string_view direccion;
    std::string_view host;
    std::uint16_t puerto;
  };
  // Splits at the last colon. The port is kept only if it is all decimal digits, optionally after
  // a single '+', with leading zeros allowed and a value of at most 65535; otherwise it is 25565.
  // The host is never trimmed and brackets are not treated specially, so "[::1]" splits into "[:"
  // and the invalid "1]". An empty port falls back to 25565, while 0 is kept.
  constexpr Caso casos[] = {
      {.direccion = "mc.vurmo.net", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:25570", .host = "mc.vurmo.net", .puerto = 25570},
      {.direccion = "mc.vurmo.net:", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:+25570", .host = "mc.vurmo.net", .puerto = 25570},
      {.direccion = "mc.vurmo.net:0025570", .host = "mc.vurmo.net", .puerto = 25570},
      {.direccion = "mc.vurmo.net:65535", .host = "mc.vurmo.net", .puerto = 65535},
      {.direccion = "mc.vurmo.net:65536", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:99999999999999999999", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:-1", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:-0", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:+", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:++1", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:abc", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net: 25570", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:25570 ", .host = "mc.vurmo.net", .puerto = 25565},
      {.direccion = "mc.vurmo.net:0", .host = "mc.vurmo.net", .puerto = 0},
      {.direccion = "mc.vurmo.net:000", .host = "mc.vurmo.net", .puerto = 0},
      {.direccion = " mc.vurmo.net :25570", .host = " mc.vurmo.net ", .puerto = 25570},
      {.direccion = "a:b:25570", .host = "a:b", .puerto = 25570},
      {.direccion = "[::1]:25570", .host = "[::1]", .puerto = 25570},
      {.direccion = "[::1]", .host = "[:", .puerto = 25565},
      {.direccion = "::1:25570", .host = "::1", .puerto = 25570},
      {.direccion = "::1", .host = ":", .puerto = 1},
      {.direccion = "", .host = "", .puerto = 25565},
      {.direccion = ":", .host = "", .puerto = 25565},
      {.direccion = ":25570", .host = "", .puerto = 25570},
  };
  // On failure the message prints the input, since several cases differ only by one character.
  for (const auto& c : casos) {
    EXPECT_EQ(separar_direccion(c.direccion), (DireccionMc{std::string(c.host), c.puerto}))
        << "dirección «" << c.direccion << "»";
  }
}

// ---- VarInts and packets -------------------------------------------------------

struct CasoVarint {
  std::uint32_t valor;
  std::initializer_list<int> bytes;
};
// Seven bits per byte, lowest group first, with the high bit set on every byte but the last. For
// example, 300 = 2·128 + 44 gives 0x2C|0x80 = AC, then 02; 25565 = 199·128 + 93 gives DD, and 199
// = 1·128 + 71 gives C7, then 01. Values with bit 31 set take five bytes, and the fifth byte
// carries the top four bits.
const CasoVarint kVarints[] = {
    {.valor = 0, .bytes = {0x00}},
    {.valor = 1, .bytes = {0x01}},
    {.valor = 127, .bytes = {0x7F}},
    {.valor = 128, .bytes = {0x80, 0x01}},
    {.valor = 255, .bytes = {0xFF, 0x01}},
    {.valor = 300, .bytes = {0xAC, 0x02}},
    {.valor = 25565, .bytes = {0xDD, 0xC7, 0x01}},
    {.valor = 16383, .bytes = {0xFF, 0x7F}},
    {.valor = 16384, .bytes = {0x80, 0x80, 0x01}},
    {.valor = 2097151, .bytes = {0xFF, 0xFF, 0x7F}},
    {.valor = 1u << 20, .bytes = {0x80, 0x80, 0x40}},
    {.valor = 268435455, .bytes = {0xFF, 0xFF, 0xFF, 0x7F}},
    {.valor = 268435456, .bytes = {0x80, 0x80, 0x80, 0x80, 0x01}},
    {.valor = 2147483647, .bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
    {.valor = 0x80000000u, .bytes = {0x80, 0x80, 0x80, 0x80, 0x08}},
    {.valor = 0xFFFFFFFFu, .bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},  // -1
};

TEST(Varint, EscribeYLeeCadaValorDeLaTabla) {
  for (const auto& c : kVarints) {
    // The 0xEE already in the buffer shows that escribir_varint appends and does not clear or
    // overwrite.
    Bytes escrito = {0xEE};  // appended after what the buffer holds
    escribir_varint(c.valor, escrito);
    Bytes esperado = {0xEE};
    esperado.insert(esperado.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(escrito, esperado) << c.valor;

    // Read back from a stream holding more bytes after it: it takes one byte
    // per read and not one byte past its own.
    Bytes entrada = bytes(c.bytes);
    // The trailing 0x2A must stay unread; the reader may not consume past its last byte.
    entrada.push_back(0x2A);
    FlujoMemoria f(entrada);
    auto leido = leer_varint(f);
    ASSERT_TRUE(leido.ok()) << c.valor;
    EXPECT_EQ(*leido, c.valor);
    EXPECT_EQ(f.consumido(), c.bytes.size());
    // A largest request of 1 proves the reader never asks for more than one byte, so it cannot
    // pull in bytes beyond the VarInt.
    EXPECT_EQ(f.mayor_lectura, 1u);
  }
}

TEST(Varint, LecturaDeBytesQueNoSonUnaEscrituraCanonica) {
  struct Caso {
    std::initializer_list<int> bytes;
    std::optional<std::uint32_t> valor;  // none: the read fails
    std::size_t consumido;
  };
  // A fifth byte below 128 ends the value, and only its low four bits land in the 32-bit result.
  // So 0x7F adds 0xF << 28, and 0x70 adds nothing. A fifth byte with its high bit set fails after
  // exactly five bytes. A stream that ends before a byte below 128 fails with what was consumed.
  const Caso casos[] = {
      // Five bytes whose fifth is below 128: the bits past 32 are dropped.
      {.bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, .valor = 0xFFFFFFFFu, .consumido = 5},
      {.bytes = {0x80, 0x80, 0x80, 0x80, 0x70}, .valor = 0u, .consumido = 5},
      {.bytes = {0x81, 0x80, 0x80, 0x80, 0x00}, .valor = 1u, .consumido = 5},
      // Longer than needed but within five bytes.
      {.bytes = {0x80, 0x00}, .valor = 0u, .consumido = 2},
      // A sixth byte would be needed: nothing past the fifth is read.
      {.bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}, .valor = std::nullopt, .consumido = 5},
      {.bytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, .valor = std::nullopt, .consumido = 5},
      // The stream ends inside it.
      {.bytes = {}, .valor = std::nullopt, .consumido = 0},
      {.bytes = {0x80}, .valor = std::nullopt, .consumido = 1},
      {.bytes = {0xFF, 0xFF, 0xFF, 0xFF}, .valor = std::nullopt, .consumido = 4},
  };
  for (const auto& c : casos) {
    FlujoMemoria f(bytes(c.bytes));
    auto leido = leer_varint(f);
    EXPECT_EQ(f.consumido(), c.consumido);
    if (c.valor) {
      ASSERT_TRUE(leido.ok());
      EXPECT_EQ(*leido, *c.valor);
    } else {
      EXPECT_FALSE(leido.ok());
    }
  }
  // Five continuation bytes must fail with this specific text, not the end-of-stream failure, even
  // though the input ends right there.
  FlujoMemoria largo(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto r = leer_varint(largo);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(), "varint demasiado largo");
}

TEST(Paquete, LargoIdYCarga) {
  // The length counts the id byte, so an empty payload frames as 01 00; the status request is
  // exactly that packet.
  EXPECT_EQ(armar_paquete({}), bytes({0x01, 0x00}));
  EXPECT_EQ(armar_peticion_estado(), bytes({0x01, 0x00}));
  EXPECT_EQ(armar_paquete(bytes("abc")), bytes({0x04, 0x00, 'a', 'b', 'c'}));
  // 127 bytes of payload make a length of 128, two bytes of VarInt.
  const Bytes carga(127, 0x55);
  // 127 payload bytes + 1 id byte = 128, which is the first length needing two VarInt bytes: 80
  // 01.
  const Bytes p = armar_paquete(carga);
  ASSERT_EQ(p.size(), 2u + 1u + 127u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 3), bytes({0x80, 0x01, 0x00}));
  EXPECT_EQ(Bytes(p.begin() + 3, p.end()), carga);
}

// The expected layout is: length, id 0, a five-byte VarInt of -1, the host length, the host bytes,
// the port big-endian (63 DD is 25565), and a final 01. That is 1+1+5+1+8+2+1 = 19 bytes, and the
// leading 0x12 = 18 counts everything after itself.
TEST(Saludo, BytesExactos) {
  // A host of 8 bytes on the default port: 19 bytes.
  Bytes esperado = bytes({0x12, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x08});
  for (char c : std::string_view("mc.ab.cd")) esperado.push_back(static_cast<std::uint8_t>(c));
  esperado.insert(esperado.end(), {0x63, 0xDD, 0x01});
  EXPECT_EQ(armar_saludo("mc.ab.cd", 25565), esperado);
  EXPECT_EQ(esperado.size(), 19u);

  // The empty host and port 0.
  EXPECT_EQ(armar_saludo("", 0), bytes({0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x01}));

  // A long host keeps every byte, its length a two-byte VarInt; UTF-8 and
  // brackets pass unchanged.
  const std::string largo(200, 'x');
  // A 200-byte host gets the two-byte length C8 01 (200 = 1·128 + 72), and the port 1 is written
  // as 00 01.
  const Bytes p = armar_saludo(largo, 1);
  // Payload 5 + 2 + 200 + 2 + 1 = 210, plus the id: 211 = D3 01.
  ASSERT_EQ(p.size(), 2u + 211u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 10),
            bytes({0xD3, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xC8, 0x01}));
  EXPECT_EQ(Bytes(p.end() - 3, p.end()), bytes({0x00, 0x01, 0x01}));
  const Bytes u = armar_saludo("[ñ]", 80);
  // Offset 7 skips the length, the id and the five-byte -1. "[ñ]" is four UTF-8 bytes, and port 80
  // is 00 50.
  EXPECT_EQ(Bytes(u.begin() + 7, u.end()), bytes({0x04, '[', 0xC3, 0xB1, ']', 0x00, 0x50, 0x01}));
}

// ---- The reply ------------------------------------------------------------------

TEST(Respuesta, EncuadreAceptadoYRechazado) {
  struct Caso {
    const char* nombre;
    Bytes entrada;
    std::optional<std::string> texto;  // none: the read fails
    std::string mensaje = {};          // when given, the failure's own text
  };
  // Joins raw header bytes with a text so that frames can disagree with their contents.
  auto con = [](std::initializer_list<int> cabecera, std::string_view resto) {
    Bytes b = bytes(cabecera);
    b.insert(b.end(), resto.begin(), resto.end());
    return b;
  };
  // The id is never checked, even as five bytes. The packet length must be from 1 to 2^20 (80 80
  // 40); 0, 2^20+1 and 0xFFFFFFFF fail with "respuesta inválida". Any length in range is accepted
  // even when the text runs past it. A text length of 0 gives an empty string, a short text fails,
  // and bytes after the announced text are ignored.
  const Caso casos[] = {
      {"bien formada", respuesta("{}"), "{}"},
      {"id distinto de 0", con({0x04, 0x07, 0x02}, "{}"), "{}"},
      {"id de cinco bytes", con({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02}, "{}"), "{}"},
      // The packet length is only checked for its range, never against the text.
      {"largo de paquete 2^20", con({0x80, 0x80, 0x40, 0x00, 0x02}, "{}"), "{}"},
      {"largo de paquete 1", con({0x01, 0x00, 0x02}, "{}"), "{}"},
      {"largo de paquete 0", con({0x00, 0x00, 0x02}, "{}"), std::nullopt, "respuesta inválida"},
      {"largo de paquete 2^20+1", con({0x81, 0x80, 0x40, 0x00, 0x02}, "{}"), std::nullopt,
       "respuesta inválida"},
      {"largo de paquete -1", con({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x02}, "{}"), std::nullopt,
       "respuesta inválida"},
      {"largo de paquete de seis bytes", con({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, ""), std::nullopt,
       "varint demasiado largo"},
      {"id de seis bytes", con({0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, ""), std::nullopt,
       "varint demasiado largo"},
      {"texto de largo 0", con({0x02, 0x00, 0x00}, "{}"), ""},
      {"texto cortado", con({0x05, 0x00, 0x04}, "{}"), std::nullopt},
      {"sin texto", con({0x05, 0x00}, ""), std::nullopt},
      {"vacía", {}, std::nullopt},
      {"bytes tras el texto", con({0x03, 0x00, 0x02}, "{}basura"), "{}"},
  };
  for (const auto& c : casos) {
    FlujoMemoria f(c.entrada);
    auto r = leer_respuesta(f);
    if (c.texto) {
      ASSERT_TRUE(r.ok()) << c.nombre << ": " << r.fallo();
      EXPECT_EQ(*r, *c.texto) << c.nombre;
    } else {
      ASSERT_FALSE(r.ok()) << c.nombre;
      // Failures that come from the stream ending have no fixed message, so their text is checked
      // only when the case gives one.
      if (!c.mensaje.empty()) {
        EXPECT_EQ(r.fallo().texto(), c.mensaje) << c.nombre;
      }
    }
  }
}

TEST(Respuesta, NoLeeNadaTrasElTexto) {
  // After the framed reply come three extra bytes; the reader must leave all of them unconsumed.
  Bytes entrada = respuesta(R"({"a":1})");
  const std::size_t largo = entrada.size();
  entrada.insert(entrada.end(), {0x01, 0x02, 0x03});
  FlujoMemoria f(entrada);
  ASSERT_TRUE(leer_respuesta(f).ok());
  EXPECT_EQ(f.consumido(), largo);
}

TEST(Respuesta, TextoAnunciadoMayorQue1MiBSeLeeHasta1MiB) {
  // The announced length (4 GiB - 1) is capped at 2^20; the text is not
  // compared with the packet length.
  std::string texto = "\"" + std::string(kMaximoTextoMc - 2, 'a') + "\"";
  // Packet length 16 (within range, never compared), id 0, and text length 0xFFFFFFFF, which the
  // reader caps to kMaximoTextoMc.
  Bytes entrada = bytes({0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  entrada.insert(entrada.end(), texto.begin(), texto.end());
  entrada.insert(entrada.end(), 50, 'z');
  FlujoMemoria f(entrada);
  auto r = leer_respuesta(f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), kMaximoTextoMc);
  // Seven header bytes plus the capped text are consumed; the 50 'z' bytes after it stay unread.
  EXPECT_EQ(f.consumido(), 7u + kMaximoTextoMc);

  // The same reply with one byte of the text missing fails.
  FlujoMemoria corto(Bytes(entrada.begin(), entrada.begin() + 7 + kMaximoTextoMc - 1));
  EXPECT_FALSE(leer_respuesta(corto).ok());
}

TEST(Conversar, EscribeSaludoYPeticionYLeeElEstado) {
  // conversar writes the handshake and the status request, reads the reply and turns its JSON into
  // an EstadoMc.
  FlujoMemoria f(respuesta(R"({"players":{"online":3,"max":20},"version":{"name":"1.20.1"}})"));
  auto r = conversar(f, "mc.ab.cd", 25565);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, en_linea(3, 20, "1.20.1"));
  Bytes esperado = armar_saludo("mc.ab.cd", 25565);
  esperado.insert(esperado.end(), {0x01, 0x00});
  EXPECT_EQ(f.escrito, esperado);
  // Two writes: the handshake first, then the two-byte request 01 00.
  EXPECT_EQ(f.escrituras, 2);

  FlujoMemoria roto(respuesta("{}"));
  roto.falla_escritura = true;
  EXPECT_FALSE(conversar(roto, "h", 1).ok());
  // When a write fails, conversar returns before any read.
  EXPECT_EQ(roto.lecturas, 0);
}

TEST(Conversar, SoloUnValorJsonConEspaciosAlrededor) {
  struct Caso {
    std::string texto;
    bool valido;
  };
  // The text must be exactly one JSON value with optional JSON white space around it. A value of
  // any type is accepted and gives an empty online record. Trailing commas, invalid UTF-8 and a
  // leading byte-order mark are rejected.
  const Caso casos[] = {
      {" \t\r\n{} \n", true},
      {"[]", true},
      {"null", true},
      {"5", true},
      {"\"hola\"", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {"{", false},
      {"{\"a\":1,}", false},
      {"{\"version\":{\"name\":\"\xC3\x28\"}}", false},  // not UTF-8
      {"\xEF\xBB\xBF{}", false},                         // a byte-order mark is no white space
  };
  for (const auto& c : casos) {
    FlujoMemoria f(respuesta(c.texto));
    auto r = conversar(f, "h", 1);
    EXPECT_EQ(r.ok(), c.valido) << "«" << c.texto << "»";
    if (r.ok()) {
      EXPECT_EQ(*r, en_linea()) << c.texto;
    }
  }
}

// ---- Choosing the fields -------------------------------------------------------------

EstadoMc estado_de(std::string_view texto) {
  // Parsing must succeed; if it does not, the test fails here and the default EstadoMc (offline)
  // makes the caller's checks fail as well.
  auto v = json::leer_valor(texto);
  EXPECT_TRUE(v.ok()) << texto;
  return v.ok() ? estado_de_valor(*v) : EstadoMc{};
}

TEST(Campos, CuentasDeJugadores) {
  struct Caso {
    std::string_view online;
    std::uint32_t esperado;
  };
  // Integers up to 64 bits keep their low 32 bits: 4294967296 gives 0, 4294967297 gives 1, and
  // 2^64-1 gives 4294967295. A number past 64 bits parses as a float, and floats, negatives,
  // strings, booleans, null and arrays all give 0. None of these makes the record offline.
  constexpr Caso casos[] = {
      {"0", 0},
      {"5", 5},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"18446744073709551615", 4294967295u},
      {"18446744073709551616", 0},  // beyond 64 bits: a float
      {"5.0", 0},
      {"5e0", 0},
      {"-3", 0},
      {"-0", 0},
      {"\"5\"", 0},
      {"true", 0},
      {"null", 0},
      {"[5]", 0},
  };
  for (const auto& c : casos) {
    // The same text goes into both online and max, so both counts are shown to follow the same
    // rules.
    const std::string t = std::string(R"({"players":{"online":)") + std::string(c.online) + R"(,"max":)" +
                          std::string(c.online) + "}}";
    const EstadoMc e = estado_de(t);
    EXPECT_EQ(e.jugadores, c.esperado) << c.online;
    EXPECT_EQ(e.maximo, c.esperado) << c.online;
    EXPECT_TRUE(e.en_linea);
  }
}

TEST(Campos, CualquierValorJsonDaUnRegistroEnLinea) {
  struct Caso {
    std::string_view texto;
    EstadoMc esperado;
  };
  // Every member is checked for its own type, and a wrong type drops only that field. In the
  // sample, only objects whose "name" is a string contribute, kept in order with duplicates and
  // empty strings; nested arrays, plain strings and null are skipped. Only a top-level favicon is
  // read.
  const Caso casos[] = {
      {"{}", en_linea()},
      {"[]", en_linea()},
      {"7", en_linea()},
      {"null", en_linea()},
      {R"("favicon")", en_linea()},
      {R"({"players":[1,2],"version":"1.20"})", en_linea()},
      {R"({"players":{"online":2},"version":{"name":7}})", en_linea(2)},
      {R"({"players":{"max":9},"version":{"name":"Paper 1.21"}})", en_linea(0, 9, "Paper 1.21")},
      // A key given twice keeps its later value.
      {R"({"players":{"online":1,"online":4}})", en_linea(4)},
      {R"({"players":{"sample":{"name":"a"}}})", en_linea()},
      {R"({"players":{"sample":[]}})", en_linea()},
      {R"({"players":{"sample":[{"name":"b"},7,{"name":5},{"id":"x"},"c",{"name":""},null,{"name":"b","id":1},[{"name":"z"}],{"name":"a"}]}})",
       en_linea(0, 0, "", {"b", "", "b", "a"})},
      // Nothing but the top-level favicon counts.
      {R"({"players":{"favicon":"data:image/png;base64,"}})", en_linea()},
  };
  for (const auto& c : casos) EXPECT_EQ(estado_de(c.texto), c.esperado) << c.texto;
}

TEST(Campos, NombresDeLaMuestra) {
  const Json elementos = Json::parse(R"([{"name":"x"},{"name":null},{"name":"y","name2":1},1])");
  // nombres_muestra takes the array itself; a null name and a non-object entry are skipped, and
  // extra members are ignored.
  EXPECT_EQ(nombres_muestra(elementos.get_ref<const Json::array_t&>()), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(nombre_jugador(Json::parse(R"({"name":"Steve"})")), "Steve");
  // A name has to be a JSON string inside an object; an array holding a string, or a bare string,
  // gives none.
  EXPECT_EQ(nombre_jugador(Json::parse(R"({"name":["Steve"]})")), std::nullopt);
  EXPECT_EQ(nombre_jugador(Json("Steve")), std::nullopt);
}

TEST(Campos, AlfabetoDelIcono) {
  // Accepted: an empty text, letters, digits, '+', '/', '=' and '\n'. Every other byte is refused,
  // including '\r', tab, the URL-safe '-' and '_', non-ASCII bytes and NUL.
  EXPECT_TRUE(solo_base64(""));
  EXPECT_TRUE(solo_base64("ABCXYZabcxyz0189+/=\n"));
  // The sv literals keep the NUL as a one-byte view, and std::string(malo) copies it, so the NUL
  // really reaches solo_base64; "QUJD" is valid, so only the appended byte decides the result.
  for (std::string_view malo : {"\r"sv, " "sv, "-"sv, "_"sv, "."sv, "\t"sv, "\xC3\xA1"sv, "\0"sv})
    EXPECT_FALSE(solo_base64(std::string("QUJD") + std::string(malo))) << static_cast<int>(malo[0]);
}

std::string favicon(std::string_view texto) {
  // Dumping through nlohmann::json escapes newlines and control bytes, so the test text arrives in
  // the parsed member unchanged.
  return R"({"favicon":)" + nlohmann::json(std::string(texto)).dump() + "}";
}

TEST(Campos, Icono) {
  const std::string prefijo(kPrefijoIcono);
  // maximo is exactly kMaximoIcono bytes long, prefix included.
  const std::string maximo = prefijo + std::string(kMaximoIcono - prefijo.size(), 'A');
  struct Caso {
    const char* nombre;
    std::string texto;  // the favicon member's value
    std::optional<std::string> icono;
  };
  // The exact lowercase PNG prefix is required, and text after it is limited to the base64
  // alphabet plus '\n', with newlines removed from the result. The size limit counts the raw text
  // before newlines are removed, so kMaximoIcono bytes pass and one more byte fails even if it is
  // a newline. Anything shorter than the prefix fails.
  const Caso casos[] = {
      {"solo el prefijo", prefijo, prefijo},
      {"con datos", prefijo + "iVBORw0KGgo=", prefijo + "iVBORw0KGgo="},
      {"199.999 bytes", maximo, maximo},
      {"200.000 bytes", maximo + "A", std::nullopt},
      {"200.000 bytes con un salto", maximo + "\n", std::nullopt},
      {"21 bytes", prefijo.substr(0, 21), std::nullopt},
      {"vacío", "", std::nullopt},
      {"saltos de línea", prefijo + "iVBO\nRw0K\nGgo=\n", prefijo + "iVBORw0KGgo="},
      {"el límite cuenta los saltos", maximo.substr(0, kMaximoIcono - 1) + "\n",
       maximo.substr(0, kMaximoIcono - 1)},
      {"retorno de carro", prefijo + "iVBO\r\nRw0K", std::nullopt},
      {"espacio", prefijo + "iVBO Rw0K", std::nullopt},
      {"byte no ASCII", prefijo + "iVBO\xC3\xA9", std::nullopt},
      {"JPEG", "data:image/jpeg;base64,/9j/4AAQ", std::nullopt},
      {"mayúsculas en el prefijo", "data:image/PNG;base64,iVBO", std::nullopt},
      {"salto dentro del prefijo", "data:image/png;\nbase64,iVBO", std::nullopt},
  };
  for (const auto& c : casos) {
    const EstadoMc e = estado_de(favicon(c.texto));
    EXPECT_EQ(e.icono, c.icono) << c.nombre;
    // A rejected icon leaves the rest of the record online.
    EXPECT_TRUE(e.en_linea) << c.nombre;
  }
  EXPECT_EQ(estado_de(R"({"favicon":null})").icono, std::nullopt);
  EXPECT_EQ(estado_de(R"({"favicon":["data:image/png;base64,"]})").icono, std::nullopt);
  // Given the bare string, the result is none, while the same text as the favicon member gives an
  // icon; icono_de reads the member from the object it is handed.
  EXPECT_EQ(icono_de(Json("data:image/png;base64,")), std::nullopt);
}

// ---- The page's form ------------------------------------------------------------------

TEST(EstadoMcJson, ClavesEnOrdenYValores) {
  // Keys come out in a fixed order, and a missing icon is written as null. The dump escapes quotes
  // but leaves 'é' as UTF-8 bytes, and 4294967295 stays a plain unsigned number.
  EXPECT_EQ(estado_mc_json(EstadoMc{}).dump(),
            R"({"enLinea":false,"jugadores":0,"maximo":0,"version":"","nombres":[],"icono":null})");
  const EstadoMc e = en_linea(4294967295u, 20, "1.21 \"é\"", {"a", ""}, "data:image/png;base64,AA==");
  EXPECT_EQ(
      estado_mc_json(e).dump(),
      R"({"enLinea":true,"jugadores":4294967295,"maximo":20,"version":"1.21 \"é\"","nombres":["a",""],"icono":"data:image/png;base64,AA=="})");
}

TEST(DestinoLiteral, SoloDireccionesEnTexto) {
  // Only numeric text is accepted: four dotted decimal parts with no leading zeros, or IPv6
  // without brackets or a zone. No names and no surrounding spaces are allowed. The "\0x" view is
  // longer than the address, so a text with an embedded NUL is refused.
  for (std::string_view si : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "::1", "::", "fe80::1:2",
                              "::ffff:127.0.0.1", "2001:db8::8a2e:370:7334"})
    EXPECT_TRUE(destino_literal(si, 1).has_value()) << si;
  for (std::string_view no :
       {""sv, "localhost"sv, "[::1]"sv, "127.0.0.1 "sv, " 127.0.0.1"sv, "127.1"sv, "1.2.3"sv, "1.2.3.4.5"sv,
        "256.0.0.1"sv, "01.2.3.4"sv, "fe80::1%lo"sv, ":::"sv, "127.0.0.1\0x"sv})
    EXPECT_FALSE(destino_literal(no, 1).has_value()) << no;
  const auto d = destino_literal("10.1.2.3", 25565);
  ASSERT_TRUE(d);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&d->direccion);
  EXPECT_EQ(v4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(v4->sin_port), 25565);
  EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x0A010203u);
  // largo is the length of the IPv4 address structure, the size a socket call would be given with
  // it.
  EXPECT_EQ(d->largo, sizeof(sockaddr_in));
}

}  // namespace
}  // namespace vurmo
