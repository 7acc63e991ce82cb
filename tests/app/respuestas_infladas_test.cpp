// Hostile answers to each of the program's fetches, as a server that serves
// a pack's files (or the Fabric service, or an update host) can send them: a
// body in a transfer coding nobody asked for, a few KiB that decode into
// hundreds of MiB, and a plain document past its limit. Each fetch runs in a
// child process, so that its peak memory is its own to measure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/actualizacion/actualizador.h"
#include "app/actualizacion/actualizador_red.h"
#include "base/http.h"
#include "catalogo/remoto.h"
#include "instalador/descargas.h"
#include "instalador/launcher.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comprimido.h"
#include "soporte/firmante.h"
#include "soporte/servidor_crudo.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::Compresion;

// What a bomb decodes to, and how much a fetch's peak memory may grow: far
// below it.
constexpr std::uint64_t kDecodificado = 256 << 20;
constexpr long kCrecimientoMaximoKib = 64 << 10;

constexpr const char* kIdFabric = "fabric-loader-0.16.10-1.21.4";
constexpr const char* kRutaFabric = "/v2/versions/loader/1.21.4/0.16.10/profile/json";

// A value of /proc/self/status, in KiB.
long kib_de(std::string_view campo) {
  std::ifstream estado("/proc/self/status");
  for (std::string linea; std::getline(estado, linea);)
    if (linea.starts_with(campo)) return std::stol(linea.substr(campo.size()));
  return -1;
}

// How a fetch run in a child process ended.
struct Medida {
  std::string final;          // "ok", the failure's code and text, or how the child ended
  long crecimiento_kib = -1;  // peak resident memory above what the child started with
};

Medida en_hijo(const std::function<Resultado<void>()>& pedir) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return {"pipe"};
  const pid_t hijo = ::fork();
  if (hijo < 0) return {"fork"};
  if (hijo == 0) {
    ::close(tubo[0]);
    // A fork starts its peak at what it holds now.
    const long antes = kib_de("VmRSS:");
    std::string salida;
    try {
      const auto r = pedir();
      salida = r.ok() ? "ok" : std::string(r.fallo().codigo()) + ": " + r.fallo().texto();
    } catch (const std::exception& e) {
      salida = std::string("excepción: ") + e.what();
    }
    salida += "\n" + std::to_string(kib_de("VmHWM:") - antes);
    for (std::string_view resto = salida; !resto.empty();) {
      const ssize_t n = ::write(tubo[1], resto.data(), resto.size());
      if (n <= 0) ::_exit(2);
      resto.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string leido;
  char bufer[4096];
  for (ssize_t n; (n = ::read(tubo[0], bufer, sizeof bufer)) > 0;)
    leido.append(bufer, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
    return {WIFSIGNALED(estado) ? "señal " + std::to_string(WTERMSIG(estado)) : "salida " + leido};
  const std::size_t corte = leido.rfind('\n');
  return {leido.substr(0, corte), std::stol(leido.substr(corte + 1))};
}

std::string como_final(const Fallo& f) { return std::string(f.codigo()) + ": " + f.texto(); }

Fallo red(std::string_view clase, const std::string& url) {
  return Fallo::red(std::string(clase) + " for url (" + url + ")");
}

// Every regular file under `carpeta`.
std::vector<std::string> archivos_bajo(const fs::path& carpeta) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (!e.is_directory()) v.push_back(fs::relative(e.path(), carpeta).string());
  return v;
}

// The fetches, each against the same two loopback servers (the update
// manifest is fetched over https only), each with a game folder of its own.
class RespuestasInfladas : public ::testing::Test {
 protected:
  // The documents each fetch would take, with room for filler in between:
  // decoded whole, each would be accepted as it is.
  struct Documento {
    std::string prefijo, sufijo;
  };
  static Documento documento_fabric() {
    return {std::string(R"({"id":")") + kIdFabric + R"(","relleno":")", "\"}"};
  }
  static Documento documento_manifiesto() {
    return {R"({"version":"0.3.5","url":"https://principal.prueba/p","signature":"s","notes":")", "\"}"};
  }

  Resultado<void> catalogo() {
    std::ostringstream errores;
    PruebaCatalogo p{firmante.llave_publica(), {}, &errores};
    VURMO_EXIGIR(obtener_catalogo({plano.url("/")}, p));
    return {};
  }
  Resultado<void> fabric() {
    VURMO_EXIGIR(instalar_fabric(cliente, juego.ruta(), "1.21.4", "0.16.10",
                                 "http://127.0.0.1:" + std::to_string(plano.puerto())));
    return {};
  }
  Resultado<void> manifiesto() {
    Actualizador a;
    a.endpoints = {url_manifiesto()};
    a.llave = firmante.llave_publica_base64();
    a.version_actual = "0.3.4";
    a.plataformas = {"linux-x86_64-appimage", "linux-x86_64"};
    a.pedir = pedir_del_actualizador("VurmoSync-actualizador/0.3.4", {ca.pem(), {"principal.prueba"}});
    VURMO_EXIGIR(consultar_actualizacion(a));
    return {};
  }
  Resultado<void> descarga() {
    VURMO_PROBAR(Url url, Url::parsear(plano.url("/mods/a.jar")));
    const std::vector<ArchivoRemoto> lista{
        {"mods/a.jar", url, "sha1", std::string(40, '0'), std::nullopt, false}};
    return descargar_pendientes(cliente, juego.ruta(), lista, {});
  }

  // en_hijo once the servers are idle.
  Medida medir(const std::function<Resultado<void>()>& pedir) const {
    plano.esperar_sin_conexiones();
    seguro.esperar_sin_conexiones();
    return en_hijo(pedir);
  }

  std::string url_manifiesto() const { return seguro.url_con_host("principal.prueba", "/latest.json"); }

  prueba::AutoridadPrueba ca;
  prueba::ServidorCrudo plano;
  prueba::ServidorCrudo seguro{ca, {"principal.prueba"}};
  prueba::Firmante firmante;
  prueba::CarpetaTemporal juego;
  ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});
};

