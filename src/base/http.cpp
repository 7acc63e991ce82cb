#include "base/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/despliegue.h"
#include "base/texto_unicode.h"

namespace vurmo {

using AlRecibir = std::function<Resultado<void>(std::string_view)>;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr char kAgente[] = "VurmoSync/0.3.4 (serversvurmo)";
static_assert(std::string_view(kAgente) == kAgenteUsuario);
constexpr long kLimiteConexionMs = 10'000;
constexpr long kMaxRedirecciones = 10;
// Idle handles kept for reuse (each keeps its open connections).
constexpr std::size_t kRanurasLibresMax = 16;
// How often a waiting transfer looks at its cancellation flag.
constexpr std::chrono::milliseconds kIntervaloSondeo{100};

// One reusable transfer handle with the connection cache of its own multi
// handle. A handle runs one transfer at a time; sharing a connection cache
// between threads is not safe in libcurl, so each slot keeps its own, and a
// transfer is given a slot that last went where it goes.
struct Ranura {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  // Scheme, host and port of the slot's last transfer: its cache most
  // likely holds an idle connection there.
  std::string origen;
  Ranura() = default;
  Ranura(const Ranura&) = delete;
  Ranura& operator=(const Ranura&) = delete;
  ~Ranura() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// curl_global_init is not thread-safe; every client is built through here
// before any transfer can start.
void iniciar_curl() {
  static const CURLcode r = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)r;
}

curl_slist* agregar(curl_slist* lista, const std::string& linea) {
  curl_slist* nueva = curl_slist_append(lista, linea.c_str());
  return nueva ? nueva : lista;
}

}  // namespace

struct ClienteHttp::Estado {
  // The trusted roots: every TLS connection shares this store, and every
  // client the built-in one. Parsing a whole root bundle costs more than a
  // download's handshake, and libcurl would do it again for each new
  // connection.
  X509_STORE* raices = nullptr;
  curl_slist* cabeceras = nullptr;
  curl_slist* conectar_a = nullptr;
  bool sin_proxy = false;
  std::chrono::milliseconds ventana_estancamiento{};
  std::chrono::milliseconds limite_bajar{};

  // Name lookups and TLS sessions are shared between the slots.
  CURLSH* compartido = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> candados;

  std::mutex m;
  std::vector<std::unique_ptr<Ranura>> libres;

  Estado() = default;
  Estado(const Estado&) = delete;
  Estado& operator=(const Estado&) = delete;
  ~Estado() {
    libres.clear();  // the handles must let go of the share before it goes
    if (compartido) curl_share_cleanup(compartido);
    curl_slist_free_all(cabeceras);
    X509_STORE_free(raices);
    curl_slist_free_all(conectar_a);
  }

  // The idle slot last used for `origen` (the most recent one), else the
  // one idle longest, else a new one. `libres` runs from the longest idle to
  // the most recent.
  std::unique_ptr<Ranura> tomar(const std::string& origen) {
    {
      std::lock_guard lk(m);
      if (!libres.empty()) {
        auto it = std::find_if(libres.rbegin(), libres.rend(), [&](const auto& r) { return r->origen == origen; });
        auto elegida = it != libres.rend() ? std::prev(it.base()) : libres.begin();
        auto r = std::move(*elegida);
        libres.erase(elegida);
        r->origen = origen;
        return r;
      }
    }
    auto r = std::make_unique<Ranura>();
    if (!r->multi || !r->easy) return nullptr;
    r->origen = origen;
    return r;
  }

  void devolver(std::unique_ptr<Ranura> r) {
    std::lock_guard lk(m);
    if (libres.size() >= kRanurasLibresMax) libres.erase(libres.begin());
    libres.push_back(std::move(r));
  }
};

namespace {

// The certificates (and any revocation lists) of a PEM text; null when
// there are none.
STACK_OF(X509_INFO)* leer_pem(std::string_view pem) {
  STACK_OF(X509_INFO)* infos = nullptr;
  if (!pem.empty())
    if (BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))) {
      infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
    }
  ERR_clear_error();
  return infos;
}

