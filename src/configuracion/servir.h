// How a page request of the main window is answered from the packaged table.
// A pure function apart from the nonce source, so the shell only wires it to
// its URL scheme.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuracion/activos.h"

namespace vurmo {

struct RespuestaActivo {
  // 200; 404 only when the table holds not even the main page; 500 when a
  // page needs a nonce and the random source gives none.
  int estado = 200;
  std::string tipo_contenido;
  // "Content-Type" and, for pages, "Content-Security-Policy".
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;
};

// 8 random bytes from the system, or nothing when the system cannot give them.
using FuenteAzar = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> azar_del_sistema();

// Answers the request path `ruta` (the URL's path, without query or fragment,
// still percent-encoded): the file it names, else the same with ".html", else
// its "/index.html", else the main page. Pages (keys ending in ".html") get the
// content policy `politica` with the table's script hashes and a fresh nonce
// for every style placeholder they carry; other files go out as stored.
RespuestaActivo servir_activo(const TablaActivos& tabla, std::string_view politica, std::string_view ruta,
                              const FuenteAzar& azar = azar_del_sistema);

}  // namespace vurmo
