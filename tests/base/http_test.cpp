/*
 * Exercises the HTTP helpers bajar, bajar_flujo, pedir and como_texto against local test servers.
 * It covers status and redirect handling, refusal of non-HTTP addresses, time limits and stall
 * windows, cancellation, streaming, connection and TLS session reuse, header checks, transfer
 * codings and the size cap on bajar. Network failures are compared by their full text, built by
 * red as a class phrase plus the URL. Fixtures pair a test server with a client built from
 * OpcionesPruebaHttp, and routes registered in one case stay live for the later cases of the same
 * test.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "base/texto_unicode.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comprimido.h"
#include "soporte/servidor_crudo.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;
using prueba::ServidorPrueba;

// Builds the expected network failure from a class phrase and a URL. For example, red("builder
// error", "") yields Fallo::red("builder error for url ()").
Fallo red(std::string_view clase, const std::string& url) {
  return Fallo::red(std::string(clase) + " for url (" + url + ")");
}

// The body, or the failure's text.
std::string texto_de(const Resultado<std::string>& r) { return r.ok() ? *r : r.fallo().texto(); }

// The fixed seed 1234 gives the same bytes on every run, so a failure can be reproduced. Each char
// takes the low byte of one generator output.
std::string bytes_al_azar(std::size_t n) {
  std::mt19937 gen(1234);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Fixture for bajar. The constructor writes datos/archivo.txt into the folder the server serves,
// so the fixture folder case can fetch it as /datos/archivo.txt.
class Bajar : public ::testing::Test {
 protected:
  Bajar() { prueba::escribir_archivo(carpeta / "datos/archivo.txt", "desde la carpeta"); }

  // Declared before servidor, so the folder exists when servidor is built from its path.
  prueba::CarpetaTemporal carpeta;
  ServidorPrueba servidor{carpeta.ruta()};
  ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});
};

// What one address answers: a body, or the exact Red text.
struct Caso {
  const char* nombre;
  std::function<void(ServidorPrueba&)> preparar;
  const char* ruta;
  // Set when success is expected; it holds the exact body.
  std::optional<std::string> cuerpo;
  // Used only when cuerpo is empty. It is built from the server so that the expected text can name
  // the server's URL.
  std::function<Fallo(ServidorPrueba&)> fallo;
};

TEST_F(Bajar, RespuestasDelServidor) {
  // A port with no listener, used as an unreachable redirect target.
  const std::uint16_t cerrado = prueba::puerto_cerrado();
  const std::string lejos = "http://127.0.0.1:" + std::to_string(cerrado) + "/x";
  // Cases run in order against one server, and setup only adds routes, so earlier routes stay
  // live. The redirect chain case relies on this: /hacia-304 points at /igual-con-location, which
  // is registered two rows before it.
  const Caso casos[] = {
      {"200", [](auto& s) { s.poner("/a", "hola"); }, "/a", "hola", {}},
      {"fixture folder", [](auto&) {}, "/datos/archivo.txt", "desde la carpeta", {}},
      {"404", [](auto&) {}, "/no-existe", {},
       [](auto& s) { return red("HTTP status client error (404 Not Found)", s.url("/no-existe")); }},
      {"503 with a body", [](auto& s) { s.estado("/caido", 503, "mantenimiento"); }, "/caido", {},
       [](auto& s) { return red("HTTP status server error (503 Service Unavailable)", s.url("/caido")); }},
      {"status without a standard reason", [](auto& s) { s.estado("/raro", 499); }, "/raro", {},
       [](auto& s) { return red("HTTP status client error (499 <unknown status code>)", s.url("/raro")); }},
      {"301 followed",
       [](auto& s) {
         // An absolute Location built from the server's own URL.
         s.redirigir("/viejo", s.url("/nuevo"), 301);
         s.poner("/nuevo", "destino");
       },
       "/viejo", "destino", {}},
      {"relative redirect followed",
       [](auto& s) {
         // A relative Location "nuevo", resolved against /rel to /nuevo.
         s.redirigir("/rel", "nuevo", 307);
         s.poner("/nuevo", "destino");
       },
       "/rel", "destino", {}},
      {"status error names the final address", [](auto& s) { s.redirigir("/a-falta", "/falta", 302); }, "/a-falta",
       {}, [](auto& s) { return red("HTTP status client error (404 Not Found)", s.url("/falta")); }},
      {"304 is success with an empty body", [](auto& s) { s.estado("/igual", 304); }, "/igual", "", {}},
      {"3xx without Location is success", [](auto& s) { s.estado("/tres", 300, "elige"); }, "/tres", "elige", {}},
      {"308 followed",
       [](auto& s) {
         s.redirigir("/permanente", "/nuevo", 308);
         s.poner("/nuevo", "destino");
       },
       "/permanente", "destino", {}},
      // Only 301, 302, 303, 307 and 308 redirect; any other 3xx is the
      // answer, whatever Location it names.
      {"304 with Location is not followed",
       [](auto& s) {
         // A 304 that carries Location comes back as is, with an empty body, even though /nuevo
         // exists.
         s.redirigir("/igual-con-location", "/nuevo", 304);
         s.poner("/nuevo", "destino");
       },
       "/igual-con-location", "", {}},
      {"a redirect that ends in a 304 with Location stops there",
       [](auto& s) { s.redirigir("/hacia-304", "/igual-con-location", 302); }, "/hacia-304", "", {}},
      {"300 with Location is not followed", [](auto& s) { s.redirigir("/varias", "/nuevo", 300); }, "/varias", "", {}},
      {"305 with Location is not followed", [](auto& s) { s.redirigir("/proxy", "/nuevo", 305); }, "/proxy", "", {}},
      {"306 with Location is not followed", [](auto& s) { s.redirigir("/sin-uso", "/nuevo", 306); }, "/sin-uso", "", {}},
      {"not followed even to a refused scheme", [](auto& s) { s.redirigir("/nada", "file:///etc/passwd", 300); },
       "/nada", "", {}},
      {"truncated body", [](auto& s) { s.truncar("/corto", "solo esto", 1000); }, "/corto", {},
       [](auto& s) { return red("request or response body error", s.url("/corto")); }},
      {"redirect to file:", [](auto& s) { s.redirigir("/a-archivo", "file:///etc/passwd", 302); }, "/a-archivo", {},
       [](auto& s) { return red("error following redirect", s.url("/a-archivo")); }},
      {"redirect to ftp:", [](auto& s) { s.redirigir("/a-ftp", "ftp://127.0.0.1/x", 301); }, "/a-ftp", {},
       [](auto& s) { return red("error following redirect", s.url("/a-ftp")); }},
      {"redirect to a closed port", [&](auto& s) { s.redirigir("/a-cerrado", lejos, 302); }, "/a-cerrado", {},
       [&](auto&) { return red("error sending request", lejos); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Setup runs right before the request. The expected failure is built afterwards from the same
    // server, so its URL matches.
    c.preparar(servidor);
    auto r = bajar(cliente, servidor.url(c.ruta));
    if (c.cuerpo) {
      // Streaming the other outcome into the message shows what actually arrived when the
      // expectation fails.
      ASSERT_TRUE(r.ok()) << r.fallo();
      EXPECT_EQ(*r, *c.cuerpo);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.fallo(), c.fallo(servidor));
    }
  }
}

// Each address is refused while the request is built, before any connection is made. None of them
// is an http(s) URL with a host, so the server's request count stays at zero.
TEST_F(Bajar, DireccionesQueNoSonHttpNoSalenALaRed) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/x", "/relativa", "", "http://"}) {
    SCOPED_TRACE(url);
    auto r = bajar(cliente, url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), red("builder error", url));
  }
  EXPECT_EQ(servidor.peticiones_totales(), 0);
}

TEST_F(Bajar, BucleDeRedireccionesSeCortaTrasDiez) {
  // The route keeps sending the client back to itself, as the count of 11 requests on it shows.
  servidor.bucle_redireccion("/vuelta");
  auto r = bajar(cliente, servidor.url("/vuelta"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("error following redirect", servidor.url("/vuelta")));
  // The first request and ten redirects followed; the eleventh is refused.
  EXPECT_EQ(servidor.peticiones("/vuelta"), 11);
}

// Counterpart of the loop test: exactly ten hops, /p0 through /p10, are followed, so reaching the
// limit is allowed and only exceeding it fails.
TEST_F(Bajar, DiezRedireccionesSeguidasSiSeSiguen) {
  for (int i = 0; i < 10; ++i) servidor.redirigir("/p" + std::to_string(i), "/p" + std::to_string(i + 1), 302);
  servidor.poner("/p10", "llegó");
  auto r = bajar(cliente, servidor.url("/p0"));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "llegó");
}

// A refused connection is reported with the sending class and the original URL, and it keeps the
// red code.
TEST_F(Bajar, ConexionRechazada) {
  const std::string url = "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()) + "/a";
  auto r = bajar(cliente, url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("error sending request", url));
  EXPECT_EQ(r.fallo().codigo(), "red");
}

TEST_F(Bajar, EnviaAgenteYAccept) {
  servidor.poner("/a", "x");
  ASSERT_TRUE(bajar(cliente, servidor.url("/a")).ok());
  const auto cabeceras = servidor.cabeceras_recibidas("/a");
  EXPECT_EQ(cabeceras.at("user-agent"), "VurmoSync/0.3.4 (serversvurmo)");
  EXPECT_EQ(cabeceras.at("accept"), "*/*");
}

