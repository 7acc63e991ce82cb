#include "app/actualizacion/actualizador_red.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/http.h"

namespace vurmo {

namespace {

struct Ajustes {
  std::string agente;
  std::string raices_extra_pem;
  std::vector<std::string> conectar_a;  // CURLOPT_CONNECT_TO entries
  bool prueba = false;
};

// What the callbacks learn about one transfer.
struct Transferencia {
  CURL* h = nullptr;
  std::string cuerpo;
  long estado_final = 0;  // set once the final answer's headers are in
  bool hay_location = false;
  std::optional<std::size_t> tope;    // the most body bytes taken
  VigiaCodificacion codificacion;
  // Why a callback stopped the transfer, when it did.
  enum class Rechazo { ninguno, codificacion, cuerpo };
  Rechazo rechazo = Rechazo::ninguno;
};

// Nothing may be thrown through libcurl's frames: a body that cannot be
// held stops the transfer instead.
size_t al_escribir(char* datos, size_t tam, size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  const size_t total = tam * n;
  if (t.tope && total > *t.tope - std::min(*t.tope, t.cuerpo.size())) {
    t.rechazo = Transferencia::Rechazo::cuerpo;
    return 0;
  }
  try {
    t.cuerpo.append(datos, total);
  } catch (const std::exception&) {  // std::bad_alloc, std::length_error
    t.rechazo = Transferencia::Rechazo::cuerpo;
    return 0;
  }
  return total;
}

size_t al_cabecera(char* datos, size_t tam, size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  const std::string_view linea(datos, tam * n);
  // An answer in a transfer coding nobody asked for: refused before its
  // body is read.
  if (!t.codificacion.admite(linea)) {
    t.rechazo = Transferencia::Rechazo::codificacion;
    return 0;
  }
  if (linea.starts_with("HTTP/")) {
    t.hay_location = false;
  } else if (linea.size() >= 9 && curl_strnequal(linea.data(), "location:", 9)) {
    t.hay_location = true;
  } else if (linea == "\r\n" || linea == "\n") {
    long codigo = 0;
    curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &codigo);
    // An interim answer, or a redirect that libcurl follows: not the answer.
    if (codigo >= 200 && !(codigo >= 300 && codigo < 400 && t.hay_location)) {
      t.estado_final = codigo;
      // A body announced past the limit is not read at all.
      curl_off_t longitud = -1;
      if (t.tope && codigo != 204 && codigo != 304 &&
          curl_easy_getinfo(t.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &longitud) == CURLE_OK && longitud > 0 &&
          static_cast<std::uint64_t>(longitud) > *t.tope) {
        t.rechazo = Transferencia::Rechazo::cuerpo;
        return 0;
      }
    }
  }
  return tam * n;
}

Resultado<RespuestaActualizador> pedir(const Ajustes& a, const std::string& url, std::string_view aceptar,
                                       bool solo_https, std::optional<std::size_t> tope) {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)iniciado;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Fallo::mensaje("error sending request for url (" + url + "): no se pudo iniciar libcurl");
  curl_slist* cabeceras = curl_slist_append(nullptr, ("Accept: " + std::string(aceptar)).c_str());
  curl_slist* conectar = nullptr;
  for (const auto& c : a.conectar_a) conectar = curl_slist_append(conectar, c.c_str());
  char error[CURL_ERROR_SIZE] = "";
  Transferencia t;
  t.h = h.get();
  t.tope = tope;
  const char* protocolos = solo_https ? "https" : "http,https";
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocolos);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocolos);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, a.agente.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, cabeceras);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The CA bundle stays libcurl's default: the system store.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // No total limit (a package may be large), but a server that goes silent
  // must not hold the check forever.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, al_escribir);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // No transfer coding is asked for (the default, said here because the
  // header callback relies on it).
  curl_easy_setopt(e, CURLOPT_TRANSFER_ENCODING, 0L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, al_cabecera);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_blob raices{const_cast<char*>(a.raices_extra_pem.data()), a.raices_extra_pem.size(), CURL_BLOB_NOCOPY};
  if (!a.raices_extra_pem.empty()) curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &raices);
  if (conectar != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, conectar);
  if (a.prueba) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  const CURLcode r = curl_easy_perform(e);
  curl_slist_free_all(cabeceras);
  curl_slist_free_all(conectar);
  // Refused answers count as no answer, as a broken connection does: the
  // next endpoint is asked.
  switch (t.rechazo) {
    case Transferencia::Rechazo::codificacion:
      return Fallo::red("error decoding response body for url (" + url + ")");
    case Transferencia::Rechazo::cuerpo:
      return Fallo::red("request or response body error for url (" + url + ")");
    case Transferencia::Rechazo::ninguno:
      break;
  }
  if (r != CURLE_OK) {
    const std::string detalle = error[0] != '\0' ? error : curl_easy_strerror(r);
    if (t.estado_final == 0) return Fallo::mensaje("error sending request for url (" + url + "): " + detalle);
    return RespuestaActualizador{t.estado_final, std::move(t.cuerpo),
                                 "error decoding response body: " + detalle};
  }
  long estado = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &estado);
  return RespuestaActualizador{estado, std::move(t.cuerpo), std::nullopt};
}

PedirActualizador con(std::shared_ptr<const Ajustes> a) {
  return [a](const std::string& url, std::string_view aceptar, bool solo_https,
             std::optional<std::size_t> tope) { return pedir(*a, url, aceptar, solo_https, tope); };
}

}  // namespace

PedirActualizador pedir_del_actualizador(std::string agente) {
  auto a = std::make_shared<Ajustes>();
  a->agente = std::move(agente);
  return con(std::move(a));
}

PedirActualizador pedir_del_actualizador(std::string agente, const OpcionesPruebaActualizador& prueba) {
  auto a = std::make_shared<Ajustes>();
  a->agente = std::move(agente);
  a->raices_extra_pem = prueba.raices_extra_pem;
  for (const auto& host : prueba.hosts_locales) a->conectar_a.push_back(host + "::127.0.0.1:");
  a->prueba = true;
  return con(std::move(a));
}

}  // namespace vurmo
