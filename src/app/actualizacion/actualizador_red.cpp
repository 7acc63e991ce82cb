#include "app/actualizacion/actualizador_red.h"

#include <curl/curl.h>

#include <memory>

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
};

size_t al_escribir(char* datos, size_t tam, size_t n, void* u) {
  static_cast<Transferencia*>(u)->cuerpo.append(datos, tam * n);
  return tam * n;
}

size_t al_cabecera(char* datos, size_t tam, size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  const std::string_view linea(datos, tam * n);
  if (linea.starts_with("HTTP/")) {
    t.hay_location = false;
  } else if (linea.size() >= 9 && curl_strnequal(linea.data(), "location:", 9)) {
    t.hay_location = true;
  } else if (linea == "\r\n" || linea == "\n") {
    long codigo = 0;
    curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &codigo);
    // An interim answer, or a redirect that libcurl follows: not the answer.
    if (codigo >= 200 && !(codigo >= 300 && codigo < 400 && t.hay_location)) t.estado_final = codigo;
  }
  return tam * n;
}

Resultado<RespuestaActualizador> pedir(const Ajustes& a, const std::string& url, std::string_view aceptar,
                                       bool solo_https) {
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
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, al_cabecera);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_blob raices{const_cast<char*>(a.raices_extra_pem.data()), a.raices_extra_pem.size(), CURL_BLOB_NOCOPY};
  if (!a.raices_extra_pem.empty()) curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &raices);
  if (conectar != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, conectar);
  if (a.prueba) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  const CURLcode r = curl_easy_perform(e);
  curl_slist_free_all(cabeceras);
  curl_slist_free_all(conectar);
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
  return [a](const std::string& url, std::string_view aceptar, bool solo_https) {
    return pedir(*a, url, aceptar, solo_https);
  };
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