// The program's 30 s total limit, on a server that accepts and never
// answers. This is the suite's one slow test.
TEST(BajarLento, ServidorMudoAgotaElLimiteDeTreintaSegundos) {
  prueba::ServidorMudo mudo;
  const auto inicio = std::chrono::steady_clock::now();
  auto r = bajar(cliente_http(OpcionesPruebaHttp{}), mudo.url("/a"));
  const auto transcurrido = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("error sending request", mudo.url("/a")));
  // The 29 s bound leaves a margin under the 30 s limit for timer granularity.
  EXPECT_GE(transcurrido, 29s);
}

// The same fixture, plus a second client with a 300 ms stall window so that stalls are caught
// quickly.
class Estancado : public Bajar {
 protected:
  ClienteHttp impaciente = cliente_http(OpcionesPruebaHttp{.ventana_estancamiento = 300ms});
};

TEST_F(Estancado, SinBytesDuranteLaVentanaFalla) {
  servidor.estancar("/cuerpo", "primeros bytes", 1000);
  servidor.callar("/mudo");
  servidor.demorar("/lento", 5s);

  // Headers and part of the body arrive, then nothing comes for longer than the window, which
  // yields a body error.
  auto r = bajar(impaciente, servidor.url("/cuerpo"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("request or response body error", servidor.url("/cuerpo")));

  // Before the headers arrive, the same stall is a sending error.
  for (const char* ruta : {"/mudo", "/lento"}) {
    SCOPED_TRACE(ruta);
    auto r2 = bajar(impaciente, servidor.url(ruta));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.fallo(), red("error sending request", servidor.url(ruta)));
  }
}