void agregar(X509_STORE* almacen, const STACK_OF(X509_INFO)* infos) {
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) X509_STORE_add_cert(almacen, info->x509);
    if (info->crl) X509_STORE_add_crl(almacen, info->crl);
  }
  ERR_clear_error();
}

// The built-in roots, parsed once for the whole process: a root bundle
// costs more to parse than a handshake.
const STACK_OF(X509_INFO)* raices_incluidas() {
  static const STACK_OF(X509_INFO)* const infos = leer_pem(raices_ca());
  return infos;
}

// A trust store of the built-in roots and those of the PEM text `extra`.
// Like libcurl's own store, an intermediate certificate in it may anchor a
// chain.
X509_STORE* almacen_nuevo(std::string_view extra) {
  X509_STORE* almacen = X509_STORE_new();
  if (!almacen) return nullptr;
  agregar(almacen, raices_incluidas());
  if (STACK_OF(X509_INFO)* otras = leer_pem(extra)) {
    agregar(almacen, otras);
    sk_X509_INFO_pop_free(otras, X509_INFO_free);
  }
  X509_STORE_set_flags(almacen, X509_V_FLAG_PARTIAL_CHAIN);
  return almacen;
}

// A new reference to the trust store of a client that adds the roots of
// `extra`, or null. The store of the built-in roots alone is made once and
// shared by every client that adds none: a store is safe to share between
// threads, as each TLS context already shares its client's.
X509_STORE* almacen_de_raices(std::string_view extra) {
  if (!extra.empty()) return almacen_nuevo(extra);
  static X509_STORE* const comun = almacen_nuevo({});
  if (!comun || !X509_STORE_up_ref(comun)) return nullptr;
  return comun;
}

// Hands each new TLS context the client's parsed roots.
CURLcode al_crear_tls(CURL*, void* contexto, void* u) {
  X509_STORE* raices = static_cast<X509_STORE*>(u);
  if (!raices || !X509_STORE_up_ref(raices)) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(contexto), raices);
  return CURLE_OK;
}

void bloquear(CURL*, curl_lock_data dato, curl_lock_access, void* u) {
  static_cast<ClienteHttp::Estado*>(u)->candados[dato].lock();
}
void desbloquear(CURL*, curl_lock_data dato, void* u) { static_cast<ClienteHttp::Estado*>(u)->candados[dato].unlock(); }

std::shared_ptr<ClienteHttp::Estado> estado_base(const OpcionesPruebaHttp& opciones, bool prueba) {
  iniciar_curl();
  auto e = std::make_shared<ClienteHttp::Estado>();
  e->raices = almacen_de_raices(opciones.raices_extra_pem);
  e->cabeceras = agregar(nullptr, "accept: */*");
  // "name::127.0.0.1:" sends every port of that name to the loopback address,
  // while TLS still checks the certificate against the name.
  for (const auto& host : opciones.hosts_locales) e->conectar_a = agregar(e->conectar_a, host + "::127.0.0.1:");
  // Tests only talk to 127.0.0.1; a proxy from the environment must not
  // come between.
  e->sin_proxy = prueba;
  e->ventana_estancamiento = opciones.ventana_estancamiento;
  e->limite_bajar = opciones.limite_bajar;
  // Without the share every slot just resolves and handshakes on its own.
  if (CURLSH* sh = curl_share_init()) {
    bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, bloquear) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, desbloquear) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_USERDATA, e.get()) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (ok)
      e->compartido = sh;
    else
      curl_share_cleanup(sh);
  }
  return e;
}

