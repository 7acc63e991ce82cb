/*
 * Gives out the packaged page files by key, decompressing each on request, and builds a page's
 * content-policy hash list. Both lookups binary-search the table's spans with `std::lower_bound`
 * and then compare for an exact match, so they depend on the arrays being sorted with unique keys.
 * Every call decodes into a new buffer; nothing is cached between calls.
 */
#include "configuracion/activos.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace vurmo {

namespace {

// One whole brotli stream into a fresh buffer; nothing when the stream is
// damaged, cut short or followed by stray bytes.
std::optional<std::string> descomprimir(std::span<const unsigned char> comprimido) {
  // The unique_ptr frees the decoder state on every return path, the failure returns included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> estado(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!estado) return std::nullopt;
  std::string salida;
  size_t disponible_entrada = comprimido.size();
  const uint8_t* entrada = comprimido.data();
  // Each pass decodes into a 16 KiB stack block and appends only the bytes written.
  // NEEDS_MORE_OUTPUT means the block filled and another pass follows. NEEDS_MORE_INPUT means the
  // stream was cut short, since all input is given at once, so it fails.
  for (;;) {
    char bloque[16384];
    size_t disponible_salida = sizeof bloque;
    uint8_t* siguiente = reinterpret_cast<uint8_t*>(bloque);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(estado.get(), &disponible_entrada, &entrada,
                                                          &disponible_salida, &siguiente, nullptr);
    salida.append(bloque, sizeof bloque - disponible_salida);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Success with input left over means bytes follow the stream's end, which is refused.
      if (disponible_entrada != 0) return std::nullopt;
      return salida;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> leer_activo(const TablaActivos& tabla, std::string_view clave) {
  // The first key not below `clave`; the equality check then rejects a mere neighbour, such as
  // "/a.js" when looking for "/a".
  auto it = std::lower_bound(tabla.archivos.begin(), tabla.archivos.end(), clave,
                             [](const ArchivoEmpaquetado& a, std::string_view c) { return a.clave < c; });
  if (it == tabla.archivos.end() || it->clave != clave) return std::nullopt;
  return descomprimir(it->comprimido);
}

std::vector<HashCsp> hashes_de_pagina(const TablaActivos& tabla, std::string_view pagina) {
  // Global hashes come first and the page's own are appended after them.
  std::vector<HashCsp> hashes(tabla.hashes_csp.begin(), tabla.hashes_csp.end());
  auto it = std::lower_bound(tabla.hashes_pagina.begin(), tabla.hashes_pagina.end(), pagina,
                             [](const HashesDePagina& h, std::string_view p) { return h.pagina < p; });
  if (it != tabla.hashes_pagina.end() && it->pagina == pagina)
    hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
  return hashes;
}

std::span<const ArchivoEmpaquetado> listar_activos(const TablaActivos& tabla) { return tabla.archivos; }

}  // namespace vurmo