// The stall window also applies to a streamed transfer. The receiver gets exactly the 4096 bytes
// sent before the stall, then the transfer fails.
TEST_F(Estancado, TambienSinLimiteTotal) {
  servidor.estancar("/grande", bytes_al_azar(4096), 1 << 20);
  std::size_t recibidos = 0;
  auto r = bajar_flujo(impaciente, servidor.url("/grande"), [&](std::string_view t) -> Resultado<void> {
    recibidos += t.size();
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("request or response body error", servidor.url("/grande")));
  EXPECT_EQ(recibidos, 4096u);
}

// A 100 ms delay fits inside the 300 ms window, so the request completes normally.
TEST_F(Estancado, UnaDemoraMenorQueLaVentanaNoEsEstancamiento) {
  servidor.poner("/a", "llega");
  servidor.demorar("/a", 100ms);
  auto r = bajar(impaciente, servidor.url("/a"));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "llega");
}

TEST_F(Bajar, LaCancelacionCortaUnaTransferenciaEstancada) {
  servidor.estancar("/cuerpo", "algo", 1000);
  servidor.callar("/mudo");
  for (const char* ruta : {"/cuerpo", "/mudo"}) {
    SCOPED_TRACE(ruta);
    // The flag is captured by copy into the thread, yet setting it still stops the transfer, so
    // copies share one state.
    Cancelacion cancelar;
    std::thread otro([cancelar] {
      std::this_thread::sleep_for(200ms);
      cancelar.cancelar();
    });
    const auto inicio = std::chrono::steady_clock::now();
    auto r = bajar(cliente, servidor.url(ruta), &cancelar);
    const auto transcurrido = std::chrono::steady_clock::now() - inicio;
    // Joined before the assertions, so an early ASSERT return never destroys a joinable
    // std::thread, which would terminate the program.
    otro.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Red);
    // Far below the 30 s limit and the 60 s stall window: the flag did it.
    EXPECT_LT(transcurrido, 20s);
  }
}

// A flag that is already set stops bajar before any request, so the server counts zero on /a.
TEST_F(Bajar, CanceladaAntesDeEmpezarNoPide) {
  servidor.poner("/a", "x");
  Cancelacion cancelar;
  cancelar.cancelar();
  auto r = bajar(cliente, servidor.url("/a"), &cancelar);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Red);
  EXPECT_EQ(servidor.peticiones("/a"), 0);
}

