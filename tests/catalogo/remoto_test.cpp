/*
 * Tests the remote catalogue client against local test servers: bajar_firmado fetching a file and
 * its ".minisig" signature together, lista_servidores building the server list from a user setting
 * plus built-in hosts, and obtener_catalogo trying servers in order until one serves a valid
 * signed catalogue. Each fixture owns a Firmante whose public key travels in the Conexion or
 * PruebaCatalogo, and content is published on the servers before the call under test. Expected
 * failures are built with the same Fallo constructors and texts the code must produce, so equality
 * checks compare kind and message exactly. Per-server failure lines are checked on the errores
 * stream or on captured standard error.
 */
#include "catalogo/remoto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/despliegue.h"
#include "soporte/firmante.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;
using prueba::Firmante;
using prueba::ServidorPrueba;
using prueba::ServidorPruebaHttps;
using ::testing::AnyOf;
using ::testing::Eq;

Fallo red(std::string_view clase, const std::string& url) {
  return Fallo::red(std::string(clase) + " for url (" + url + ")");
}

// The failure a 404 answer for this exact URL produces.
Fallo no_encontrado(const std::string& url) { return red("HTTP status client error (404 Not Found)", url); }

// Serves `contenido` at `ruta` with its signature beside it.
void publicar(ServidorPrueba& servidor, std::string_view ruta, const std::string& contenido,
              const Firmante& firmante) {
  servidor.poner(ruta, contenido);
  // The signature covers exactly the bytes served, so verification passes only if the client reads
  // them unchanged and checks with this firmante's key.
  servidor.poner(std::string(ruta) + ".minisig", firmante.firmar(contenido));
}

Url url(const std::string& texto) {
  // Parses a URL the test itself wrote; a parse failure is reported with the offending text.
  auto r = Url::parsear(texto);
  EXPECT_TRUE(r.ok()) << texto;
  return std::move(r).valor();
}

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> v;
  std::istringstream in(texto);
  // getline drops the final newline without adding an empty element, so "a\nb\n" gives two lines
  // and counts match the lines written.
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// ------------------------------------------------------------ bajar_firmado

class BajarFirmado : public ::testing::Test {
 protected:
  Conexion conexion(std::chrono::milliseconds limite = 30s) {
    // Each call builds a fresh client pointed at the server root, with `limite` as its download
    // time limit.
    OpcionesPruebaHttp opciones;
    opciones.limite_bajar = limite;
    return Conexion{url(servidor.url("/")), firmante.llave_publica(), cliente_http(opciones)};
  }

  Firmante firmante;
  ServidorPrueba servidor;
  const std::string contenido = R"({"pack": "contenido firmado"})";
};

// One request per path shows the file and signature are each fetched once, with no retry.
TEST_F(BajarFirmado, DevuelveElArchivoCuandoLaFirmaVerifica) {
  publicar(servidor, "/p/pack.json", contenido, firmante);
  auto r = bajar_firmado(conexion(), url(servidor.url("/p/pack.json")));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, contenido);
  EXPECT_EQ(servidor.peticiones("/p/pack.json"), 1);
  EXPECT_EQ(servidor.peticiones("/p/pack.json.minisig"), 1);
}

TEST_F(BajarFirmado, FallosDeRedYDeFirma) {
  const Firmante otro;
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::function<Fallo()> fallo;
  };
  // Both URLs are absolute, so expected failures can name them exactly as the client reports them.
  const std::string archivo = servidor.url("/pack.json");
  const std::string firma = archivo + ".minisig";
  const Caso casos[] = {
      {"the signature answers 404", [&] { servidor.poner("/pack.json", contenido); },
       [&] { return no_encontrado(firma); }},
      {"the file answers 404", [&] { servidor.poner("/pack.json.minisig", firmante.firmar(contenido)); },
       [&] { return no_encontrado(archivo); }},
      {"the file answers 503",
       [&] {
         // Only the file fails with 503; its signature is present, so the 503 is the one failure
         // seen.
         servidor.estado("/pack.json", 503);
         servidor.poner("/pack.json.minisig", firmante.firmar(contenido));
       },
       [&] { return red("HTTP status server error (503 Service Unavailable)", archivo); }},
      {"signed by another key", [&] { publicar(servidor, "/pack.json", contenido, otro); },
       [] { return Fallo::firma("The signature was created with a different key than the one provided"); }},
      {"the file changed after signing",
       [&] {
         servidor.poner("/pack.json", contenido + " ");
         // The served bytes differ from the signed ones by one trailing space, so the key matches
         // but verification fails.
         servidor.poner("/pack.json.minisig", firmante.firmar(contenido));
       },
       [] { return Fallo::firma("The signature verification failed"); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Both paths are reset so state set by the previous case does not leak into this one.
    servidor.restablecer("/pack.json");
    servidor.restablecer("/pack.json.minisig");
    c.preparar();
    // A new connection per case keeps clients from sharing anything between cases.
    auto r = bajar_firmado(conexion(), url(archivo));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), c.fallo());
  }
}

