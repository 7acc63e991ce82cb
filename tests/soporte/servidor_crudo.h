// A loopback HTTP/1.1 server that answers each request with bytes the test
// wrote by hand, sent as they are: any status line, any header (a
// Transfer-Encoding no HTTP library would send unasked), any body. Plain or
// over TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vurmo::prueba {

class AutoridadPrueba;

// "HTTP/1.1 200 OK", `cabeceras` (each line ending in "\r\n"), "Connection:
// close", the blank line and `cuerpo`.
std::string respuesta_cruda(std::string_view cabeceras, std::string_view cuerpo,
                            std::string_view estado = "200 OK");

// `cuerpo` in the chunked framing, `trozo` bytes a chunk, with its last chunk.
std::string en_trozos(std::string_view cuerpo, std::size_t trozo = 16384);

// Listens on 127.0.0.1 with an ephemeral port from construction to
// destruction, each connection on a thread of its own. A connection reads
// one request head, writes the answer of its path (the target without its
// query; a path with none gets a bare 404) and closes. The destructor never
// hangs on a client that stopped reading.
class ServidorCrudo {
 public:
  // Plain HTTP.
  ServidorCrudo();
  // TLS with a certificate from `autoridad` for 127.0.0.1, "localhost" and `nombres`.
  ServidorCrudo(const AutoridadPrueba& autoridad, const std::vector<std::string>& nombres);
  ~ServidorCrudo();
  ServidorCrudo(const ServidorCrudo&) = delete;
  ServidorCrudo& operator=(const ServidorCrudo&) = delete;

  std::uint16_t puerto() const;
  // "http://127.0.0.1:PORT/ruta" ("https://…" over TLS).
  std::string url(std::string_view ruta) const;
  // The same address under another host name.
  std::string url_con_host(std::string_view host, std::string_view ruta) const;

  // The bytes that requests for `ruta` get from now on (see respuesta_cruda).
  void poner(std::string_view ruta, std::string respuesta);
  // Requests received for `ruta`.
  int peticiones(std::string_view ruta) const;
  // Waits (a few seconds at most) until every connection so far has ended:
  // before a fork, so that no thread of the server is inside a library
  // holding a lock the child might need.
  void esperar_sin_conexiones() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vurmo::prueba