TEST_F(Bajar, FlujoEntregaTodosLosBytes) {
  // 3 << 20 is 3145728 bytes, which is large enough to arrive in more than one receiver call.
  const std::string grande = bytes_al_azar(3 << 20);
  servidor.poner("/grande.bin", grande);
  std::string juntado;
  int trozos = 0;
  auto r = bajar_flujo(cliente, servidor.url("/grande.bin"), [&](std::string_view t) -> Resultado<void> {
    juntado.append(t);
    ++trozos;
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(juntado.size(), grande.size());
  // Comparing with == inside EXPECT_TRUE avoids printing megabytes of binary when the check fails.
  EXPECT_TRUE(juntado == grande);
  EXPECT_GT(trozos, 1);
}

// The receiver's first failure ends the transfer and is returned unchanged rather than wrapped as
// a network failure. No further chunk is delivered.
TEST_F(Bajar, FlujoDevuelveElFalloDelReceptor) {
  servidor.poner("/grande.bin", bytes_al_azar(1 << 20));
  int trozos = 0;
  auto r = bajar_flujo(cliente, servidor.url("/grande.bin"), [&](std::string_view) -> Resultado<void> {
    ++trozos;
    return Fallo::archivos(ENOSPC);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::archivos(ENOSPC));
  EXPECT_EQ(trozos, 1);
}

// A 404 body is never handed to the receiver; the status itself becomes the failure.
TEST_F(Bajar, FlujoConEstadoDeErrorNoEntregaElCuerpo) {
  servidor.estado("/falta", 404, "pagina de error");
  bool llamado = false;
  auto r = bajar_flujo(cliente, servidor.url("/falta"), [&](std::string_view) -> Resultado<void> {
    llamado = true;
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("HTTP status client error (404 Not Found)", servidor.url("/falta")));
  EXPECT_FALSE(llamado);
}

TEST_F(Bajar, UnClienteDesdeVariosHilosALaVez) {
  constexpr int kHilos = 8;
  for (int i = 0; i < kHilos; ++i) {
    servidor.poner("/h" + std::to_string(i), "cuerpo " + std::to_string(i));
    servidor.demorar("/h" + std::to_string(i), 300ms);
  }
  // One slot per thread, so the threads never write to the same element.
  std::vector<std::optional<Resultado<std::string>>> resultados(kHilos);
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < kHilos; ++i)
      hilos.emplace_back([&, i, copia = cliente] { resultados[i] = bajar(copia, servidor.url("/h" + std::to_string(i))); });
  }
  for (int i = 0; i < kHilos; ++i) {
    ASSERT_TRUE(resultados[i]->ok()) << resultados[i]->fallo();
    EXPECT_EQ(**resultados[i], "cuerpo " + std::to_string(i));
  }
  // Each route is delayed 300 ms, so with eight threads more than one request must have been in
  // flight at once.
  EXPECT_GT(servidor.maximo_simultaneas(), 1);
  // Sequential reuse of the same client after the burst still works.
  EXPECT_EQ(*bajar(cliente, servidor.url("/h0")), "cuerpo 0");
}

// A transfer goes over an idle connection to its host when there is one;
// new connections come only for transfers that run at the same time.
TEST_F(Bajar, ReutilizaLasConexionesPorHost) {
  ServidorPrueba otro;
  servidor.poner("/a", "a");
  otro.poner("/b", "b");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(*bajar(cliente, servidor.url("/a")), "a");
    ASSERT_EQ(*bajar(cliente, otro.url("/b")), "b");
  }
  // Ten alternating rounds still use a single connection per server, because each host keeps its
  // own idle connection.
  EXPECT_EQ(servidor.conexiones(), 1);
  EXPECT_EQ(otro.conexiones(), 1);

  // Two threads at once, each with a host of its own, taking turns at the
  // client's idle handles: each still finds its host's connection.
  servidor.reiniciar_contadores();
  otro.reiniciar_contadores();
  // A fresh client, so the threaded phase starts with no idle connections left over from the loop
  // above.
  const ClienteHttp nuevo = cliente_http(OpcionesPruebaHttp{});
  {
    std::vector<std::jthread> hilos;
    for (ServidorPrueba* s : {&servidor, &otro})
      hilos.emplace_back([&, s, copia = nuevo] {
        const std::string ruta = s == &servidor ? "/a" : "/b";
        for (int i = 0; i < 50; ++i) EXPECT_EQ(texto_de(bajar(copia, s->url(ruta))), ruta.substr(1));
      });
  }
  // Fifty requests from one thread all travel over that server's single connection.
  EXPECT_EQ(servidor.peticiones_totales(), 50);
  EXPECT_EQ(servidor.conexiones(), 1);
  EXPECT_EQ(otro.conexiones(), 1);
}

// como_texto requires valid UTF-8 and keeps a leading byte order mark instead of stripping it. An
// empty string is valid.
TEST_F(Bajar, ComoTextoExigeUtf8YConservaLaMarca) {
  servidor.poner("/malo.txt", "texto \xFF roto");
  servidor.poner("/bom.txt", "\xEF\xBB\xBFhola");
  auto malo = bajar(cliente, servidor.url("/malo.txt"));
  ASSERT_TRUE(malo.ok());
  auto t = como_texto(std::move(*malo));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.fallo(), Fallo::formato("archivo no es UTF-8"));
  EXPECT_EQ(t.fallo().texto(), "Formato inválido: archivo no es UTF-8");

  auto bom = bajar(cliente, servidor.url("/bom.txt"));
  ASSERT_TRUE(bom.ok());
  auto t2 = como_texto(std::move(*bom));
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(*t2, "\xEF\xBB\xBFhola");

  EXPECT_FALSE(como_texto("\xFF").ok());
  EXPECT_EQ(*como_texto(""), "");
}

// ---- Requests of any method -------------------------------------------------

class Pedir : public ::testing::Test {
 protected:
  ServidorPrueba servidor;
  ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});

  // Builds a request with only a method and a URL; body, headers and limit keep their defaults.
  PeticionHttp peticion(std::string metodo, std::string_view ruta) {
    PeticionHttp p;
    p.metodo = std::move(metodo);
    p.url = servidor.url(ruta);
    return p;
  }
};

struct CasoEnvio {
  const char* nombre;
  const char* metodo;
  std::optional<std::string> cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::optional<std::string> tipo_recibido;  // content-type the server sees; none: no such header
};

