/*
 * Encodes bytes to padded standard base64 and decodes it back strictly. The encoder packs each 3
 * input bytes into a 24-bit value and emits four 6-bit letters, padding a tail of one or two bytes
 * with "=". The decoder maps letters back through a 256-entry inverse table built at compile time,
 * feeding 6 bits at a time into an accumulator and emitting a byte whenever 8 or more are held.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace vurmo {

namespace {

constexpr std::string_view kAlfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalido = 0xFF;

// Every byte value starts as kInvalido, so "=", white space and URL-safe letters all fail the
// lookup; only the 64 alphabet letters get their index.
constexpr std::array<std::uint8_t, 256> tabla_inversa() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalido;
  for (std::size_t i = 0; i < kAlfabeto.size(); ++i) t[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kInversa = tabla_inversa();

Fallo invalido(std::string_view motivo) { return Fallo::formato("base64 inválido: " + std::string(motivo)); }

}  // namespace

std::string base64_codificar(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Example: "Man" gives 0x4D616E, whose four 6-bit groups from the top are 19, 22, 5 and 46,
    // that is "TWFu".
    std::uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlfabeto[v >> 18 & 63];
    out += kAlfabeto[v >> 12 & 63];
    out += kAlfabeto[v >> 6 & 63];
    out += kAlfabeto[v & 63];
  }
  const std::size_t resto = bytes.size() - i;
  if (resto == 1) {
    std::uint32_t v = b(i) << 16;
    out += kAlfabeto[v >> 18 & 63];
    out += kAlfabeto[v >> 12 & 63];
    out += "==";
  } else if (resto == 2) {
    std::uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kAlfabeto[v >> 18 & 63];
    out += kAlfabeto[v >> 12 & 63];
    out += kAlfabeto[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Resultado<std::string> base64_decodificar(std::string_view texto) {
  if (texto.size() % 4 != 0) return invalido("la longitud no es múltiplo de 4");
  std::size_t relleno = 0;
  // Only the trailing one or two "=" are cut off; any "=" earlier stays in the data and fails the
  // table lookup below.
  if (!texto.empty() && texto.back() == '=') relleno = texto[texto.size() - 2] == '=' ? 2 : 1;
  const std::size_t datos = texto.size() - relleno;

  std::string out;
  out.reserve(texto.size() / 4 * 3);
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (std::size_t i = 0; i < datos; ++i) {
    const std::uint8_t v = kInversa[static_cast<unsigned char>(texto[i])];
    if (v == kInvalido) return invalido("carácter no permitido en la posición " + std::to_string(i));
    acumulado = (acumulado << 6 | v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acumulado >> bits & 0xFF);
    }
  }
  // A padded group holds 2 or 3 characters: 12 or 18 bits for 1 or 2 bytes.
  // The bits left over must be zero, or two texts would decode alike.
  if (bits > 0 && (acumulado & ((1u << bits) - 1)) != 0) return invalido("bits sobrantes no nulos");
  return out;
}

}  // namespace vurmo