TEST_F(BajarFirmado, ArchivoYFirmaViajanALaVez) {
  publicar(servidor, "/pack.json", contenido, firmante);
  // Each answer waits long enough for the other request to arrive meanwhile.
  servidor.demorar("/pack.json", 800ms);
  // With both answers delayed 800 ms, fetching one after the other would never have two requests
  // open at once.
  servidor.demorar("/pack.json.minisig", 800ms);
  auto r = bajar_firmado(conexion(), url(servidor.url("/pack.json")));
  ASSERT_TRUE(r.ok()) << r.fallo();
  // Two simultaneous requests prove both transfers were in flight together.
  EXPECT_EQ(servidor.maximo_simultaneas(), 2);
}

// The first failure observed is the one returned, whichever transfer it
// comes from.
TEST_F(BajarFirmado, GanaElPrimerFallo) {
  const std::string archivo = servidor.url("/pack.json");
  const std::string firma = archivo + ".minisig";
  {
    SCOPED_TRACE("the file fails late, the signature early");
    // The signature path has nothing published, so its 404 arrives at once while the file's 503 is
    // held back 500 ms.
    servidor.estado("/pack.json", 503);
    servidor.demorar("/pack.json", 500ms);
    auto r = bajar_firmado(conexion(), url(archivo));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), no_encontrado(firma));
  }
  {
    SCOPED_TRACE("the signature fails late, the file early");
    // The file path is reset so it answers 404 at once, while the signature's 503 is delayed.
    servidor.restablecer("/pack.json");
    servidor.estado("/pack.json.minisig", 503);
    servidor.demorar("/pack.json.minisig", 500ms);
    auto r = bajar_firmado(conexion(), url(archivo));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), no_encontrado(archivo));
  }
}

// A failure drops the other transfer at once: a file that never finishes
// does not hold back the signature's 404 until the file's own time limit.
TEST_F(BajarFirmado, ElFalloAbandonaLaOtraDescarga) {
  constexpr auto limite = 10s;
  // /lento.json is made to stall, while its signature path has nothing published and so answers
  // 404 promptly.
  servidor.estancar("/lento.json", "{", 1000);
  // steady_clock is used because it cannot jump with wall-clock changes during the measurement.
  const auto inicio = std::chrono::steady_clock::now();
  auto r = bajar_firmado(conexion(limite), url(servidor.url("/lento.json")));
  const auto tardanza = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), no_encontrado(servidor.url("/lento.json.minisig")));
  // Far below the limit, which a transfer left running would have reached.
  EXPECT_LT(tardanza, limite / 2);
}

// -------------------------------------------------------- lista_servidores

TEST(ListaServidores, AjusteDelUsuarioYServidoresIncorporados) {
  // The built-in servers in the exact form lista_servidores returns, port and trailing slash
  // included.
  const std::string principal = "https://" + std::string(host_principal()) + ":8443/vurmosync/";
  const std::string respaldo = "https://" + std::string(host_respaldo()) + "/";
  // The main server again, upper-cased, wrapped in spaces and a tab, and with extra slashes, so it
  // must be recognised as the same server.
  std::string principal_gritado = "  HTTPS://";
  for (char c : host_principal())
    principal_gritado += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  principal_gritado += ":8443/VURMOSYNC///\t";

  struct Caso {
    std::string ajuste;
    std::vector<std::string> lista;
  };
  // Blank settings, Unicode spaces included, give only the built-ins; a setting naming a built-in
  // is not repeated; any other text is trimmed and put first, keeping its case and slashes; the
  // main host without port 8443 counts as a different server.
  const Caso casos[] = {
      {"", {principal, respaldo}},
      {" \t\n", {principal, respaldo}},
      {"\u3000\u00a0", {principal, respaldo}},
      {principal_gritado, {principal, respaldo}},
      {"https://" + std::string(host_respaldo()), {principal, respaldo}},
      {"  https://mio.example/ruta  ", {"https://mio.example/ruta", principal, respaldo}},
      {"HTTPS://Mio.Example/Ruta//", {"HTTPS://Mio.Example/Ruta//", principal, respaldo}},
      {"https://" + std::string(host_principal()) + "/vurmosync/",
       {"https://" + std::string(host_principal()) + "/vurmosync/", principal, respaldo}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ajuste);
    EXPECT_EQ(lista_servidores(c.ajuste), c.lista);
  }
}

// ------------------------------------------------------- obtener_catalogo