// Each fetch, answered in each compressed transfer coding: refused as a
// network failure, nothing written to the game folder, and a peak memory far
// below what the answer decodes to.
TEST_F(RespuestasInfladas, CadaCodificacionComprimidaSeRechazaEnCadaDescarga) {
  struct Pedido {
    const char* nombre;
    std::function<Resultado<void>()> hacer;
    std::string ruta;  // the path on the server that answers with the bomb
    Documento documento;
    bool seguro = false;
  };
  const Pedido pedidos[] = {
      {"catalogue", [&] { return catalogo(); }, "/catalogo.json", {}},
      {"Fabric version", [&] { return fabric(); }, kRutaFabric, documento_fabric()},
      {"update manifest", [&] { return manifiesto(); }, "/latest.json", documento_manifiesto(), true},
      {"staged download", [&] { return descarga(); }, "/mods/a.jar", {}},
  };
  plano.poner("/catalogo.json.minisig", prueba::respuesta_cruda("", firmante.firmar("{}")));
  std::map<std::pair<Compresion, std::string>, std::string> bombas;
  for (const Compresion c : {Compresion::gzip, Compresion::deflate, Compresion::br, Compresion::zstd}) {
    for (const auto& p : pedidos) {
      SCOPED_TRACE(std::string(p.nombre) + " in " + std::string(prueba::nombre_http(c)));
      std::string& bomba = bombas[{c, p.documento.prefijo}];
      if (bomba.empty())
        bomba = prueba::comprimir_relleno(c, p.documento.prefijo, ' ', kDecodificado, p.documento.sufijo);
      ASSERT_LT(bomba.size(), kDecodificado / 256);
      (p.seguro ? seguro : plano)
          .poner(p.ruta, prueba::respuesta_cruda(
                             "Transfer-Encoding: " + std::string(prueba::nombre_http(c)) + "\r\n", bomba));
      const Medida m = medir(p.hacer);
      const std::string url = p.seguro ? url_manifiesto() : plano.url(p.ruta);
      EXPECT_EQ(m.final, como_final(red("error decoding response body", url)));
      EXPECT_GE(m.crecimiento_kib, 0);
      EXPECT_LT(m.crecimiento_kib, kCrecimientoMaximoKib);
      EXPECT_EQ(archivos_bajo(juego.ruta()), std::vector<std::string>{});
    }
  }
}