// The standard reason phrases of the error statuses.
std::string_view razon(long codigo) {
  switch (codigo) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Fallo fallo_red(std::string_view clase, const std::string& url) {
  return Fallo::red(std::string(clase) + " for url (" + url + ")");
}

// The origin ("scheme://host:port", as libcurl reads the address) of an
// absolute address whose scheme is http or https; none for anything else,
// which never reaches the network.
std::optional<std::string> origen_http(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> origen;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* esquema = nullptr;
    char* host = nullptr;
    char* puerto = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK && esquema &&
        (strcasecmp(esquema, "http") == 0 || strcasecmp(esquema, "https") == 0)) {
      origen = std::string(esquema) + "://";
      if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) *origen += host;
      if (curl_url_get(u, CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK && puerto)
        *origen += std::string(":") + puerto;
    }
    curl_free(puerto);
    curl_free(host);
    curl_free(esquema);
  }
  curl_url_cleanup(u);
  return origen;
}

bool empieza_con_sin_caso(std::string_view texto, std::string_view prefijo) {
  return texto.size() >= prefijo.size() && strncasecmp(texto.data(), prefijo.data(), prefijo.size()) == 0;
}

// The statuses that send the client elsewhere. Any other 3xx (300, 304, 305,
// 306, ...) is the answer itself, whatever Location it names.
bool es_redireccion(long codigo) {
  return codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
}

// The status of a status line ("HTTP/1.1 304 Not Modified", "HTTP/2 200").
long estado_de_linea(std::string_view linea) {
  const std::size_t blanco = linea.find(' ');
  if (blanco == std::string_view::npos || linea.size() < blanco + 4) return 0;
  long codigo = 0;
  for (char c : linea.substr(blanco + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    codigo = codigo * 10 + (c - '0');
  }
  return codigo;
}

std::string url_efectiva(CURL* h, const std::string& respaldo) {
  char* u = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u && *u) return u;
  return respaldo;
}

// What a request of `pedir` adds to a plain GET download.
struct Envio {
  const PeticionHttp* peticion = nullptr;
  // Takes the status and the final headers; with it, error statuses are
  // answers like any other.
  RespuestaHttp* respuesta = nullptr;
};

