// Compressed bodies made at test time, in each compression an HTTP server
// may name as a coding: small on the wire, as large as wanted once decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vurmo::prueba {

enum class Compresion { gzip, deflate, br, zstd };

// The coding's name as HTTP writes it ("gzip", "deflate", "br", "zstd").
std::string_view nombre_http(Compresion c);

// `prefijo`, then `cantidad` bytes `relleno`, then `sufijo`, compressed as
// one stream (deflate is the zlib format HTTP gives that name to). The
// filler is fed in pieces, so nothing of the decoded size is ever held.
std::string comprimir_relleno(Compresion c, std::string_view prefijo, char relleno, std::uint64_t cantidad,
                              std::string_view sufijo = {});

}  // namespace vurmo::prueba