// Every case targets /eco, which is never registered, so the server answers 404 but still records
// what it received. pedir treats that status as an ordinary answer.
TEST_F(Pedir, MetodoCuerpoYCabecerasLleganComoSeDieron) {
  const CasoEnvio casos[] = {
      {"GET without body", "GET", std::nullopt, {{"X-Vurmo", "1"}}, std::nullopt},
      {"POST with JSON", "POST", R"({"a":1})", {{"Content-Type", "application/json"}}, "application/json"},
      {"DELETE with body", "DELETE", "{}", {{"Content-Type", "application/json"}}, "application/json"},
      {"DELETE without body", "DELETE", std::nullopt, {}, std::nullopt},
      {"body without a type gets none", "PUT", "crudo", {}, std::nullopt},
      {"empty POST body", "POST", "", {}, std::nullopt},
      {"binary body", "PATCH", std::string("a\0b\xff", 4), {}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    servidor.reiniciar_contadores();
    auto p = peticion(c.metodo, "/eco?x=1&y=%C3%A9");
    p.cuerpo = c.cuerpo;
    p.cabeceras = c.cabeceras;
    auto r = pedir(cliente, p);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->estado, 404);
    const auto vista = servidor.ultima_peticion("/eco");
    ASSERT_TRUE(vista.has_value());
    EXPECT_EQ(vista->metodo, c.metodo);
    // The query string, percent escapes included, reaches the server exactly as given.
    EXPECT_EQ(vista->objetivo, "/eco?x=1&y=%C3%A9");
    EXPECT_EQ(vista->cuerpo, c.cuerpo.value_or(""));
    for (const auto& [nombre, valor] : c.cabeceras)
      EXPECT_EQ(vista->cabeceras.at(minusculas_ascii(nombre)), valor);
    if (c.tipo_recibido)
      EXPECT_EQ(vista->cabeceras.at("content-type"), *c.tipo_recibido);
    else
      EXPECT_FALSE(vista->cabeceras.contains("content-type"));
    // With no Expect header, the body is sent without waiting for a 100 Continue.
    EXPECT_FALSE(vista->cabeceras.contains("expect"));
    EXPECT_EQ(vista->cabeceras.at("user-agent"), "VurmoSync/0.3.4 (serversvurmo)");
  }
}

// Unlike bajar, pedir returns any status as a response with its body; only transport problems
// fail. /falta is unregistered and gives a 404 with an empty body.
TEST_F(Pedir, CualquierEstadoEsUnaRespuestaConSuCuerpo) {
  servidor.poner("/ok", R"({"hola":1})", "application/json");
  servidor.estado("/no", 404, R"({"error":"no existe"})");
  servidor.estado("/caido", 503, "mantenimiento");
  servidor.estado("/vacio", 204);
  const std::tuple<const char*, int, const char*> casos[] = {
      {"/ok", 200, R"({"hola":1})"},
      {"/no", 404, R"({"error":"no existe"})"},
      {"/caido", 503, "mantenimiento"},
      {"/vacio", 204, ""},
      {"/falta", 404, ""},
  };
  for (const auto& [ruta, estado, cuerpo] : casos) {
    SCOPED_TRACE(ruta);
    auto r = pedir(cliente, peticion("GET", ruta));
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->estado, estado);
    EXPECT_EQ(r->cuerpo, cuerpo);
  }
  auto r = pedir(cliente, peticion("GET", "/ok"));
  ASSERT_TRUE(r.ok());
  const std::pair<std::string, std::string> tipo{"content-type", "application/json"};
  // Response headers come back as name/value pairs with lower-case names.
  EXPECT_NE(std::find(r->cabeceras.begin(), r->cabeceras.end(), tipo), r->cabeceras.end());
}

// Caller headers replace the client's defaults instead of being sent alongside them.
TEST_F(Pedir, UnaCabeceraPropiaReemplazaLaDelCliente) {
  auto p = peticion("GET", "/a");
  p.cabeceras = {{"Accept", "application/json"}, {"User-Agent", "otro"}};
  ASSERT_TRUE(pedir(cliente, p).ok());
  const auto vista = servidor.ultima_peticion("/a");
  ASSERT_TRUE(vista.has_value());
  EXPECT_EQ(vista->cabeceras.at("accept"), "application/json");
  EXPECT_EQ(vista->cabeceras.at("user-agent"), "otro");
}

