// Loopback servers for tests: an HTTP server (and its HTTPS variant with a
// certificate authority made at test time) that serves fixtures and fails on
// demand per path, and a bare TCP listener that never answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace vurmo::prueba {

// A certificate authority made in memory (EC P-256), for one test run.
class AutoridadPrueba {
 public:
  AutoridadPrueba();

  // The authority's certificate, PEM: what a test client is told to trust.
  const std::string& pem() const { return certificado_pem_; }

  struct Emitido {
    std::string certificado_pem;
    std::string llave_pem;
  };
  // A server certificate for these names, signed by this authority. Names
  // that are IP literals ("127.0.0.1", "::1") become IP addresses.
  Emitido emitir(const std::vector<std::string>& nombres) const;

 private:
  std::string certificado_pem_;
  std::string llave_pem_;
};

// One request as the server received it.
struct PeticionRecibida {
  std::string metodo;
  // The request target as sent: path and query, not decoded.
  std::string objetivo;
  // Names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> cabeceras;
  std::string cuerpo;
};

// An HTTP server on 127.0.0.1 with an ephemeral port, running from
// construction to destruction. A path answers, in this order: its fault or
// its in-memory file if one is set, else the file of that name under the
// fixture folder, else 404. Every setter may be called from any thread at
// any time; the destructor never hangs on stalled or silent answers, nor on
// idle connections.
//
// It behaves as a web server does: it listens with a queue of 1024
// connections, serves each connection on a thread of its own, and keeps
// connections alive for up to 1000 requests (an idle one closes after 5 s).
class ServidorPrueba {
 public:
  // `carpeta` may be empty: then only in-memory files are served.
  explicit ServidorPrueba(std::filesystem::path carpeta = {});
  virtual ~ServidorPrueba();
  ServidorPrueba(const ServidorPrueba&) = delete;
  ServidorPrueba& operator=(const ServidorPrueba&) = delete;

  std::uint16_t puerto() const;
  // "http://127.0.0.1:PORT/ruta" ("https://…" for the HTTPS variant); a
  // leading '/' is added to `ruta` when missing.
  std::string url(std::string_view ruta) const;
  // The same address under another host name (for clients that map the
  // name to 127.0.0.1).
  std::string url_con_host(std::string_view host, std::string_view ruta) const;

  // What a path answers; each call replaces the previous answer of the path
  // but keeps its delay.
  void poner(std::string_view ruta, std::string cuerpo, std::string tipo = "application/octet-stream");
  // Any status code, with an optional body.
  void estado(std::string_view ruta, int codigo, std::string cuerpo = {});
  // A redirect to any address (absolute or relative).
  void redirigir(std::string_view ruta, std::string destino, int codigo = 301);
  // A redirect to the path itself, forever.
  void bucle_redireccion(std::string_view ruta);
  // Headers announcing `longitud` bytes, then `primeros`, then silence
  // until the server stops.
  void estancar(std::string_view ruta, std::string primeros, std::size_t longitud);
  // Headers announcing `longitud` bytes, then only `enviados`, then the
  // connection is closed.
  void truncar(std::string_view ruta, std::string enviados, std::size_t longitud);
  // Reads the request and never answers.
  void callar(std::string_view ruta);
  // Waits this long before answering (whatever the path answers).
  void demorar(std::string_view ruta, std::chrono::milliseconds espera);
  // Back to the fixture folder, no delay.
  void restablecer(std::string_view ruta);
  // Called with the path of every request as it arrives, before it is
  // answered, on the thread that answers it; empty to stop.
  void al_llegar(std::function<void(const std::string& ruta)> observador);

  // Requests seen for a path (the query part is not part of the path).
  int peticiones(std::string_view ruta) const;
  int peticiones_totales() const;
  // Connections accepted.
  int conexiones() const;
  // Connections whose TLS handshake resumed an earlier session (HTTPS only).
  int sesiones_reanudadas() const;
  // The most requests that were being answered at once.
  int maximo_simultaneas() const;
  // The headers of the last request for the path, names in lower case.
  std::map<std::string, std::string> cabeceras_recibidas(std::string_view ruta) const;
  // The last request for the path (method, target, headers and body).
  std::optional<PeticionRecibida> ultima_peticion(std::string_view ruta) const;
  // Clears the counts of requests and connections and the requests kept.
  void reiniciar_contadores();

 protected:
  ServidorPrueba(std::filesystem::path carpeta, std::unique_ptr<httplib::Server> servidor, std::string esquema);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The HTTPS variant. Its certificate names 127.0.0.1, "localhost" and any
// extra `nombres`.
class ServidorPruebaHttps : public ServidorPrueba {
 public:
  // With a fresh authority of its own.
  explicit ServidorPruebaHttps(std::vector<std::string> nombres = {}, std::filesystem::path carpeta = {});
  // With a certificate from `autoridad` (several servers under one authority).
  ServidorPruebaHttps(const AutoridadPrueba& autoridad, std::vector<std::string> nombres = {},
                      std::filesystem::path carpeta = {});

  // The PEM of the authority that signed this server's certificate.
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  std::string ca_pem_;
};

// A TCP listener on 127.0.0.1 that completes connections and never sends a
// byte (the kernel accepts; nobody reads).
class ServidorMudo {
 public:
  ServidorMudo();
  ~ServidorMudo();
  ServidorMudo(const ServidorMudo&) = delete;
  ServidorMudo& operator=(const ServidorMudo&) = delete;

  std::uint16_t puerto() const { return puerto_; }
  std::string url(std::string_view ruta) const;

 private:
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t puerto_cerrado();

// The queue limit of this process's listening socket on `puerto`, as the
// kernel reports it; none when it cannot be found.
std::optional<unsigned> cola_de_escucha(std::uint16_t puerto);

}  // namespace vurmo::prueba