constexpr std::string_view kCatalogo = R"({
  "formato": 1,
  "nombre": "Vurmo",
  "perfiles": [{"id": "base", "nombre": "Base", "pack": "packs/base/pack.toml",
                "minecraft": "1.20.1", "loader": {"tipo": "fabric", "version": "0.15.0"}}]
})";

// Mirrors kCatalogo field by field, so equality with the parsed catalogue checks every field read.
Catalogo catalogo_esperado() {
  Catalogo c;
  c.formato = 1;
  c.nombre = "Vurmo";
  PerfilCatalogo p;
  p.id = "base";
  p.nombre = "Base";
  p.pack = "packs/base/pack.toml";
  p.minecraft = "1.20.1";
  p.loader = {"fabric", "0.15.0"};
  c.perfiles.push_back(p);
  return c;
}

class ObtenerCatalogo : public ::testing::Test {
 protected:
  PruebaCatalogo prueba() {
    // Trusts the HTTPS test server's CA and sends per-server failure lines to `errores` rather
    // than standard error.
    PruebaCatalogo p;
    p.llave = firmante.llave_publica();
    p.http.raices_extra_pem = seguro.ca_pem();
    p.errores = &errores;
    return p;
  }

  // The line a failed server leaves on standard error.
  static std::string linea(const std::string& servidor, const Fallo& f) {
    return "servidor " + servidor + " no disponible: " + f.texto();
  }

  Firmante firmante;
  // Signs catalogues the client must reject, since only firmante's key is configured.
  Firmante impostor;
  ServidorPrueba normal;
  ServidorPruebaHttps seguro;
  std::ostringstream errores;
};

// One server down, one serving a bad signature, one good: tried in that
// order, the good one answers, the two others leave one line each.
TEST_F(ObtenerCatalogo, PasaAlSiguienteServidor) {
  // A loopback port with nothing listening, so every connection attempt fails.
  const std::string caido = "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado());
  const std::string mal_firmado = normal.url("/");
  publicar(normal, "/catalogo.json", std::string(kCatalogo), impostor);
  // No final slash: the catalogue still lands inside the path.
  const std::string bueno = seguro.url("/vurmosync");
  publicar(seguro, "/vurmosync/catalogo.json", std::string(kCatalogo), firmante);
  publicar(seguro, "/vurmosync/packs/base/pack.toml", "pack", firmante);

  // Servers are tried in list order, so the good one is reached only after both failures.
  auto r = obtener_catalogo({caido, mal_firmado, bueno}, prueba());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->catalogo, catalogo_esperado());
  // The returned URL gains the trailing slash the server text lacked.
  EXPECT_EQ(r->conexion.url.href(), bueno + "/");
  EXPECT_EQ(r->conexion.llave, firmante.llave_publica());

  const auto escritas = lineas(errores.str());
  // The good server adds no line, so exactly two are expected.
  ASSERT_EQ(escritas.size(), 2u) << errores.str();
  // Both transfers fail on a closed port; either may be observed first.
  EXPECT_THAT(escritas[0],
              AnyOf(Eq(linea(caido, red("error sending request", caido + "/catalogo.json"))),
                    Eq(linea(caido, red("error sending request", caido + "/catalogo.json.minisig")))));
  EXPECT_EQ(escritas[1],
            linea(mal_firmado,
                  Fallo::firma("The signature was created with a different key than the one provided")));
  EXPECT_EQ(errores.str().back(), '\n');
  // One request per failed catalogue shows a failing server is not retried.
  EXPECT_EQ(normal.peticiones("/catalogo.json"), 1);
  EXPECT_EQ(seguro.peticiones("/vurmosync/catalogo.json"), 1);

  // The connection keeps the client that reached the server, for the pack.
  auto pack = bajar_firmado(r->conexion, *r->conexion.url.unir(r->catalogo.perfiles[0].pack));
  ASSERT_TRUE(pack.ok()) << pack.fallo();
  EXPECT_EQ(*pack, "pack");
}

// When every server fails, the last failure is returned and each server has
// written its line to the standard error stream.
TEST_F(ObtenerCatalogo, TodosFallan) {
  const std::string caido = "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()) + "/";
  const std::string mal_firmado = normal.url("/");
  publicar(normal, "/catalogo.json", std::string(kCatalogo), impostor);
  // Only the signature is there, so the catalogue's 404 is the one failure.
  const std::string sin_catalogo = seguro.url("/nada/");
  seguro.poner("/nada/catalogo.json.minisig", firmante.firmar(std::string(kCatalogo)));

  PruebaCatalogo p = prueba();
  // With no stream given, failure lines go to standard error, which gtest captures here.
  p.errores = nullptr;
  ::testing::internal::CaptureStderr();
  auto r = obtener_catalogo({caido, mal_firmado, sin_catalogo}, p);
  const std::string salida = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(r.ok());
  // The result is the last server's failure; sin_catalogo already ends in "/", so its URL is
  // ".../nada/catalogo.json".
  EXPECT_EQ(r.fallo(), no_encontrado(sin_catalogo + "catalogo.json"));
  const auto escritas = lineas(salida);
  ASSERT_EQ(escritas.size(), 3u) << salida;
  // Only the prefix is checked, since the connection error text after it is not fixed.
  EXPECT_TRUE(escritas[0].starts_with("servidor " + caido + " no disponible: No se pudo conectar"))
      << escritas[0];
  EXPECT_EQ(escritas[1],
            linea(mal_firmado,
                  Fallo::firma("The signature was created with a different key than the one provided")));
  EXPECT_EQ(escritas[2], linea(sin_catalogo, r.fallo()));
}