// A header name is an HTTP token.
bool es_token(std::string_view s) {
  constexpr std::string_view kSignos = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSignos.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A header value holds visible bytes, blanks and tabs; no other control
// byte, so nothing can end the header line early.
bool es_valor_cabecera(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
}

bool mismo_nombre(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct LiberarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using ListaCabeceras = std::unique_ptr<curl_slist, LiberarLista>;

// The header lines of one request: the client's own ones that the request
// does not replace, then the request's. A method, name or value that is not
// valid HTTP fails before anything is sent.
Resultado<ListaCabeceras> cabeceras_de(const ClienteHttp::Estado& e, const PeticionHttp& p) {
  if (!es_token(p.metodo)) return fallo_red("builder error", p.url);
  const auto dada = [&p](std::string_view nombre) {
    return std::any_of(p.cabeceras.begin(), p.cabeceras.end(),
                       [&](const auto& c) { return mismo_nombre(c.first, nombre); });
  };
  std::vector<std::string> lineas;
  for (const curl_slist* l = e.cabeceras; l != nullptr; l = l->next) {
    const std::string_view linea = l->data;
    if (!dada(linea.substr(0, linea.find(':')))) lineas.emplace_back(linea);
  }
  for (const auto& [nombre, valor] : p.cabeceras) {
    if (!es_token(nombre) || !es_valor_cabecera(valor)) return fallo_red("builder error", p.url);
    // libcurl reads "name:" as "remove this header" and "name;" as "send it empty".
    lineas.push_back(valor.empty() ? nombre + ";" : nombre + ": " + valor);
  }
  if (p.cuerpo) {
    if (!dada("content-type")) lineas.emplace_back("Content-Type:");
    // No "100 Continue" round trip before the body.
    lineas.emplace_back("Expect:");
  }
  curl_slist* lista = nullptr;
  for (const auto& linea : lineas) {
    curl_slist* nueva = curl_slist_append(lista, linea.c_str());
    if (nueva == nullptr) {
      curl_slist_free_all(lista);
      return Fallo::mensaje("cliente http");
    }
    lista = nueva;
  }
  return ListaCabeceras(lista);
}

// One "name: value" line into the list, name in lower case.
void anotar_cabecera(std::string_view linea, std::vector<std::pair<std::string, std::string>>& destino) {
  const std::size_t dos_puntos = linea.find(':');
  if (dos_puntos == std::string_view::npos) return;
  std::string nombre = minusculas_ascii(linea.substr(0, dos_puntos));
  std::string_view valor = linea.substr(dos_puntos + 1);
  constexpr std::string_view kBlancos = " \t\r\n";
  const std::size_t inicio = valor.find_first_not_of(kBlancos);
  valor = inicio == std::string_view::npos
              ? std::string_view()
              : valor.substr(inicio, valor.find_last_not_of(kBlancos) - inicio + 1);
  destino.emplace_back(std::move(nombre), std::string(valor));
}

// What the callbacks learn about one transfer.
struct Transferencia {
  CURL* easy = nullptr;
  const AlRecibir* al_recibir = nullptr;
  bool leer_errores = false;  // error statuses are answers (pedir)
  std::vector<std::pair<std::string, std::string>>* cabeceras = nullptr;  // of the final answer, when wanted
  std::optional<Fallo> fallo_receptor;  // returned by al_recibir
  long estado_error = 0;                // a final status from 400 to 599
  bool en_cuerpo = false;               // the final answer's headers are in
  bool hay_location = false;            // the answer being read has a Location
  std::string url_redirigida;           // the address that answered with the last redirect
  Reloj::time_point ultimo_byte;
  // The most body bytes this transfer takes; none for no limit.
  std::optional<std::uint64_t> tope;
  std::uint64_t recibidos = 0;
  // Why a callback stopped the transfer, when it was one of these.
  enum class Rechazo { ninguno, codificacion, tamano, memoria };
  Rechazo rechazo = Rechazo::ninguno;
  VigiaCodificacion codificacion;
  // Anything else thrown by `al_recibir`: thrown again once the transfer is over.
  std::exception_ptr excepcion;
};

// Stops the transfer from a callback, for `motivo`.
size_t rechazar(Transferencia& t, Transferencia::Rechazo motivo) {
  t.rechazo = motivo;
  return 0;
}

size_t leer_cabecera(Transferencia& t, std::string_view linea) {
  const size_t total = linea.size();
  if (!t.codificacion.admite(linea)) return rechazar(t, Transferencia::Rechazo::codificacion);
  if (linea.starts_with("HTTP/")) {
    t.hay_location = false;
    if (t.cabeceras) t.cabeceras->clear();
    // libcurl would follow the Location of any 3xx. It reads the follow
    // setting when it meets that header, which comes after this line, so
    // an answer that is no redirect is kept as the final one here.
    const long codigo = estado_de_linea(linea);
    if (codigo >= 300 && codigo < 400 && !es_redireccion(codigo))
      curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 0L);
  } else if (linea != "\r\n" && linea != "\n") {
    if (empieza_con_sin_caso(linea, "location:")) t.hay_location = true;
    if (t.cabeceras) anotar_cabecera(linea, *t.cabeceras);
  } else {
    long codigo = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &codigo);
    if (codigo < 200) return total;  // an interim answer; the real one follows
    if (es_redireccion(codigo) && t.hay_location) {
      t.url_redirigida = url_efectiva(t.easy, t.url_redirigida);
      return total;
    }
    t.en_cuerpo = true;
    if (!t.leer_errores && codigo >= 400 && codigo <= 599) {
      // The body of an error answer is never read.
      t.estado_error = codigo;
      return 0;
    }
    // A body announced past the limit is not read at all.
    curl_off_t longitud = -1;
    if (t.tope && codigo != 204 && codigo != 304 &&
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &longitud) == CURLE_OK && longitud > 0 &&
        static_cast<std::uint64_t>(longitud) > *t.tope)
      return rechazar(t, Transferencia::Rechazo::tamano);
  }
  return total;
}

