// Build-time generator of the default window icon.
//   icono_rgba ENTRADA.png SALIDA.rgba LADO
// Reads an 8-bit RGBA or RGB, non-interlaced PNG whose side is a multiple of
// LADO and writes LADO x LADO pixels, 4 bytes each (red, green, blue, alpha),
// rows top to bottom, each the box-filtered average of the pixels it covers.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Error {
  std::string texto;
};

// Reads a big-endian 32-bit value, the order PNG uses for lengths and sizes: bytes 00 00 01 00
// give 256.
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct Imagen {
  uint32_t ancho = 0, alto = 0;
  std::vector<unsigned char> rgba;
};

// Needs exactly `esperado` bytes: fewer, or more than the buffer holds, count as a failure.
std::vector<unsigned char> inflar(const std::string& comprimido, size_t esperado) {
  std::vector<unsigned char> salida(esperado);
  uLongf largo = static_cast<uLongf>(esperado);
  int r = uncompress(salida.data(), &largo, reinterpret_cast<const Bytef*>(comprimido.data()),
                     static_cast<uLong>(comprimido.size()));
  if (r != Z_OK || largo != esperado) throw Error{"los datos de la imagen no se pueden descomprimir"};
  return salida;
}

// Returns whichever of left, above and upper-left is closest to left + above - upper-left, with
// ties going to left, then above. For a=10, b=20, c=15, p is 15 and the distances are 5, 5 and 0,
// so c wins.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

Imagen leer_png(const std::string& datos) {
  static const unsigned char kFirma[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (datos.size() < 8 || std::memcmp(datos.data(), kFirma, 8) != 0) throw Error{"no es un PNG"};
  Imagen img;
  int tipo_color = -1;
  std::string idat;
  // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which makes 12 bytes
  // besides the body. The CRC is not read, and unknown types are passed over.
  for (size_t pos = 8; pos + 12 <= datos.size();) {
    auto p = reinterpret_cast<const unsigned char*>(datos.data()) + pos;
    uint32_t largo = be32(p);
    std::string tipo(datos, pos + 4, 4);
    if (pos + 12 + largo > datos.size()) throw Error{"PNG cortado"};
    const unsigned char* cuerpo = p + 8;
    if (tipo == "IHDR") {
      if (largo != 13) throw Error{"IHDR inválido"};
      img.ancho = be32(cuerpo);
      img.alto = be32(cuerpo + 4);
      tipo_color = cuerpo[9];
      // Byte 8 of IHDR is the bit depth, byte 9 the colour type (6 RGBA, 2 RGB) and byte 12 the
      // interlace method.
      if (cuerpo[8] != 8 || (tipo_color != 6 && tipo_color != 2) || cuerpo[12] != 0)
        throw Error{"solo se leen PNG de 8 bits RGBA o RGB sin entrelazado"};
    } else if (tipo == "IDAT") {
      // The image data may be split over several IDAT chunks; joined, they form one zlib stream.
      idat.append(reinterpret_cast<const char*>(cuerpo), largo);
    } else if (tipo == "IEND") {
      break;
    }
    pos += 12 + largo;
  }
  if (tipo_color < 0 || img.ancho == 0 || img.alto == 0) throw Error{"PNG sin IHDR"};
  const size_t canales = tipo_color == 6 ? 4 : 3, fila = img.ancho * canales;
  // One filter-type byte comes before each row: a 16-pixel-wide RGBA image 16 rows high inflates
  // to (64 + 1) * 16 = 1040 bytes.
  auto crudo = inflar(idat, (fila + 1) * img.alto);
  std::vector<unsigned char> px(fila * img.alto);
  for (uint32_t y = 0; y < img.alto; ++y) {
    unsigned char filtro = crudo[y * (fila + 1)];
    const unsigned char* in = &crudo[y * (fila + 1) + 1];
    unsigned char* out = &px[y * fila];
    // Bytes left of the first pixel and above the first row count as zero. a is the same channel
    // of the pixel to the left.
    const unsigned char* arriba = y ? &px[(y - 1) * fila] : nullptr;
    for (size_t x = 0; x < fila; ++x) {
      int a = x >= canales ? out[x - canales] : 0;
      int b = arriba ? arriba[x] : 0;
      int c = arriba && x >= canales ? arriba[x - canales] : 0;
      int pred = 0;
      switch (filtro) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4:
          pred = paeth(a, b, c);
          break;
        default:
          throw Error{"filtro PNG desconocido"};
      }
      // The sum wraps modulo 256, which undoes the filter.
      out[x] = static_cast<unsigned char>(in[x] + pred);
    }
  }
  img.rgba.resize(size_t(img.ancho) * img.alto * 4);
  for (size_t i = 0; i < size_t(img.ancho) * img.alto; ++i) {
    for (size_t k = 0; k < 3; ++k) img.rgba[i * 4 + k] = px[i * canales + k];
    img.rgba[i * 4 + 3] = canales == 4 ? px[i * 4 + 3] : 255;
  }
  return img;
}

// Averages in premultiplied form, so the colour of transparent pixels does not
// bleed into the edges.
std::vector<unsigned char> reducir(const Imagen& img, uint32_t lado) {
  // Only a square image whose side is a multiple of lado is reduced: a 256-pixel side with lado 32
  // gives 8 by 8 boxes.
  if (img.ancho != img.alto || img.ancho % lado != 0)
    throw Error{"el lado de la imagen no es múltiplo del pedido"};
  const uint32_t f = img.ancho / lado;
  std::vector<unsigned char> salida(size_t(lado) * lado * 4);
  for (uint32_t y = 0; y < lado; ++y) {
    for (uint32_t x = 0; x < lado; ++x) {
      uint64_t suma[4] = {0, 0, 0, 0};
      for (uint32_t j = 0; j < f; ++j) {
        for (uint32_t i = 0; i < f; ++i) {
          const unsigned char* p = &img.rgba[((size_t(y) * f + j) * img.ancho + size_t(x) * f + i) * 4];
          // Colour is weighted by alpha, so a fully transparent pixel adds no colour.
          for (int k = 0; k < 3; ++k) suma[k] += uint64_t(p[k]) * p[3];
          suma[3] += p[3];
        }
      }
      unsigned char* o = &salida[(size_t(y) * lado + x) * 4];
      for (int k = 0; k < 3; ++k)
        o[k] = suma[3] ? static_cast<unsigned char>((suma[k] + suma[3] / 2) / suma[3]) : 0;
      // Alpha is the plain mean over the f*f pixels, rounded. For f=2 and alphas 255, 255, 0, 0:
      // (510 + 2) / 4 = 128.
      o[3] = static_cast<unsigned char>((suma[3] + uint64_t(f) * f / 2) / (uint64_t(f) * f));
    }
  }
  return salida;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2; any Error exits with 1.
  if (argc != 4) {
    std::cerr << "uso: icono_rgba ENTRADA.png SALIDA.rgba LADO\n";
    return 2;
  }
  try {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) throw Error{std::string("no se puede leer ") + argv[1]};
    std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // strtol gives 0 for text it cannot read, such as "abc", so such text is refused too.
    long lado = std::strtol(argv[3], nullptr, 10);
    if (lado <= 0) throw Error{"lado inválido"};
    auto px = reducir(leer_png(datos), static_cast<uint32_t>(lado));
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
    o.close();
    if (!o) throw Error{std::string("no se pudo escribir ") + argv[2]};
    return 0;
  } catch (const Error& e) {
    std::cerr << "icono_rgba: " << argv[1] << ": " << e.texto << "\n";
    return 1;
  }
}
