// The program's HTTP client: one identity, built-in trusted roots, http and
// https only, whole-body or streamed GET downloads, and single requests of
// any method whose answer is read whatever its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.h"
#include "base/tareas.h"

namespace vurmo {

// The user agent sent with every request.
inline constexpr std::string_view kAgenteUsuario = "VurmoSync/0.3.4 (serversvurmo)";

// An HTTP client. Copies share one state (the idle connections and the TLS
// session cache), so copying is cheap; it may be used from many threads at
// once, each transfer running on its own handle.
//
// Every request sends "user-agent: VurmoSync/0.3.4 (serversvurmo)" and
// "accept: */*", gives up connecting after 10 s, follows at most 10
// redirects in a row, speaks only http and https (redirects included), and
// trusts only the built-in root certificates, never the system store.
class ClienteHttp {
 public:
  // The shared state; only the transfer code knows its contents.
  struct Estado;
  explicit ClienteHttp(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}
  const std::shared_ptr<Estado>& estado() const { return estado_; }

 private:
  std::shared_ptr<Estado> estado_;
};

// Test-only settings; the defaults are the program's own. Production code
// never builds one of these, and no environment variable or setting leads
// here.
struct OpcionesPruebaHttp {
  // PEM certificates trusted in addition to the built-in roots.
  std::string raices_extra_pem{};
  // Host names whose connections go to 127.0.0.1 (same port, same TLS name).
  std::vector<std::string> hosts_locales{};
  // How long a transfer may go without receiving a byte.
  std::chrono::milliseconds ventana_estancamiento{60'000};
  // Total time limit of `bajar`.
  std::chrono::milliseconds limite_bajar{30'000};
};

// The program's client.
ClienteHttp cliente_http();
// A client for tests: the program's settings plus the options above, and
// never a proxy from the environment (tests only talk to 127.0.0.1).
ClienteHttp cliente_http(const OpcionesPruebaHttp& opciones);

// The longest body `bajar` reads: 16 MiB. What it fetches (catalogues,
// signatures, pack files, indexes and metafiles, the Fabric version
// documents) runs from a few hundred bytes to some hundred KiB for the
// largest packs, so no real document comes near it; it only keeps a hostile
// or broken server from filling the memory.
inline constexpr std::uint64_t kTopeBajar = 16 * 1024 * 1024;

// Every transfer refuses an answer whose Transfer-Encoding names any coding
// but chunked, before its body is read: the program never asks for one, and
// a compressed one can grow a few KiB into GiB. It fails as Red "error
// decoding response body for url (…)". A Content-Encoding is never asked
// for either, and a body that has one is passed on as it came.
//
// A body that cannot be held in memory fails its transfer as Red "request
// or response body error for url (…)"; nothing a receiver throws ever
// crosses the transfer library.

// GET `url` and return the whole body. Fails as Red when the address is not
// an absolute http or https address ("builder error for url (…)"), on any
// connection, TLS or redirect failure, after 30 s in total, after 60 s
// without a byte, when the final status is 400 to 599 ("HTTP status client
// error (404 Not Found) for url (…)"), or when the body breaks off or is
// longer than kTopeBajar ("request or response body error for url (…)"; a
// longer Content-Length fails before the body is read). Other statuses, 3xx
// and 304 included, succeed with their body (maybe empty). Cancelling
// `cancelar` aborts the transfer within a fraction of a second and fails it
// as Red.
Resultado<std::string> bajar(const ClienteHttp& cliente, const std::string& url,
                             const Cancelacion* cancelar = nullptr);

// Like `bajar`, but hands the body to `al_recibir` piece by piece as it
// arrives, with no total time limit (only the 60 s stall rule) and no limit
// on its size. A Fallo returned by `al_recibir` aborts the transfer and is
// returned unchanged; std::bad_alloc or std::length_error thrown by it fails
// the transfer as above, and anything else it throws is thrown again once
// the transfer has been stopped.
Resultado<void> bajar_flujo(const ClienteHttp& cliente, const std::string& url,
                            std::function<Resultado<void>(std::string_view trozo)> al_recibir,
                            const Cancelacion* cancelar = nullptr);

// A request of any method.
struct PeticionHttp {
  std::string metodo = "GET";
  std::string url;
  // Sent after the client's own headers, in this order. A name that is one
  // of the client's own (accept, user-agent) replaces that header.
  std::vector<std::pair<std::string, std::string>> cabeceras{};
  // The body bytes; none sends no body. Without a content-type header among
  // `cabeceras` none is sent (never a form type of the client's choosing).
  std::optional<std::string> cuerpo{};
  // Time limit for the whole request, from its start until the body has
  // been read in full.
  std::chrono::milliseconds limite{30'000};
};

struct RespuestaHttp {
  std::uint16_t estado = 0;
  // The final answer's headers in the order received, names in lower case,
  // values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;
};

// Sends `peticion` and reads its whole answer, whatever the status (4xx and
// 5xx answer with their body too). The client's rules of `bajar` hold:
// schemes, redirects, roots, the connect limit and the stall window. Fails
// as Red before anything is sent when the address is not an absolute http or
// https address, or the method, a header name or a header value is not valid
// for HTTP (a line break in a value, for one): "builder error for url (…)";
// and with `bajar`'s texts on any connection, TLS or redirect failure, when
// `limite` passes, or when the body breaks off. Header values never appear in
// an error text.
Resultado<RespuestaHttp> pedir(const ClienteHttp& cliente, const PeticionHttp& peticion,
                               const Cancelacion* cancelar = nullptr);

// The standard reason phrase of an HTTP error status, 400 to 599 ("Not
// Found"); "<unknown status code>" for any other.
std::string_view razon_estado_http(long codigo);

// Whether a Transfer-Encoding value names no coding but chunked: a list of
// any length, names compared without regard to case, empty elements
// ignored.
bool codificacion_transferencia_admitida(std::string_view valor);

// Follows an answer's header lines, one at a time as libcurl hands them to a
// header callback, for what they say of the transfer coding. The libcurl
// releases this program is built with (7.88 on Debian 12) decode any
// transfer coding they know that an answer names, asked for or not
// (CURLOPT_TRANSFER_ENCODING only decides whether to ask), with no limit on
// what comes out. Our clients ask for none, so such an answer is refused in
// the header callback, before its body is read: libcurl has only set up its
// decoder by then, and the transfer ends before that decoder sees a byte.
class VigiaCodificacion {
 public:
  // False for a Transfer-Encoding line, or a folded line continuing one,
  // that names a coding other than chunked (codificacion_transferencia_admitida).
  bool admite(std::string_view linea);

 private:
  bool en_transfer_encoding_ = false;  // the last line was a Transfer-Encoding
};

// The bytes as text: unchanged when they are valid UTF-8 (a byte-order mark
// is kept), otherwise Formato "archivo no es UTF-8".
Resultado<std::string> como_texto(std::string bytes);

}  // namespace vurmo