TEST_F(ObtenerCatalogo, ListaVacia) {
  // An empty list fails before trying anything and writes no line.
  auto r = obtener_catalogo({}, prueba());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::mensaje("no hay servidores configurados"));
  EXPECT_EQ(errores.str(), "");
}

// Server texts refused before any request: each leaves its line and the next
// server is tried.
TEST_F(ObtenerCatalogo, DireccionesRechazadasSinPeticion) {
  // The catalogue is validly published, so any request that got through would succeed; zero
  // requests proves rejection happens first.
  publicar(normal, "/catalogo.json", std::string(kCatalogo), firmante);
  const std::string puerto = std::to_string(normal.puerto());
  struct Caso {
    std::string servidor;
    Fallo fallo;
  };
  const Caso casos[] = {
      // Parsed as the scheme "localhost" with no host at all.
      {"localhost:" + puerto, Fallo::formato("el servidor tiene que usar https://")},
      {"127.0.0.1:" + puerto, Fallo::formato("URL del servidor: relative URL without a base")},
      // Would reach the test server through the host mapping, were it asked.
      {normal.url_con_host("remoto.example", "/"), Fallo::formato("el servidor tiene que usar https://")},
      {"http://[::1]:" + puerto + "/", Fallo::formato("el servidor tiene que usar https://")},
      {"ftp://127.0.0.2:" + puerto, Fallo::formato("el servidor tiene que usar https://")},
      {"https://:" + puerto, Fallo::formato("URL del servidor: empty host")},
      {"https://127.0.0.1:99999/", Fallo::formato("URL del servidor: invalid port number")},
  };
  PruebaCatalogo p = prueba();
  // Maps remoto.example to loopback, so a request to it would reach `normal` if it were ever made.
  p.http.hosts_locales = {"remoto.example"};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.servidor);
    // Clears the lines of the previous case.
    errores.str("");
    normal.reiniciar_contadores();
    auto r = obtener_catalogo({c.servidor}, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), c.fallo);
    // Each refused server leaves exactly one line, followed by a newline.
    EXPECT_EQ(errores.str(), linea(c.servidor, c.fallo) + "\n");
    EXPECT_EQ(normal.peticiones_totales(), 0);
  }
}

// Loopback servers may speak plain http, under either loopback name.
TEST_F(ObtenerCatalogo, LoopbackSinTls) {
  publicar(normal, "/sub/catalogo.json", std::string(kCatalogo), firmante);
  const std::string puerto = std::to_string(normal.puerto());
  // With or without trailing slash and in upper case, all three reach /sub/catalogo.json.
  for (const std::string& servidor :
       {"http://localhost:" + puerto + "/sub", "HTTP://LOCALHOST:" + puerto + "/sub/",
        "http://127.0.0.1:" + puerto + "/sub"}) {
    SCOPED_TRACE(servidor);
    auto r = obtener_catalogo({servidor}, prueba());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->catalogo, catalogo_esperado());
  }
  EXPECT_EQ(errores.str(), "");
}

// A correctly signed catalogue that is not a valid catalogue fails that
// server with the reader's text and position; the next server is tried.
TEST_F(ObtenerCatalogo, CatalogoFirmadoPeroInvalido) {
  // Valid JSON with no "perfiles"; the reader stops at the closing brace, column 33 of its single
  // line.
  const std::string sin_perfiles = R"({"formato": 1, "nombre": "Vurmo"})";
  publicar(normal, "/catalogo.json", sin_perfiles, firmante);
  publicar(seguro, "/catalogo.json", std::string(kCatalogo), firmante);

  auto r = obtener_catalogo({normal.url("/"), seguro.url("/")}, prueba());
  ASSERT_TRUE(r.ok()) << r.fallo();
  // The connection returned is the second server's, the first having failed on content.
  EXPECT_EQ(r->conexion.url.href(), seguro.url("/"));
  EXPECT_EQ(errores.str(),
            linea(normal.url("/"), Fallo::formato("missing field `perfiles` at line 1 column 33")) + "\n");
}

}  // namespace
}  // namespace vurmo