// A value or name that could end the header line early never reaches the
// wire, and the failure does not repeat the value (it may be a secret).
TEST_F(Pedir, LoQueNoEsHttpValidoNoSale) {
  const std::string secreto = "secreto";
  // Each set holds one header whose value contains CR, LF, NUL or DEL, or whose name contains a
  // space or a colon, or is empty.
  const std::vector<std::pair<std::string, std::string>> malas[] = {
      {{"Authorization", "Bearer " + secreto + "\r\nX-Inyectada: 1"}},
      {{"Authorization", "Bearer " + secreto + "\nX-Inyectada: 1"}},
      {{"Authorization", "Bearer " + secreto + "\r"}},
      {{"Authorization", std::string("Bearer \0", 8) + secreto}},
      {{"Authorization", "Bearer " + secreto + "\x7f"}},
      {{"X Con Blanco", "1"}},
      {{"X-Dos:Puntos", "1"}},
      {{"", "1"}},
  };
  const std::string url = servidor.url("/a");
  for (const auto& cabeceras : malas) {
    auto p = peticion("GET", "/a");
    p.cabeceras = cabeceras;
    auto r = pedir(cliente, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), red("builder error", url));
    // The failure text must not echo any part of the refused value.
    EXPECT_EQ(r.fallo().texto().find(secreto), std::string::npos);
  }
  // Methods that are empty, contain a space or control characters, or contain a non-ASCII letter
  // are refused the same way.
  for (const char* metodo : {"", "GE T", "GET\r\n", "GÉT"}) {
    SCOPED_TRACE(metodo);
    auto r = pedir(cliente, peticion(metodo, "/a"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), red("builder error", url));
  }
  auto p = peticion("GET", "/a");
  p.url = "file:///etc/passwd";
  auto r = pedir(cliente, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), red("builder error", "file:///etc/passwd"));
  // None of the refused requests reached the server.
  EXPECT_EQ(servidor.peticiones_totales(), 0);

  // Obsolete-text bytes and tabs are valid header values.
  auto bien = peticion("GET", "/a");
  // A tab and bytes above 0x7F are accepted in values.
  bien.cabeceras = {{"X-Texto", "a\tb \xc3\xa9"}};
  ASSERT_TRUE(pedir(cliente, bien).ok());
  EXPECT_EQ(servidor.peticiones_totales(), 1);
}

// p.limite bounds the whole exchange at 300 ms. Silence before the headers gives a sending error,
// while a stalled or short body gives a body error.
TEST_F(Pedir, ElLimiteCubreTodaLaPeticion) {
  servidor.callar("/mudo");
  servidor.estancar("/lento", "{", 100);
  servidor.truncar("/corto", "{\"a\"", 100);
  const std::pair<const char*, const char*> casos[] = {
      {"/mudo", "error sending request"},
      {"/lento", "request or response body error"},
      {"/corto", "request or response body error"},
  };
  for (const auto& [ruta, clase] : casos) {
    SCOPED_TRACE(ruta);
    auto p = peticion("POST", ruta);
    p.cuerpo = "{}";
    p.limite = 300ms;
    auto r = pedir(cliente, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), red(clase, servidor.url(ruta)));
  }
}

// ---- HTTPS -----------------------------------------------------------------

TEST(BajarHttps, ConfiaEnLaAutoridadSoloSiSeLaDa) {
  prueba::ServidorPruebaHttps servidor;
  servidor.poner("/seguro", "cifrado");
  const std::string url = servidor.url("/seguro");

  // raices_extra_pem adds the test authority to the roots the client trusts.
  auto confiado = cliente_http(OpcionesPruebaHttp{.raices_extra_pem = servidor.ca_pem()});
  auto r = bajar(confiado, url);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "cifrado");

  // The built-in roots do not include a test authority.
  auto r2 = bajar(cliente_http(OpcionesPruebaHttp{}), url);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.fallo(), red("error sending request", url));
  // The count is 1 because the untrusted attempt fails in the handshake and never sends its
  // request.
  EXPECT_EQ(servidor.peticiones("/seguro"), 1);
}

TEST(BajarHttps, NombreLlevadoALoopbackYVerificado) {
  prueba::AutoridadPrueba autoridad;
  prueba::ServidorPruebaHttps servidor(autoridad, {"principal.prueba"});
  servidor.poner("/catalogo.json", "{}");
  // hosts_locales points both names at loopback, but the certificate is issued only for
  // principal.prueba.
  auto cliente = cliente_http(OpcionesPruebaHttp{.raices_extra_pem = autoridad.pem(),
                                                 .hosts_locales = {"principal.prueba", "otro.prueba"}});
  auto r = bajar(cliente, servidor.url_con_host("principal.prueba", "/catalogo.json"));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "{}");

  // Mapped too, but the certificate does not name it.
  const std::string otro = servidor.url_con_host("otro.prueba", "/catalogo.json");
  auto r2 = bajar(cliente, otro);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.fallo(), red("error sending request", otro));
}

// A new connection to a host the client has spoken TLS with resumes that
// session instead of a full handshake.
TEST(BajarHttps, UnaConexionNuevaReanudaLaSesionTls) {
  prueba::ServidorPruebaHttps servidor;
  servidor.poner("/a", "a");
  servidor.poner("/lento", "lento");
  servidor.demorar("/lento", 300ms);
  auto cliente = cliente_http(OpcionesPruebaHttp{.raices_extra_pem = servidor.ca_pem()});
  ASSERT_EQ(*bajar(cliente, servidor.url("/a")), "a");
  // Two at once: one takes the open connection, the other needs a new one.
  {
    // The jthread joins at the end of the block, so both downloads finish before the counters are
    // read.
    std::jthread otro([&] { EXPECT_EQ(texto_de(bajar(cliente, servidor.url("/lento"))), "lento"); });
    EXPECT_EQ(texto_de(bajar(cliente, servidor.url("/lento"))), "lento");
  }
  EXPECT_EQ(servidor.conexiones(), 2);
  EXPECT_EQ(servidor.sesiones_reanudadas(), 1);
}