// Nothing may be thrown through libcurl's frames: a callback's work runs
// here, and whatever it throws stops the transfer instead. A header or body
// that cannot be held fails its request, never the program.
template <class Trabajo>
size_t sin_lanzar(Transferencia& t, Trabajo&& trabajo) {
  try {
    return trabajo();
  } catch (const std::bad_alloc&) {
    return rechazar(t, Transferencia::Rechazo::memoria);
  } catch (const std::length_error&) {
    return rechazar(t, Transferencia::Rechazo::memoria);
  } catch (...) {
    t.excepcion = std::current_exception();
    return 0;
  }
}

size_t al_cabecera(char* datos, size_t tam, size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  const size_t total = tam * n;
  t.ultimo_byte = Reloj::now();
  if (t.en_cuerpo) return total;  // trailers after the body
  return sin_lanzar(t, [&] { return leer_cabecera(t, std::string_view(datos, total)); });
}

size_t al_cuerpo(char* datos, size_t tam, size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  const size_t total = tam * n;
  t.ultimo_byte = Reloj::now();
  t.en_cuerpo = true;
  if (total == 0) return 0;
  t.recibidos += total;
  if (t.tope && t.recibidos > *t.tope) return rechazar(t, Transferencia::Rechazo::tamano);
  return sin_lanzar(t, [&]() -> size_t {
    auto r = (*t.al_recibir)(std::string_view(datos, total));
    if (r) return total;
    t.fallo_receptor = std::move(r).fallo();
    return 0;
  });
}