// A plain document past the limit of its fetch fails there.
TEST_F(RespuestasInfladas, UnDocumentoDesmedidoFallaEnElTope) {
  struct Pedido {
    const char* nombre;
    std::function<Resultado<void>()> hacer;
    std::string ruta;
    Documento documento;
    std::uint64_t tope;
    bool seguro = false;
  };
  const Pedido pedidos[] = {
      {"catalogue", [&] { return catalogo(); }, "/catalogo.json", {}, kTopeBajar},
      {"Fabric version", [&] { return fabric(); }, kRutaFabric, documento_fabric(), kTopeBajar},
      {"update manifest", [&] { return manifiesto(); }, "/latest.json", documento_manifiesto(),
       kTopeManifiesto, true},
  };
  plano.poner("/catalogo.json.minisig", prueba::respuesta_cruda("", firmante.firmar("{}")));
  for (const auto& p : pedidos) {
    SCOPED_TRACE(p.nombre);
    std::string cuerpo = p.documento.prefijo;
    cuerpo.append(p.tope + 1 - cuerpo.size() - p.documento.sufijo.size(), ' ');
    cuerpo += p.documento.sufijo;
    ASSERT_EQ(cuerpo.size(), p.tope + 1);
    // No Content-Length: the limit stops the reading itself.
    (p.seguro ? seguro : plano).poner(p.ruta, prueba::respuesta_cruda("", cuerpo));
    const Medida m = medir(p.hacer);
    const std::string url = p.seguro ? url_manifiesto() : plano.url(p.ruta);
    EXPECT_EQ(m.final, como_final(red("request or response body error", url)));
    EXPECT_EQ(archivos_bajo(juego.ruta()), std::vector<std::string>{});
  }
}

// What the helper program printed and how it ended.
struct Salida {
  std::string texto;
  int estado = -1;
};

Salida correr(const std::vector<std::string>& argumentos) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return {"pipe"};
  const pid_t hijo = ::fork();
  if (hijo < 0) return {"fork"};
  if (hijo == 0) {
    ::dup2(tubo[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  Salida s;
  char bufer[4096];
  for (ssize_t n; (n = ::read(tubo[0], bufer, sizeof bufer)) > 0;)
    s.texto.append(bufer, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  ::waitpid(hijo, &s.estado, 0);
  return s;
}

// With too little memory left for a document of a few MiB (under its
// limit), its fetch fails and the program goes on: nothing is thrown through
// the transfer library, and the catalogue fetch ends its signature's thread.
TEST_F(RespuestasInfladas, UnDocumentoQueNoCabeEnMemoriaFallaSinTerminarElPrograma) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer needs the address space this test takes away";
#endif
  plano.poner("/catalogo.json", prueba::respuesta_cruda("", std::string(12 << 20, ' ')));
  plano.poner("/catalogo.json.minisig", prueba::respuesta_cruda("", firmante.firmar("{}")));
  for (const auto& [modo, url] : {std::pair<std::string, std::string>{"bajar", plano.url("/catalogo.json")},
                                  {"catalogo", plano.url("/")}}) {
    SCOPED_TRACE(modo);
    const Salida s = correr({VURMO_PEDIR_SIN_MEMORIA, modo, url});
    ASSERT_TRUE(WIFEXITED(s.estado)) << "señal " << WTERMSIG(s.estado);
    EXPECT_EQ(WEXITSTATUS(s.estado), 0) << s.texto;
    EXPECT_EQ(s.texto, como_final(red("request or response body error", plano.url("/catalogo.json"))));
  }
}

}  // namespace
}  // namespace vurmo