// A redirect from HTTPS to plain HTTP is followed.
TEST(BajarHttps, RedireccionDeHttpsAHttpSeSigue) {
  prueba::ServidorPruebaHttps seguro;
  ServidorPrueba plano;
  plano.poner("/b", "plano");
  seguro.redirigir("/a", plano.url("/b"));
  auto r = bajar(cliente_http(OpcionesPruebaHttp{.raices_extra_pem = seguro.ca_pem()}), seguro.url("/a"));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "plano");
}

// ---------------------------------------------------------------- codings and sizes

TEST(CodificacionTransferencia, SoloChunkedSeAdmite) {
  // Accepted: chunked in any case, repeated, or surrounded by commas, spaces and CR/LF, and also
  // an empty value.
  for (const char* v : {"chunked", "Chunked", " CHUNKED \r\n", "chunked, chunked", ", chunked,", "", " \r\n"})
    EXPECT_TRUE(codificacion_transferencia_admitida(v)) << v;
  // Refused: any other coding, chunked combined with another coding, a parameter, or two words
  // without a comma.
  for (const char* v : {"gzip", "GZip", "x-gzip", "deflate", "br", "zstd", "compress", "x-compress", "identity",
                        "gzip, chunked", "chunked, gzip", "chunked;q=1", "chunked gzip", "trailers"})
    EXPECT_FALSE(codificacion_transferencia_admitida(v)) << v;
}

// Each way the client reads a body, giving the body (or the failure) and
// how many bytes reached the caller's receiver.
struct Lectura {
  const char* nombre;
  std::function<Resultado<std::string>(const ClienteHttp&, const std::string& url, std::size_t& entregados)> leer;
};

// Three readers: bajar returns the body, bajar_flujo gathers chunks while counting them, and pedir
// takes the body from the response. entregados shows whether any body byte escaped before a
// refusal.
const Lectura kLecturas[] = {
    {"bajar",
     [](const ClienteHttp& c, const std::string& url, std::size_t& entregados) {
       auto r = bajar(c, url);
       entregados = r.ok() ? r->size() : 0;
       return r;
     }},
    {"bajar_flujo",
     [](const ClienteHttp& c, const std::string& url, std::size_t& entregados) -> Resultado<std::string> {
       std::string cuerpo;
       VURMO_EXIGIR(bajar_flujo(c, url, [&](std::string_view trozo) -> Resultado<void> {
         entregados += trozo.size();
         cuerpo.append(trozo);
         return {};
       }));
       return cuerpo;
     }},
    {"pedir",
     [](const ClienteHttp& c, const std::string& url, std::size_t& entregados) -> Resultado<std::string> {
       VURMO_PROBAR(RespuestaHttp r, pedir(c, PeticionHttp{.url = url}));
       entregados = r.cuerpo.size();
       return std::move(r.cuerpo);
     }},
};

// An answer in a transfer coding nobody asked for is refused before a byte
// of its body reaches anyone, however the coding is written; chunked alone
// is read, and a Content-Encoding is passed on as it came.
TEST(CodificacionTransferencia, UnaCodificacionNoPedidaSeRechazaAntesDelCuerpo) {
  using prueba::Compresion;
  using prueba::comprimir_relleno;
  using prueba::en_trozos;
  using prueba::respuesta_cruda;
  const std::string texto = "el documento";
  const auto comprimido = [&](Compresion c) { return comprimir_relleno(c, texto, ' ', 4096); };
  const std::string gzip = comprimido(Compresion::gzip);
  struct CasoCodificacion {
    const char* ruta;
    std::string respuesta;
    std::optional<std::string> cuerpo;  // read as it is; none: refused
  };
  // Refusal covers other codings, upper-case names, gzip before chunked, a second header line, a
  // folded continuation and a 302 with Location. Chunked alone is decoded, and a Content-Encoding
  // passes through, so /contenido yields the compressed bytes unchanged.
  const CasoCodificacion casos[] = {
      {"/gzip", respuesta_cruda("Transfer-Encoding: gzip\r\n", gzip), {}},
      {"/deflate", respuesta_cruda("Transfer-Encoding: deflate\r\n", comprimido(Compresion::deflate)), {}},
      {"/br", respuesta_cruda("Transfer-Encoding: br\r\n", comprimido(Compresion::br)), {}},
      {"/zstd", respuesta_cruda("Transfer-Encoding: zstd\r\n", comprimido(Compresion::zstd)), {}},
      {"/x-gzip", respuesta_cruda("Transfer-Encoding: x-gzip\r\n", gzip), {}},
      {"/mayusculas", respuesta_cruda("TRANSFER-ENCODING: GZIP\r\n", gzip), {}},
      {"/compress", respuesta_cruda("Transfer-Encoding: compress\r\n", gzip), {}},
      {"/con-chunked", respuesta_cruda("Transfer-Encoding: gzip, chunked\r\n", en_trozos(gzip)), {}},
      {"/dos-lineas",
       respuesta_cruda("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", en_trozos(gzip)), {}},
      {"/plegada", respuesta_cruda("Transfer-Encoding: chunked\r\n gzip\r\n", en_trozos(gzip)), {}},
      {"/redireccion",
       respuesta_cruda("Location: /chunked\r\nTransfer-Encoding: gzip\r\n", gzip, "302 Found"), {}},
      {"/chunked", respuesta_cruda("Transfer-Encoding: chunked\r\n", en_trozos(texto, 5)), texto},
      {"/contenido", respuesta_cruda("Content-Encoding: gzip\r\n", gzip), gzip},
  };
  prueba::ServidorCrudo servidor;
  for (const auto& c : casos) servidor.poner(c.ruta, c.respuesta);
  const ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});
  // Every reader is tried on every case.
  for (const auto& lectura : kLecturas) {
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(lectura.nombre) + " " + c.ruta);
      std::size_t entregados = 0;
      auto r = lectura.leer(cliente, servidor.url(c.ruta), entregados);
      if (c.cuerpo) {
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_TRUE(*r == *c.cuerpo);
      } else {
        ASSERT_FALSE(r.ok()) << r->size() << " bytes";
        EXPECT_EQ(r.fallo(), red("error decoding response body", servidor.url(c.ruta)));
        // No body byte reached a receiver before the refusal.
        EXPECT_EQ(entregados, 0u);
      }
    }
  }
}

