/*
 * Builds compressed bodies of any decoded size while holding only one piece of it. alimentar hands
 * the prefix, the filler cut into kPieza-byte pieces and the suffix to a per-codec callback. Each
 * callback pushes its piece through a streaming encoder (zlib, Brotli or zstd) and appends
 * whatever output is ready. Only the last call, the suffix with `fin` set, finishes the stream.
 * comprimir_relleno picks the encoder for a Compresion, and nombre_http gives its HTTP coding
 * name.
 */
#include "soporte/comprimido.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vurmo::prueba {

namespace {

// 1 MiB per filler piece.
constexpr std::size_t kPieza = 1 << 20;

// Feeds the prefix, the filler piece by piece and the suffix to `agregar`
// (the last call with `fin` set).
void alimentar(std::string_view prefijo, char relleno, std::uint64_t cantidad, std::string_view sufijo,
               const std::function<void(std::string_view, bool fin)>& agregar) {
  agregar(prefijo, false);
  const std::string pieza(kPieza, relleno);
  // For example, cantidad = 2.5 MiB gives pieces of 1 MiB, 1 MiB and 0.5 MiB. With cantidad = 0
  // only the prefix and suffix are fed.
  for (std::uint64_t resta = cantidad; resta > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(resta, kPieza));
    agregar(std::string_view(pieza).substr(0, n), false);
    resta -= n;
  }
  // The suffix call ends the stream even when the suffix is empty.
  agregar(sufijo, true);
}

std::string con_zlib(int bits_ventana, std::string_view prefijo, char relleno, std::uint64_t cantidad,
                     std::string_view sufijo) {
  z_stream z{};
  // Level 9 and memLevel 9. In zlib, window bits of 15 give the zlib wrapper, and 15+16 gives a
  // gzip header and trailer.
  if (deflateInit2(&z, 9, Z_DEFLATED, bits_ventana, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string salida;
  // 64 KiB output buffer, drained into `salida` after every deflate call.
  char bufer[1 << 16];
  alimentar(prefijo, relleno, cantidad, sufijo, [&](std::string_view trozo, bool fin) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(trozo.data()));
    z.avail_in = static_cast<uInt>(trozo.size());
    int r;
    // Repeats while deflate fills the whole buffer, since more output may be pending. On the last
    // piece it also repeats until deflate reports Z_STREAM_END.
    do {
      z.next_out = reinterpret_cast<Bytef*>(bufer);
      z.avail_out = sizeof bufer;
      r = deflate(&z, fin ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      salida.append(bufer, sizeof bufer - z.avail_out);
    } while (z.avail_out == 0 || (fin && r != Z_STREAM_END));
  });
  deflateEnd(&z);
  return salida;
}

std::string con_brotli(std::string_view prefijo, char relleno, std::uint64_t cantidad,
                       std::string_view sufijo) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> e(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!e) throw std::runtime_error("BrotliEncoderCreateInstance");
  // Quality 5 with a 2^24-byte window, the largest standard Brotli window.
  BrotliEncoderSetParameter(e.get(), BROTLI_PARAM_QUALITY, 5);
  BrotliEncoderSetParameter(e.get(), BROTLI_PARAM_LGWIN, 24);
  std::string salida;
  alimentar(prefijo, relleno, cantidad, sufijo, [&](std::string_view trozo, bool fin) {
    std::size_t disponible = trozo.size();
    const auto* entrada = reinterpret_cast<const std::uint8_t*>(trozo.data());
    const BrotliEncoderOperation op = fin ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    for (;;) {
      // No output buffer is passed (0 bytes free, null pointers), so the encoder keeps its output
      // internally and BrotliEncoderTakeOutput hands it over.
      std::size_t libre = 0;
      if (!BrotliEncoderCompressStream(e.get(), op, &disponible, &entrada, &libre, nullptr, nullptr))
        throw std::runtime_error("BrotliEncoderCompressStream");
      std::size_t n = 0;
      const std::uint8_t* hecho = BrotliEncoderTakeOutput(e.get(), &n);
      salida.append(reinterpret_cast<const char*>(hecho), n);
      // Data is left while input is unconsumed or the encoder still holds output.
      const bool resta = disponible > 0 || BrotliEncoderHasMoreOutput(e.get());
      // A middle piece is done once nothing is left. The last one also waits until the encoder
      // reports the stream finished.
      if (!resta && (!fin || BrotliEncoderIsFinished(e.get()))) break;
    }
  });
  return salida;
}

std::string con_zstd(std::string_view prefijo, char relleno, std::uint64_t cantidad,
                     std::string_view sufijo) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!c) throw std::runtime_error("ZSTD_createCCtx");
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, 3);
  std::string salida;
  // The library's recommended output size for one streaming call.
  std::string bufer(ZSTD_CStreamOutSize(), '\0');
  alimentar(prefijo, relleno, cantidad, sufijo, [&](std::string_view trozo, bool fin) {
    ZSTD_inBuffer entrada{trozo.data(), trozo.size(), 0};
    for (;;) {
      ZSTD_outBuffer fuera{bufer.data(), bufer.size(), 0};
      const std::size_t resta =
          ZSTD_compressStream2(c.get(), &fuera, &entrada, fin ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(resta)) throw std::runtime_error(ZSTD_getErrorName(resta));
      salida.append(bufer.data(), fuera.pos);
      // With ZSTD_e_end the return value counts bytes still to flush, so 0 means the frame is
      // complete. Otherwise a piece is done once all its input is consumed.
      if (fin ? resta == 0 : entrada.pos == entrada.size) break;
    }
  });
  return salida;
}

}  // namespace

std::string_view nombre_http(Compresion c) {
  switch (c) {
    case Compresion::gzip:
      return "gzip";
    case Compresion::deflate:
      return "deflate";
    case Compresion::br:
      return "br";
    case Compresion::zstd:
      return "zstd";
  }
  // Reached only by a value outside the enum, which gets an empty name.
  return "";
}

std::string comprimir_relleno(Compresion c, std::string_view prefijo, char relleno, std::uint64_t cantidad,
                              std::string_view sufijo) {
  switch (c) {
    case Compresion::gzip:
      return con_zlib(15 + 16, prefijo, relleno, cantidad, sufijo);
    case Compresion::deflate:
      return con_zlib(15, prefijo, relleno, cantidad, sufijo);
    case Compresion::br:
      return con_brotli(prefijo, relleno, cantidad, sufijo);
    case Compresion::zstd:
      return con_zstd(prefijo, relleno, cantidad, sufijo);
  }
  // Reached only by a value outside the enum.
  throw std::invalid_argument("compresión");
}

}  // namespace vurmo::prueba
