/*
 * Inflates the whole gzip input in memory, then walks the tar stream in 512-byte blocks. Each
 * header must pass its checksum and give a size that fits in the bytes left; its data and padding
 * are then skipped. A GNU 'L' or pax 'x' entry only names the entry after it. The first regular
 * file whose name has the wanted extension is returned, while an all-NUL header or a tail shorter
 * than a block ends the scan with none.
 */
#include "app/actualizacion/desempaquetar.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>

namespace vurmo {

namespace {

constexpr std::size_t kBloque = 512;

Resultado<std::string> descomprimir_gzip(std::string_view gz) {
  z_stream z{};
  // 16 + 15: a gzip wrapper and the largest window.
  if (inflateInit2(&z, 16 + 15) != Z_OK) return Fallo::mensaje("no se pudo iniciar zlib");
  std::string salida;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buf[1 << 16];
  int r = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    // Output is appended before the result is checked, so the last piece of a member is kept.
    salida.append(buf, sizeof buf - z.avail_out);
    if (r == Z_STREAM_END) {
      // Concatenated gzip members form one stream.
      if (z.avail_in == 0) break;
      // A failed reset leaves r at Z_STREAM_END, so the bytes inflated so far are returned as the
      // whole file.
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (r != Z_OK) break;
  }
  const std::string mensaje = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (r == Z_STREAM_END) return salida;
  // Z_BUF_ERROR here means inflate could make no progress: the input ended before the stream did.
  if (r == Z_BUF_ERROR) return Fallo::mensaje("archivo gzip incompleto");
  return Fallo::mensaje("archivo gzip dañado" + (mensaje.empty() ? std::string() : ": " + mensaje));
}

// A NUL-terminated field of a header.
std::string campo(std::string_view h, std::size_t ini, std::size_t tam) {
  std::string_view c = h.substr(ini, tam);
  return std::string(c.substr(0, c.find('\0')));
}

// A numeric field: octal digits between optional blanks and NULs, or the
// base-256 form (first byte's high bit set) that large sizes use.
std::optional<std::uint64_t> numero(std::string_view h, std::size_t ini, std::size_t tam) {
  std::string_view c = h.substr(ini, tam);
  std::uint64_t v = 0;
  if (static_cast<unsigned char>(c[0]) & 0x80) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(c[i]) & (i == 0 ? 0x7f : 0xff);
      // Checked before the shift, so a value needing more than 64 bits fails instead of losing its
      // top bytes; a leading 0x80, zeros, then 0x01 0x00 reads as 256.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | b;
    }
    return v;
  }
  std::size_t i = 0;
  while (i < c.size() && c[i] == ' ') ++i;
  bool digitos = false;
  for (; i < c.size() && c[i] >= '0' && c[i] <= '7'; ++i) {
    // Guards v * 8 against overflow; "0000644 " followed by a NUL reads as 420.
    if (v >> 61) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c[i] - '0');
    digitos = true;
  }
  for (; i < c.size(); ++i)
    if (c[i] != ' ' && c[i] != '\0') return std::nullopt;
  if (!digitos) return std::nullopt;
  return v;
}

bool suma_correcta(std::string_view h) {
  const auto guardada = numero(h, 148, 8);
  if (!guardada) return false;
  std::uint64_t suma = 0;
  for (std::size_t i = 0; i < kBloque; ++i)
    suma += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return suma == *guardada;
}

// The "path" record of a pax extended header, if any.
std::optional<std::string> ruta_pax(std::string_view datos) {
  std::optional<std::string> ruta;
  while (!datos.empty()) {
    const auto espacio = datos.find(' ');
    if (espacio == std::string_view::npos) break;
    std::size_t largo = 0;
    for (char c : datos.substr(0, espacio)) {
      if (c < '0' || c > '9') return ruta;
      largo = largo * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length counts the whole record, digits, space and newline included: "12 path=a/b\n" is
    // 12 bytes and gives "a/b". A malformed length stops the scan and keeps any path already
    // found.
    if (largo <= espacio + 1 || largo > datos.size()) return ruta;
    std::string_view registro = datos.substr(espacio + 1, largo - espacio - 1);
    if (!registro.empty() && registro.back() == '\n') registro.remove_suffix(1);
    if (registro.starts_with("path=")) ruta = std::string(registro.substr(5));
    datos.remove_prefix(largo);
  }
  return ruta;
}

}  // namespace

Resultado<std::optional<std::string>> archivo_de_tar_gz(std::string_view gz, std::string_view extension) {
  VURMO_PROBAR(const std::string tar, descomprimir_gzip(gz));
  const Fallo danado = Fallo::mensaje("archivo tar dañado");
  std::string_view resto(tar);
  std::optional<std::string> nombre_largo;
  while (resto.size() >= kBloque) {
    const std::string_view h = resto.substr(0, kBloque);
    if (h.find_first_not_of('\0') == std::string_view::npos) break;  // the end blocks
    if (!suma_correcta(h)) return danado;
    const auto tam = numero(h, 124, 12);
    if (!tam) return danado;
    // Compared before rounding up: a size near 2^64 would wrap round to a
    // small padded length and pass.
    if (*tam > resto.size() - kBloque) return Fallo::mensaje("archivo tar incompleto");
    const std::uint64_t relleno = (*tam + kBloque - 1) / kBloque * kBloque;
    // Padding may still run past the end: 10 data bytes with 100 bytes left round up to 512.
    if (relleno > resto.size() - kBloque) return Fallo::mensaje("archivo tar incompleto");
    const std::string_view datos = resto.substr(kBloque, static_cast<std::size_t>(*tam));
    resto.remove_prefix(kBloque + static_cast<std::size_t>(relleno));

    const char tipo = h[156];
    if (tipo == 'L') {  // GNU: the next entry's name
      nombre_largo = std::string(datos.substr(0, datos.find('\0')));
      continue;
    }
    if (tipo == 'x') {  // pax: the next entry's attributes
      // A pax header without a path record leaves any name set before it pending.
      if (auto r = ruta_pax(datos)) nombre_largo = std::move(r);
      continue;
    }
    std::string nombre;
    if (nombre_largo) {
      // The pending name is used up by the next entry of any type, regular or not.
      nombre = std::move(*nombre_largo);
      nombre_largo.reset();
    } else {
      nombre = campo(h, 0, 100);
      const std::string prefijo = h.substr(257, 5) == "ustar" ? campo(h, 345, 155) : std::string();
      if (!prefijo.empty()) nombre = prefijo + "/" + nombre;
    }
    // Regular covers '0', the old NUL type and '7'; directories, links and other types are
    // skipped.
    const bool regular = tipo == '0' || tipo == '\0' || tipo == '7';
    if (regular && std::filesystem::path(nombre).extension() == extension)
      return std::optional(std::string(datos));
  }
  return std::optional<std::string>();
}

}  // namespace vurmo