// `bajar` reads no document past kTopeBajar, announced or not; a stream (a
// pack file) and `pedir` keep no such limit.
TEST(TopeDeBajar, UnDocumentoMasLargoFallaEnElTope) {
  using prueba::respuesta_cruda;
  // justo is exactly kTopeBajar bytes long, and largo is one byte longer.
  const std::string justo(kTopeBajar, 'a');
  const std::string largo = justo + "b";
  const std::string n = std::to_string(largo.size());
  prueba::ServidorCrudo servidor;
  servidor.poner("/justo", respuesta_cruda("Content-Length: " + std::to_string(justo.size()) + "\r\n", justo));
  servidor.poner("/justo-sin-longitud", respuesta_cruda("", justo));
  servidor.poner("/largo", respuesta_cruda("Content-Length: " + n + "\r\n", largo));
  servidor.poner("/largo-en-trozos", respuesta_cruda("Transfer-Encoding: chunked\r\n", prueba::en_trozos(largo)));
  servidor.poner("/largo-sin-longitud", respuesta_cruda("", largo));
  const ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});

  // A body of exactly the cap succeeds whether or not its length is announced.
  for (const char* ruta : {"/justo", "/justo-sin-longitud"}) {
    SCOPED_TRACE(ruta);
    auto r = bajar(cliente, servidor.url(ruta));
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->size(), kTopeBajar);
  }
  // One byte over the cap fails as a body error, whether the length is announced, chunked or not
  // given at all.
  for (const char* ruta : {"/largo", "/largo-en-trozos", "/largo-sin-longitud"}) {
    SCOPED_TRACE(ruta);
    auto r = bajar(cliente, servidor.url(ruta));
    ASSERT_FALSE(r.ok()) << r->size() << " bytes";
    EXPECT_EQ(r.fallo(), red("request or response body error", servidor.url(ruta)));
  }
  // kLecturas[1] and kLecturas[2] are bajar_flujo and pedir, which read the whole chunked
  // document.
  for (const auto& lectura : {kLecturas[1], kLecturas[2]}) {
    SCOPED_TRACE(lectura.nombre);
    std::size_t entregados = 0;
    auto r = lectura.leer(cliente, servidor.url("/largo-en-trozos"), entregados);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_TRUE(*r == largo);
  }
}

// What a receiver throws never crosses the transfer library: running out of
// memory fails the transfer, anything else is thrown again once it is over,
// and the client goes on working.
TEST_F(Bajar, LoQueLanzaElReceptorNoCruzaLaBiblioteca) {
  servidor.poner("/grande.bin", bytes_al_azar(1 << 20));
  const std::string url = servidor.url("/grande.bin");
  // Starts a stream whose receiver throws the given exception on its first chunk.
  const auto lanzando = [&](auto excepcion) {
    return bajar_flujo(cliente, url, [&](std::string_view) -> Resultado<void> { throw excepcion; });
  };
  // length_error is handled like bad_alloc here: both end the transfer as a body error instead of
  // propagating.
  for (const auto& r : {lanzando(std::bad_alloc()), lanzando(std::length_error("basic_string::_M_create"))}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), red("request or response body error", url));
  }
  // Any other exception is thrown again to the caller once the transfer is over.
  EXPECT_THROW(lanzando(std::runtime_error("del receptor")), std::runtime_error);
  // Afterwards the same client still downloads the full 1 MiB.
  auto r = bajar(cliente, url);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->size(), 1u << 20);
}

}  // namespace
}  // namespace vurmo