bool configurar(CURL* h, const ClienteHttp::Estado& e, const std::string& url, Transferencia& t,
                std::chrono::milliseconds limite_total, const PeticionHttp* peticion, curl_slist* cabeceras) {
  bool ok = true;
  auto fijar = [&](CURLoption opcion, auto valor) { ok = ok && curl_easy_setopt(h, opcion, valor) == CURLE_OK; };
  fijar(CURLOPT_URL, url.c_str());
  fijar(CURLOPT_NOSIGNAL, 1L);
  fijar(CURLOPT_PROTOCOLS_STR, "http,https");
  fijar(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  fijar(CURLOPT_FOLLOWLOCATION, 1L);
  fijar(CURLOPT_MAXREDIRS, kMaxRedirecciones);
  fijar(CURLOPT_USERAGENT, kAgente);
  fijar(CURLOPT_HTTPHEADER, cabeceras ? cabeceras : e.cabeceras);
  if (peticion) {
    const PeticionHttp& p = *peticion;
    if (p.cuerpo) {
      fijar(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo->size()));
      fijar(CURLOPT_POSTFIELDS, p.cuerpo->data());
      if (p.metodo != "POST") fijar(CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    } else if (p.metodo == "HEAD") {
      fijar(CURLOPT_NOBODY, 1L);
    } else if (p.metodo != "GET") {
      fijar(CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    }
  }
  fijar(CURLOPT_CONNECTTIMEOUT_MS, kLimiteConexionMs);
  fijar(CURLOPT_TIMEOUT_MS, static_cast<long>(limite_total.count()));
  // Only the built-in roots: clear the system bundle and folder that
  // libcurl would otherwise read, and hand over the client's own store.
  fijar(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  fijar(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  fijar(CURLOPT_SSL_CTX_FUNCTION, al_crear_tls);
  fijar(CURLOPT_SSL_CTX_DATA, static_cast<void*>(e.raices));
  fijar(CURLOPT_SSL_VERIFYPEER, 1L);
  fijar(CURLOPT_SSL_VERIFYHOST, 2L);
  if (e.compartido) fijar(CURLOPT_SHARE, e.compartido);
  if (e.conectar_a) fijar(CURLOPT_CONNECT_TO, e.conectar_a);
  if (e.sin_proxy) fijar(CURLOPT_NOPROXY, "*");
  // Asks for no transfer coding (the default, said here because the header
  // callback relies on it): any coding but chunked is then one nobody asked
  // for, and is refused there.
  fijar(CURLOPT_TRANSFER_ENCODING, 0L);
  fijar(CURLOPT_HEADERFUNCTION, al_cabecera);
  fijar(CURLOPT_HEADERDATA, &t);
  fijar(CURLOPT_WRITEFUNCTION, al_cuerpo);
  fijar(CURLOPT_WRITEDATA, &t);
  return ok;
}

// GET `url` (or send `envio.peticion`), handing the body to `al_recibir`.
// `limite_total` of zero means no total limit; a body longer than `tope`
// fails the transfer.
Resultado<void> transferir(const ClienteHttp& cliente, const std::string& url, const AlRecibir& al_recibir,
                           std::chrono::milliseconds limite_total, const Cancelacion* cancelar,
                           const Envio& envio = {}, std::optional<std::uint64_t> tope = std::nullopt) {
  // Keep the state alive even if the caller drops its last client meanwhile.
  const std::shared_ptr<ClienteHttp::Estado> e = cliente.estado();
  const std::optional<std::string> origen = origen_http(url);
  if (!origen) return fallo_red("builder error", url);
  ListaCabeceras cabeceras;
  if (envio.peticion) {
    VURMO_PROBAR(cabeceras, cabeceras_de(*e, *envio.peticion));
  }
  if (cancelar && cancelar->cancelada()) return fallo_red("error sending request", url);

  std::unique_ptr<Ranura> ranura = e->tomar(*origen);
  if (!ranura) return Fallo::mensaje("cliente http");
  CURL* h = ranura->easy;
  CURLM* m = ranura->multi;
  curl_easy_reset(h);
  Transferencia t;
  t.easy = h;
  t.al_recibir = &al_recibir;
  t.tope = tope;
  if (envio.respuesta) {
    t.leer_errores = true;
    t.cabeceras = &envio.respuesta->cabeceras;
  }
  if (!configurar(h, *e, url, t, limite_total, envio.peticion, cabeceras.get()) ||
      curl_multi_add_handle(m, h) != CURLM_OK)
    return Fallo::mensaje("cliente http");

  enum class Corte { ninguno, cancelada, estancada, interno };
  Corte corte = Corte::ninguno;
  CURLcode resultado = CURLE_OK;
  bool terminada = false;
  t.ultimo_byte = Reloj::now();
  for (;;) {
    int activas = 0;
    if (curl_multi_perform(m, &activas) != CURLM_OK) {
      corte = Corte::interno;
      break;
    }
    int quedan = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &quedan)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        resultado = msg->data.result;
        terminada = true;
      }
    }
    if (terminada) break;
    if (activas == 0) {
      corte = Corte::interno;
      break;
    }
    if (cancelar && cancelar->cancelada()) {
      corte = Corte::cancelada;
      break;
    }
    const auto quieta = Reloj::now() - t.ultimo_byte;
    if (quieta >= e->ventana_estancamiento) {
      corte = Corte::estancada;
      break;
    }
    const auto resto = std::chrono::ceil<std::chrono::milliseconds>(e->ventana_estancamiento - quieta);
    const auto espera = std::clamp(resto, std::chrono::milliseconds(1), kIntervaloSondeo);
    curl_multi_poll(m, nullptr, 0, static_cast<int>(espera.count()), nullptr);
  }
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(m, h);
  const std::string efectiva = url_efectiva(h, url);
  if (envio.respuesta) {
    long codigo = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
    envio.respuesta->estado = static_cast<std::uint16_t>(std::clamp(codigo, 0L, 65535L));
  }
  if (corte != Corte::interno) e->devolver(std::move(ranura));

  if (t.excepcion) std::rethrow_exception(t.excepcion);
  switch (t.rechazo) {
    case Transferencia::Rechazo::codificacion: return fallo_red("error decoding response body", efectiva);
    case Transferencia::Rechazo::tamano:
    case Transferencia::Rechazo::memoria: return fallo_red("request or response body error", efectiva);
    case Transferencia::Rechazo::ninguno: break;
  }
  if (t.fallo_receptor) return std::move(*t.fallo_receptor);
  if (t.estado_error) {
    const std::string_view clase = t.estado_error < 500 ? "HTTP status client error" : "HTTP status server error";
    return fallo_red(std::string(clase) + " (" + std::to_string(t.estado_error) + " " +
                         std::string(razon(t.estado_error)) + ")",
                     efectiva);
  }
  if (corte == Corte::interno) return Fallo::mensaje("cliente http");
  if (corte == Corte::ninguno) {
    if (resultado == CURLE_OK) return {};
    const bool esquema_o_forma = resultado == CURLE_UNSUPPORTED_PROTOCOL || resultado == CURLE_URL_MALFORMAT;
    if (resultado == CURLE_TOO_MANY_REDIRECTS || (esquema_o_forma && !t.url_redirigida.empty()))
      return fallo_red("error following redirect", t.url_redirigida.empty() ? efectiva : t.url_redirigida);
    if (esquema_o_forma) return fallo_red("builder error", url);
  }
  // Connection, TLS, time limits, a stall or a cancellation: named by how
  // far the exchange had got.
  return fallo_red(t.en_cuerpo ? "request or response body error" : "error sending request", efectiva);
}

}  // namespace

