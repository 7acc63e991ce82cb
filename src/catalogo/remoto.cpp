#include "catalogo/remoto.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/despliegue.h"
#include "base/minisign.h"
#include "base/texto_unicode.h"

namespace vurmo {

Resultado<std::string> bajar(const Conexion& conexion, const Url& url, const Cancelacion* cancelar) {
  return bajar(conexion.cliente, url.href(), cancelar);
}

namespace {

// The two transfers of a signed download. The first failure is kept and
// cancels the other transfer; the cancelled one then fails too, but later,
// so its failure never replaces the one that caused it.
class Pareja {
 public:
  // Runs one transfer and records how it ended.
  void correr(const Conexion& conexion, const Url& url, std::optional<Resultado<std::string>>& destino) {
    Resultado<std::string> r = bajar(conexion, url, &cancelar_);
    std::lock_guard<std::mutex> candado(m_);
    if (!r.ok() && !primer_fallo_) {
      primer_fallo_ = r.fallo();
      cancelar_.cancelar();
    }
    destino.emplace(std::move(r));
  }

  // Stops both transfers, with no failure of their own.
  void abandonar() { cancelar_.cancelar(); }

  const std::optional<Fallo>& primer_fallo() const { return primer_fallo_; }

 private:
  std::mutex m_;
  Cancelacion cancelar_;
  std::optional<Fallo> primer_fallo_;
};

}  // namespace

Resultado<std::string> bajar_firmado(const Conexion& conexion, const Url& url) {
  VURMO_PROBAR(const Url url_firma, Url::parsear(url.href() + ".minisig"));

  Pareja pareja;
  std::optional<Resultado<std::string>> archivo;
  std::optional<Resultado<std::string>> firma;
  const auto bajar_firma = [&] { pareja.correr(conexion, url_firma, firma); };
  // Whatever is thrown on either side (there is little memory left, say)
  // stops the other transfer and is thrown from here once the thread has
  // ended: leaving a thread, or leaving it joinable, ends the program.
  std::exception_ptr excepcion_firma;
  std::thread hilo;
  try {
    hilo = std::thread([&] {
      try {
        bajar_firma();
      } catch (...) {
        excepcion_firma = std::current_exception();
        pareja.abandonar();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other still gives the same answer,
    // only later.
    bajar_firma();
  }
  try {
    pareja.correr(conexion, url, archivo);
  } catch (...) {
    pareja.abandonar();
    if (hilo.joinable()) hilo.join();
    throw;
  }
  if (hilo.joinable()) hilo.join();
  if (excepcion_firma) std::rethrow_exception(excepcion_firma);

  if (pareja.primer_fallo()) return *pareja.primer_fallo();
  VURMO_EXIGIR(verificar_minisign(conexion.llave, **archivo, **firma));
  return std::move(**archivo);
}

namespace {

std::string servidor_principal() { return "https://" + std::string(host_principal()) + ":8443/vurmosync/"; }
std::string servidor_respaldo() { return "https://" + std::string(host_respaldo()) + "/"; }

// The form in which two server texts count as the same server.
std::string normalizar(std::string_view servidor) {
  std::string_view t = recortar(servidor);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return minusculas_ascii(t);
}

// One server's attempt: everything up to the parsed catalogue.
Resultado<CatalogoObtenido> probar_servidor(const std::string& servidor, const PruebaCatalogo* prueba) {
  VURMO_PROBAR(Url base, url_base_servidor(servidor));
  Conexion conexion{std::move(base), prueba ? prueba->llave : std::string(llave_catalogo()),
                    prueba ? cliente_http(prueba->http) : cliente_http()};
  VURMO_PROBAR(const Url url_catalogo, conexion.url.unir("catalogo.json"));
  VURMO_PROBAR(const std::string bytes, bajar_firmado(conexion, url_catalogo));
  VURMO_PROBAR(Catalogo catalogo, leer_catalogo(bytes));
  return CatalogoObtenido{std::move(conexion), std::move(catalogo)};
}

Resultado<CatalogoObtenido> obtener(const std::vector<std::string>& servidores, const PruebaCatalogo* prueba,
                                    std::vector<Fallo>* fallos) {
  std::ostream& errores = prueba && prueba->errores ? *prueba->errores : std::cerr;
  Fallo ultimo = Fallo::mensaje("no hay servidores configurados");
  for (const std::string& servidor : servidores) {
    auto r = probar_servidor(servidor, prueba);
    if (r.ok()) return r;
    ultimo = std::move(r).fallo();
    if (fallos) fallos->push_back(ultimo);
    // One write per line, so that lines of fetches running at once never mix.
    std::ostringstream linea;
    linea << "servidor " << servidor << " no disponible: " << ultimo.texto() << '\n';
    errores << linea.str() << std::flush;
  }
  return ultimo;
}

}  // namespace

std::vector<std::string> lista_servidores(std::string_view servidor_ajustes) {
  const std::string principal = servidor_principal();
  const std::string respaldo = servidor_respaldo();
  std::vector<std::string> lista;
  const std::string_view propio = recortar(servidor_ajustes);
  if (!propio.empty()) {
    const std::string n = normalizar(propio);
    if (n != normalizar(principal) && n != normalizar(respaldo)) lista.emplace_back(propio);
  }
  lista.push_back(principal);
  lista.push_back(respaldo);
  return lista;
}

Resultado<Url> url_base_servidor(std::string_view servidor) {
  const std::string texto_base = servidor.ends_with('/') ? std::string(servidor) : std::string(servidor) + "/";
  auto base = Url::parsear(texto_base);
  if (!base.ok()) return Fallo::formato("URL del servidor: " + base.fallo().argumento());
  // Plain http only where nothing crosses a network.
  const std::string_view host = base->hostname();
  if (base->esquema() != "https" && host != "127.0.0.1" && host != "localhost")
    return Fallo::formato("el servidor tiene que usar https://");
  return std::move(base).valor();
}

Resultado<CatalogoObtenido> obtener_catalogo(const std::vector<std::string>& servidores, std::vector<Fallo>* fallos) {
  return obtener(servidores, nullptr, fallos);
}

Resultado<CatalogoObtenido> obtener_catalogo(const std::vector<std::string>& servidores,
                                             const PruebaCatalogo& prueba, std::vector<Fallo>* fallos) {
  return obtener(servidores, &prueba, fallos);
}

}  // namespace vurmo