// Production and tests build through the same path, so the test defaults
// are the program's own settings.
ClienteHttp cliente_http() { return ClienteHttp(estado_base(OpcionesPruebaHttp{}, false)); }

ClienteHttp cliente_http(const OpcionesPruebaHttp& opciones) { return ClienteHttp(estado_base(opciones, true)); }

Resultado<std::string> bajar(const ClienteHttp& cliente, const std::string& url, const Cancelacion* cancelar) {
  std::string cuerpo;
  const AlRecibir juntar = [&cuerpo](std::string_view trozo) -> Resultado<void> {
    cuerpo.append(trozo);
    return {};
  };
  VURMO_EXIGIR(transferir(cliente, url, juntar, cliente.estado()->limite_bajar, cancelar, {}, kTopeBajar));
  return cuerpo;
}

Resultado<void> bajar_flujo(const ClienteHttp& cliente, const std::string& url, AlRecibir al_recibir,
                            const Cancelacion* cancelar) {
  return transferir(cliente, url, al_recibir, std::chrono::milliseconds::zero(), cancelar);
}

Resultado<RespuestaHttp> pedir(const ClienteHttp& cliente, const PeticionHttp& peticion,
                               const Cancelacion* cancelar) {
  RespuestaHttp respuesta;
  const AlRecibir juntar = [&respuesta](std::string_view trozo) -> Resultado<void> {
    respuesta.cuerpo.append(trozo);
    return {};
  };
  VURMO_EXIGIR(
      transferir(cliente, peticion.url, juntar, peticion.limite, cancelar, Envio{&peticion, &respuesta}));
  return respuesta;
}

Resultado<std::string> como_texto(std::string bytes) {
  if (!es_utf8(bytes)) return Fallo::formato("archivo no es UTF-8");
  return bytes;
}

std::string_view razon_estado_http(long codigo) { return razon(codigo); }

bool codificacion_transferencia_admitida(std::string_view valor) {
  constexpr std::string_view kBlancos = " \t\r\n";
  while (!valor.empty()) {
    const std::size_t coma = valor.find(',');
    std::string_view nombre = valor.substr(0, coma);
    valor = coma == std::string_view::npos ? std::string_view() : valor.substr(coma + 1);
    const std::size_t inicio = nombre.find_first_not_of(kBlancos);
    if (inicio == std::string_view::npos) continue;  // an empty list element
    nombre = nombre.substr(inicio, nombre.find_last_not_of(kBlancos) - inicio + 1);
    if (!mismo_nombre(nombre, "chunked")) return false;
  }
  return true;
}

bool VigiaCodificacion::admite(std::string_view linea) {
  const bool continuacion = linea.starts_with(' ') || linea.starts_with('\t');
  en_transfer_encoding_ =
      empieza_con_sin_caso(linea, "transfer-encoding:") || (continuacion && en_transfer_encoding_);
  if (!en_transfer_encoding_) return true;
  return codificacion_transferencia_admitida(continuacion ? linea : linea.substr(linea.find(':') + 1));
}

}  // namespace vurmo
