/*
 * Tests for the account relay. `cuenta_api` takes a method, a path under "/api" and an optional
 * JSON body. It applies its path and method rules before anything is sent, then calls the loopback
 * test server with the stored session token as a bearer header and returns the status and the
 * parsed JSON. The `Cuenta` fixture builds one `PruebaCuenta` whose base, time limit and
 * environment point at that server and at a temporary session folder, so each test sees one server
 * and one session file. Tests check logins storing the token, session ends deleting it, refused
 * paths never reaching the server, body encoding, network failures, redirects, the public ranking
 * and a TLS call.
 */
#include "comunidad/cuenta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/despliegue.h"
#include "comunidad/sesion.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/entorno_prueba.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using prueba::CarpetaTemporal;
using prueba::ServidorPrueba;

// The account API stands on a loopback server; the session file lives in a
// temporary configuration folder.
class Cuenta : public ::testing::Test {
 protected:
  Cuenta() {
    prueba_.base = servidor.url("");
    prueba_.base.pop_back();  // no trailing slash, as the real base
    // Five seconds covers every loopback exchange here; tests that need a timeout lower it to
    // 300ms on `prueba_` before calling.
    prueba_.limite = 5s;
    // The session file is resolved through this environment, which is why `archivo()` can name its
    // exact place inside `carpeta`.
    prueba_.entorno = prueba::entorno_con_xdg(carpeta.ruta());
  }

  Resultado<RespuestaCuenta> api(std::string_view metodo, std::string_view ruta,
                                 std::optional<json> cuerpo = std::nullopt) {
    // Every call goes through `prueba_`, so a test that changes its limit or base changes all
    // later calls in that test.
    return cuenta_api(metodo, ruta, cuerpo, &prueba_);
  }
  void guardar(std::string token) { ASSERT_TRUE(guardar_sesion(token, prueba_.entorno).ok()); }
  std::optional<std::string> token() { return leer_sesion(prueba_.entorno); }
  // Tests write raw bytes here to plant session contents that `guardar` would never produce, such
  // as blank or non-UTF-8 text.
  fs::path archivo() const { return carpeta / "VurmoSync/sesion-mercado"; }
  // The last request the server saw for `ruta`.
  prueba::PeticionRecibida vista(std::string_view ruta) {
    auto v = servidor.ultima_peticion(ruta);
    EXPECT_TRUE(v.has_value()) << ruta;
    // A missing request fails the check above but still returns an empty record, so callers can
    // read fields without throwing.
    return v.value_or(prueba::PeticionRecibida{});
  }

  // Each call is refused with "Ruta no permitida." before anything is sent,
  // and the stored token stays.
  void ninguna_llega(const std::vector<std::pair<std::string, std::string>>& casos) {
    // Both session endpoints answer successfully, so a refused call that leaked would come back ok
    // and be reported as relayed, not hidden behind a 404.
    servidor.poner("/api/sesion", R"({"token":"secreto-xyz"})");
    servidor.estado("/api/sesiones/cerrar-todas", 200);
    for (const auto& [metodo, ruta] : casos) {
      SCOPED_TRACE(metodo + " " + ruta);
      // Restored each round so the token check below compares against a fresh "tok" for every
      // case.
      guardar("tok");
      // A login-shaped body makes a leaked login look like a real one to the server.
      auto r = api(metodo, ruta, json{{"nombre", "Ana"}, {"codigo", "1"}});
      EXPECT_EQ(token(), "tok");
      if (r.ok()) {
        ADD_FAILURE() << "relayed: " << respuesta_cuenta_json(*r).dump();
        continue;
      }
      EXPECT_EQ(r.fallo(), Fallo::mensaje("Ruta no permitida."));
    }
    // The total across every case must be zero, proving that no refused call reached the server,
    // whatever its method.
    EXPECT_EQ(servidor.peticiones_totales(), 0);
  }

  CarpetaTemporal carpeta;
  ServidorPrueba servidor;
  PruebaCuenta prueba_;
};

TEST(BaseCuenta, EsElServidorPrincipalEnElPuerto8443) {
  // The base ends with the port and no slash, so "/api" plus a path can be appended directly.
  EXPECT_EQ(base_cuenta(), "https://" + std::string(host_principal()) + ":8443");
  EXPECT_NE(base_cuenta().back(), '/');
}

TEST(RespuestaCuenta, JsonConEstadoYDatosEnOrden) {
  // "estado" is written before "datos" even though it sorts after it, while the keys inside
  // "datos" come out sorted: "error" before "z".
  EXPECT_EQ(respuesta_cuenta_json({401, json::parse(R"({"z":1,"error":"Inicia sesión."})")}).dump(),
            R"({"estado":401,"datos":{"error":"Inicia sesión.","z":1}})");
  // A body that was not JSON is carried as null, not dropped.
  EXPECT_EQ(respuesta_cuenta_json({502, nullptr}).dump(), R"({"estado":502,"datos":null})");
}

struct CasoRuta {
  std::string ruta;
  bool permitida;
};

// The table shared with the account page's test: one "si PATH" or "no PATH"
// a line, "#" for comments.
std::vector<CasoRuta> rutas_compartidas() {
  std::vector<CasoRuta> casos;
  std::istringstream texto(prueba::leer_archivo(fs::path(VURMO_FUENTES) / "tests/comunidad/rutas_cuenta.txt"));
  for (std::string linea; std::getline(texto, linea);) {
    if (linea.empty() || linea.starts_with('#')) continue;
    // Only the first space splits the mark from the path: "no /con blanco" gives mark "no" and
    // path "/con blanco".
    const auto blanco = linea.find(' ');
    const std::string marca = linea.substr(0, blanco);
    EXPECT_TRUE(blanco != std::string::npos && (marca == "si" || marca == "no")) << linea;
    // The path is kept only when a space was found; a line with an unknown mark is reported by the
    // check above.
    if (blanco != std::string::npos) casos.push_back({linea.substr(blanco + 1), marca == "si"});
  }
  // Guards against a missing or unread table file, which would otherwise leave the loop below with
  // nothing to check.
  EXPECT_GT(casos.size(), 50u);
  return casos;
}

TEST_F(Cuenta, ReglaDeRutas) {
  // The length limit is 200 characters in all: a slash plus 199 'a' passes, a slash plus 200 'a'
  // is refused. A dot is accepted inside names and in queries. Two dots in a row, an escaped dot
  // pair in either case, and a dot segment are all refused. The cases also refuse spaces,
  // controls, non-ASCII text and the listed punctuation.
  const CasoRuta casos[] = {
      {"/", true},
      {"/yo", true},
      {"/clan/salir/pedir", true},
      {"/jugadores?q=%C3%A9", true},
      {"/jugadores?q=abc&pagina=2", true},
      {"/a-b_c.json", true},
      {"/jugadores?q=%2e", true},  // an escaped dot in the query is only text
      {"/jugadores?q=a.b", true},   // the query keeps its dots
      {"/jugadores?q=.", true},
      {"/jugadores?q=/./", true},
      {"/.a", true},
      {"/a./b", true},
      {"/a/.b", true},
      {"/" + std::string(199, 'a'), true},
      {"/" + std::string(200, 'a'), false},
      {"", false},
      {"yo", false},
      {"//yo", false},
      {"//otro.example/x", false},
      {"?a=1", false},
      {"/a..b", false},
      {"/x/../y", false},
      {"/jugadores?q=a..b", false},
      {"/%2e%2e/elytras/ranking.json", false},
      {"/%2E%2e/x", false},
      {"/.%2e/x", false},
      // A dot segment is gone by the time the server reads the path.
      {"/./sesion", false},
      {"/sesiones/./cerrar-todas", false},
      {"/sesion/.", false},
      {"/.", false},
      {"/.?q=1", false},
      {"/a/./.?q=.", false},
      {"/con blanco", false},
      {"/a#b", false},
      {"/a+b", false},
      {"/a~b", false},
      {"/a!b", false},
      {"/a*b", false},
      {"/a'b", false},
      {"/a(b", false},
      {"/a)b", false},
      {"/a:b", false},
      {"/@otro", false},
      {"/a\\b", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {"/caf\u00e9", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(ruta_cuenta_permitida(c.ruta), c.permitida);
    if (c.permitida) continue;
    auto r = api("GET", c.ruta);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::mensaje("Ruta no permitida."));
    // Rule refusals carry the code "otro", which sets them apart from "red" network failures.
    EXPECT_EQ(r.fallo().codigo(), "otro");
  }
  EXPECT_EQ(servidor.peticiones_totales(), 0);

  // The shared table: the refused never go out, the others reach the server
  // as they are, the page's own paths and queries among them.
  for (const auto& c : rutas_compartidas()) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(ruta_cuenta_permitida(c.ruta), c.permitida);
    // Counters are reset per case so the expected count of 0 or 1 belongs to this path alone.
    servidor.reiniciar_contadores();
    auto r = api("GET", c.ruta);
    if (!c.permitida) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo(), Fallo::mensaje("Ruta no permitida."));
      EXPECT_EQ(servidor.peticiones_totales(), 0);
      continue;
    }
    // Any status the server returns, a 404 for an unknown path included, is an ok result; only
    // refusals and network errors fail.
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(servidor.peticiones_totales(), 1);
  }
  servidor.reiniciar_contadores();

  // Accepted paths are appended to "/api" as they are.
  servidor.poner("/api/", "{}");
  ASSERT_TRUE(api("GET", "/").ok());
  // "/" becomes "/api/"; the server keys requests by path, while `objetivo` shows the full target
  // with its query.
  EXPECT_EQ(vista("/api/").objetivo, "/api/");
  ASSERT_TRUE(api("GET", "/jugadores?q=%C3%A9").ok());
  // The escaped query goes out byte for byte, not decoded or re-escaped.
  EXPECT_EQ(vista("/api/jugadores").objetivo, "/api/jugadores?q=%C3%A9");
}

TEST_F(Cuenta, ReglaDeMetodos) {
  // Methods are matched exactly: lowercase, padded, mixed-case and empty forms are refused. GET,
  // POST and DELETE are the methods this file uses successfully.
  for (const char* metodo : {"get", "PUT", "PATCH", "HEAD", "OPTIONS", " GET", "GET ", "Post", ""}) {
    SCOPED_TRACE(metodo);
    auto r = api(metodo, "/yo");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::mensaje("Método no permitido."));
    // The path rule speaks first.
    auto r2 = api(metodo, "yo");
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.fallo(), Fallo::mensaje("Ruta no permitida."));
  }
  EXPECT_EQ(servidor.peticiones_totales(), 0);
}

TEST_F(Cuenta, LlamadaNormalLlevaElTokenYLaMarca) {
  guardar("tok-1");
  servidor.poner("/api/yo", R"({"jugador":{"nombre":"Ana"},"token":"no-es-de-sesion"})", "application/json");
  // A GET ignores its body: the checks below expect no body and no content type.
  auto r = api("GET", "/yo", json{{"ignorado", true}});
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->estado, 200);
  // Outside a login a "token" member reaches the page (a confirmation token, for one).
  EXPECT_EQ(r->datos, json::parse(R"({"jugador":{"nombre":"Ana"},"token":"no-es-de-sesion"})"));
  // Only the login path stores tokens, so a "token" member in another reply leaves the stored
  // session alone.
  EXPECT_EQ(token(), "tok-1");

  const auto v = vista("/api/yo");
  EXPECT_EQ(v.metodo, "GET");
  EXPECT_EQ(v.cabeceras.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(v.cabeceras.at("x-vurmo"), "1");
  EXPECT_EQ(v.cuerpo, "");
  EXPECT_FALSE(v.cabeceras.contains("content-type"));
}

TEST_F(Cuenta, SinTokenNoHayAutorizacion) {
  servidor.poner("/api/yo", "{}");
  const std::pair<const char*, std::optional<std::string>> casos[] = {
      {"no file", std::nullopt},
      {"blank file", " \n"},
      {"not UTF-8", "tok\xff"},
  };
  for (const auto& [nombre, contenido] : casos) {
    SCOPED_TRACE(nombre);
    // "no file" comes first because the fixture starts with no file; later cases overwrite it with
    // their contents.
    if (contenido) prueba::escribir_archivo(archivo(), *contenido);
    ASSERT_TRUE(api("GET", "/yo").ok());
    // Blank and non-UTF-8 contents are treated like no session at all: no authorization header is
    // sent.
    EXPECT_FALSE(vista("/api/yo").cabeceras.contains("authorization"));
  }
}

TEST_F(Cuenta, CuerposDePostYDelete) {
  servidor.estado("/api/clan", 200, R"({"ok":true})");
  servidor.estado("/api/sesion", 200);
  // Keys go out in ascending byte order, nested ones too, without blanks.
  ASSERT_TRUE(
      api("POST", "/clan", json::parse(R"({"nombre":"Lobos","color":"#ff0000","z":{"b":1,"a":[1,2]}})"))
          .ok());
  auto v = vista("/api/clan");
  EXPECT_EQ(v.metodo, "POST");
  // The keys were sent as nombre, color, z and {b, a}, and go out sorted at every depth, with no
  // spaces.
  EXPECT_EQ(v.cuerpo, R"({"color":"#ff0000","nombre":"Lobos","z":{"a":[1,2],"b":1}})");
  EXPECT_EQ(v.cabeceras.at("content-type"), "application/json");

  ASSERT_TRUE(api("DELETE", "/clan").ok());
  v = vista("/api/clan");
  EXPECT_EQ(v.metodo, "DELETE");
  // A DELETE without a body still sends "{}" with a JSON content type.
  EXPECT_EQ(v.cuerpo, "{}");
  EXPECT_EQ(v.cabeceras.at("content-type"), "application/json");

  ASSERT_TRUE(api("POST", "/clan", json::array({1, "dos"})).ok());
  // Bodies that are not objects go out as they are on ordinary calls; only the login path requires
  // an object.
  EXPECT_EQ(vista("/api/clan").cuerpo, R"([1,"dos"])");
  ASSERT_TRUE(api("POST", "/clan", json("caf\u00e9")).ok());
  EXPECT_EQ(vista("/api/clan").cuerpo, "\"caf\u00e9\"");
}

TEST_F(Cuenta, InicioDeSesionGuardaElTokenYLoQuitaDeLaRespuesta) {
  guardar("viejo");
  servidor.poner("/api/sesion", R"({"jugador":{"nombre":"Ana"},"token":"nuevo-123"})", "application/json");
  auto r = api("POST", "/sesion", json{{"nombre", "Ana"}, {"codigo", "1234"}, {"cliente", "web"}});
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->estado, 200);
  // The token member is removed from what the page receives, and the rest of the reply is kept.
  EXPECT_EQ(r->datos, json::parse(R"({"jugador":{"nombre":"Ana"}})"));
  // The whole serialized reply is searched, so the token cannot survive under any key.
  EXPECT_EQ(respuesta_cuenta_json(*r).dump().find("nuevo-123"), std::string::npos);

  const auto v = vista("/api/sesion");
  // The body's "cliente" is replaced with "app" whatever the page sent, and the keys come out
  // sorted.
  EXPECT_EQ(v.cuerpo, R"({"cliente":"app","codigo":"1234","nombre":"Ana"})");
  // A login never sends the stored token, even though "viejo" was stored.
  EXPECT_FALSE(v.cabeceras.contains("authorization"));
  EXPECT_EQ(v.cabeceras.at("x-vurmo"), "1");
  EXPECT_EQ(v.cabeceras.at("content-type"), "application/json");

  EXPECT_EQ(prueba::leer_archivo(archivo()), "nuevo-123");
  struct stat st;
  ASSERT_EQ(::lstat(archivo().c_str(), &st), 0);
  // `lstat` reads the file entry itself; the group and other permission bits must all be zero.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Every later call carries the new token.
  servidor.poner("/api/yo", "{}");
  ASSERT_TRUE(api("GET", "/yo").ok());
  EXPECT_EQ(vista("/api/yo").cabeceras.at("authorization"), "Bearer nuevo-123");
}

TEST_F(Cuenta, InicioDeSesionSinCuerpoOConCuerpoQueNoEsObjeto) {
  servidor.estado("/api/sesion", 400, R"({"error":"Faltan datos."})");
  auto r = api("POST", "/sesion");
  ASSERT_TRUE(r.ok()) << r.fallo();
  // A login with no body still sends an object holding only "cliente"; a 400 reply is still an ok
  // result.
  EXPECT_EQ(vista("/api/sesion").cuerpo, R"({"cliente":"app"})");
  EXPECT_EQ(r->estado, 400);

  servidor.reiniciar_contadores();
  // Arrays, strings, numbers and booleans are refused locally before any request, so the count
  // below stays zero.
  for (const json& cuerpo : {json::array({1}), json("texto"), json(3), json(true)}) {
    SCOPED_TRACE(cuerpo.dump());
    auto r2 = api("POST", "/sesion", cuerpo);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.fallo(), Fallo::mensaje("El inicio de sesión necesita un objeto."));
  }
  EXPECT_EQ(servidor.peticiones_totales(), 0);
}

// The login and the session ends are told by their exact path; one with a
// dot segment would reach the server as the same call without being taken
// for it: a login's token in clear to the page and never stored, a session
// ended on the server with its token kept here.
TEST_F(Cuenta, UnSegmentoPuntoNoLlegaAlServidor) {
  ninguna_llega({
      {"POST", "/./sesion"},
      {"DELETE", "/./sesion"},
      {"POST", "/./sesiones/cerrar-todas"},
      {"GET", "/sesiones/./cerrar-todas"},
      {"DELETE", "/sesion/."},
  });
}

// Servers read a path after decoding its escapes, and some after folding its
// case or following their own redirect to the clean path: each of these
// would be the login or a session end at the server while the relay took it
// for an ordinary call (the token in clear to the page, or a session ended
// there with its token kept here).
TEST_F(Cuenta, UnaRutaQueElServidorLeeComoLaSesionNoLlega) {
  const char* const sesion[] = {
      "/%73esion", "/%73%65%73%69%6f%6e", "/SESION", "/Sesion", "/sesion/", "/sesion//",
      "/%2fsesion", "/%2Fsesion", "/.%2fsesion", "/%2e/sesion", "/sesion%2f", "/sesion/?x=1",
  };
  const char* const cerrar_todas[] = {
      "/sesiones%2fcerrar-todas", "/sesiones%2Fcerrar-todas", "/sesione%73/cerrar-todas",
      "/SESIONES/CERRAR-TODAS",   "/sesiones/Cerrar-Todas",   "/sesiones/cerrar-todas/",
      "/sesiones//cerrar-todas",  "/sesiones/cerrar-todas//", "/%2fsesiones/cerrar-todas",
      "/.%2fsesiones/cerrar-todas",
  };
  std::vector<std::pair<std::string, std::string>> casos;
  for (const char* ruta : sesion) {
    casos.emplace_back("POST", ruta);    // the login
    casos.emplace_back("DELETE", ruta);  // this session's end
  }
  // Only POST is listed for the close-all variants, while each session variant gets both POST and
  // DELETE.
  for (const char* ruta : cerrar_todas) casos.emplace_back("POST", ruta);
  ninguna_llega(casos);
}

TEST_F(Cuenta, UnaRutaConConsultaNoEsInicioDeSesion) {
  guardar("tok");
  servidor.poner("/api/sesion", R"({"token":"otro"})");
  // A query makes this an ordinary call: the token is sent, the body is not rewritten, and the
  // reply's token passes through untouched.
  auto r = api("POST", "/sesion?x=1", json{{"nombre", "Ana"}});
  ASSERT_TRUE(r.ok()) << r.fallo();
  const auto v = vista("/api/sesion");
  EXPECT_EQ(v.objetivo, "/api/sesion?x=1");
  EXPECT_EQ(v.cuerpo, R"({"nombre":"Ana"})");
  EXPECT_EQ(v.cabeceras.at("authorization"), "Bearer tok");
  EXPECT_EQ(r->datos, json::parse(R"({"token":"otro"})"));
  EXPECT_EQ(token(), "tok");
}

struct CasoLogin {
  const char* nombre;
  int estado;
  const char* cuerpo;
  const char* datos;                    // what the page receives
  std::optional<std::string> guardado;  // the token afterwards
};

TEST_F(Cuenta, SoloUnDoscientosConTokenDeTextoGuarda) {
  // Storing needs a 200, an object and a string token. At 200 the member is removed even when it
  // is a number or null, but 201 and 400 keep it visible. A 401 on the login deletes the stored
  // session.
  const CasoLogin casos[] = {
      {"200, token as a number", 200, R"({"token":5,"a":1})", R"({"a":1})", "viejo"},
      {"200, token null", 200, R"({"token":null})", R"({})", "viejo"},
      {"200 without token", 200, R"({"a":1})", R"({"a":1})", "viejo"},
      {"200, not an object", 200, R"(["token"])", R"(["token"])", "viejo"},
      {"201 with token", 201, R"({"token":"t"})", R"({"token":"t"})", "viejo"},
      {"400 with token", 400, R"({"token":"t","error":"x"})", R"({"error":"x","token":"t"})", "viejo"},
      {"401 ends the session", 401, R"({"error":"Código incorrecto."})", R"({"error":"Código incorrecto."})",
       std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    guardar("viejo");
    servidor.estado("/api/sesion", c.estado, c.cuerpo);
    auto r = api("POST", "/sesion", json{{"nombre", "Ana"}, {"codigo", "1"}});
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->estado, c.estado);
    EXPECT_EQ(r->datos, json::parse(c.datos));
    EXPECT_EQ(token(), c.guardado);
  }
}

TEST_F(Cuenta, SiNoSePuedeGuardarElTokenSeRechaza) {
  // A directory with a child at the session file's path makes saving fail.
  fs::create_directories(archivo() / "estorbo");
  servidor.poner("/api/sesion", R"({"token":"secreto-xyz","jugador":{}})");
  auto r = api("POST", "/sesion", json{{"nombre", "Ana"}, {"codigo", "1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(r.fallo().codigo(), "otro");
  // The failure text must not contain the token that could not be stored.
  EXPECT_EQ(r.fallo().texto().find("secreto-xyz"), std::string::npos);
  // The failed save leaves the blocking directory in place.
  EXPECT_TRUE(fs::is_directory(archivo() / "estorbo"));
}

struct CasoCierre {
  const char* metodo;
  const char* ruta;
  int estado;
  bool borra;
};

TEST_F(Cuenta, FinDeSesion) {
  // A 401 on any call deletes the session. DELETE "/sesion" deletes it on 200, 404 and 499 but not
  // on 500 or 503. Close-all deletes it on 200, 202 and 400 with any method, but not on 502. A
  // query, GET "/sesion", a 403 or a 500 elsewhere keep it.
  const CasoCierre casos[] = {
      {"GET", "/yo", 401, true},
      {"POST", "/clan", 401, true},
      {"GET", "/yo", 403, false},
      {"GET", "/yo", 500, false},
      {"DELETE", "/sesion", 200, true},
      {"DELETE", "/sesion", 404, true},
      {"DELETE", "/sesion", 499, true},
      {"DELETE", "/sesion", 503, false},
      {"DELETE", "/sesion", 500, false},
      {"DELETE", "/sesion?x=1", 200, false},
      {"GET", "/sesion", 200, false},
      {"POST", "/sesiones/cerrar-todas", 200, true},
      {"GET", "/sesiones/cerrar-todas", 202, true},
      {"DELETE", "/sesiones/cerrar-todas", 400, true},
      {"POST", "/sesiones/cerrar-todas", 502, false},
      {"POST", "/sesiones/cerrar-todas?x=1", 200, false},
      {"GET", "/sesiones", 200, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.ruta + " " + std::to_string(c.estado));
    guardar("tok");
    // The server keys by path without the query: "/sesion?x=1" registers "/api/sesion".
    const std::string camino = "/api" + std::string(c.ruta).substr(0, std::string(c.ruta).find('?'));
    servidor.estado(camino, c.estado, R"({"error":"x"})");
    auto r = api(c.metodo, c.ruta);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->estado, c.estado);
    EXPECT_EQ(r->datos, json::parse(R"({"error":"x"})"));
    // Every case carried the token, so the deletion depends only on the path, method and status.
    EXPECT_EQ(vista(camino).cabeceras.at("authorization"), "Bearer tok");
    EXPECT_EQ(token(), c.borra ? std::nullopt : std::optional<std::string>("tok"));
  }
}

// The answer to a call that went out with an older session does not end the
// session a login has stored meanwhile.
TEST_F(Cuenta, UnTokenNuevoSobreviveAlCuatrocientosUnoDeUnaLlamadaAnterior) {
  guardar("viejo");
  servidor.estado("/api/yo", 401, R"({"error":"Inicia sesión."})");
  // The delay keeps the slow call in flight long enough for the login to finish first.
  servidor.demorar("/api/yo", 1500ms);
  servidor.poner("/api/sesion", R"({"token":"nuevo"})");
  std::optional<Resultado<RespuestaCuenta>> lenta;
  std::thread hilo([&] { lenta = api("GET", "/yo"); });
  while (servidor.peticiones("/api/yo") == 0) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(api("POST", "/sesion", json{{"nombre", "Ana"}, {"codigo", "1"}}).ok());
  EXPECT_EQ(token(), "nuevo");
  hilo.join();
  ASSERT_TRUE(lenta->ok());
  EXPECT_EQ((*lenta)->estado, 401);
  // The 401 belongs to the old token, and "nuevo" must outlive it.
  EXPECT_EQ(vista("/api/yo").cabeceras.at("authorization"), "Bearer viejo");
  EXPECT_EQ(token(), "nuevo");
}

TEST_F(Cuenta, CuerposQueNoSonJsonDanNulo) {
  const std::tuple<const char*, int, const char*, json> casos[] = {
      {"/api/a", 502, "Bad Gateway", nullptr},
      {"/api/b", 200, "", nullptr},
      {"/api/c", 200, " \r\n{\"a\":1}\n\t", json{{"a", 1}}},
      {"/api/d", 200, "{} x", nullptr},
      {"/api/e", 200, "{\"a\":1,}", nullptr},
      {"/api/f", 200, "\xEF\xBB\xBF{}", nullptr},
      {"/api/g", 404, "[1,\"dos\",null]", json::array({1, "dos", nullptr})},
      {"/api/h", 200, "\"caf\xff\"", nullptr},
  };
  for (const auto& [camino, estado, cuerpo, datos] : casos) {
    SCOPED_TRACE(camino);
    servidor.estado(camino, estado, cuerpo);
    // Dropping the first four characters removes "/api": "/api/a" is called as "/a".
    auto r = api("GET", std::string_view(camino).substr(4));
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->estado, estado);
    EXPECT_EQ(r->datos, datos);
  }
}

TEST_F(Cuenta, SinRespuestaCompletaEsUnFalloDeRed) {
  prueba_.limite = 300ms;
  guardar("tok");
  servidor.callar("/api/mudo");
  servidor.truncar("/api/corto", "{\"a\":", 50);
  const std::pair<const char*, const char*> casos[] = {
      {"/mudo", "error sending request"},
      {"/corto", "request or response body error"},
  };
  for (const auto& [ruta, clase] : casos) {
    SCOPED_TRACE(ruta);
    auto r = api("GET", ruta);
    ASSERT_FALSE(r.ok());
    // Network failures read "<class> for url (<base>/api<path>)" with the code "red".
    EXPECT_EQ(r.fallo(), Fallo::red(std::string(clase) + " for url (" + prueba_.base + "/api" + ruta + ")"));
    EXPECT_EQ(r.fallo().codigo(), "red");
  }
  // Network failures leave the stored session alone.
  EXPECT_EQ(token(), "tok");

  PruebaCuenta cerrado = prueba_;
  // A copy keeps the fixture's environment and limit while pointing at a port nothing listens on.
  cerrado.base = "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado());
  auto r = cuenta_api("GET", "/yo", std::nullopt, &cerrado);
  ASSERT_FALSE(r.ok());
  // When the connection cannot be made, the text gets a Spanish prefix ahead of the same class and
  // URL.
  EXPECT_EQ(r.fallo().texto(), "No se pudo conectar con el servidor: error sending request for url (" +
                                   cerrado.base + "/api/yo)");
}

// A token that would break the header line never goes out, and the failure
// does not show it.
TEST_F(Cuenta, UnTokenQueNoEsValorDeCabeceraNoSale) {
  // Written raw, since a token with a line break could not be stored through `guardar`.
  prueba::escribir_archivo(archivo(), "tok\r\nX-Inyectada: 1");
  auto r = api("GET", "/yo");
  ASSERT_FALSE(r.ok());
  // The header cannot be built, so the call fails as "builder error" before any request is made.
  EXPECT_EQ(r.fallo(), Fallo::red("builder error for url (" + prueba_.base + "/api/yo)"));
  EXPECT_EQ(servidor.peticiones_totales(), 0);
  // A login does not send it, so it still works.
  servidor.poner("/api/sesion", R"({"token":"limpio"})");
  ASSERT_TRUE(api("POST", "/sesion", json{{"nombre", "Ana"}}).ok());
  // The new login's token replaces the unusable one.
  EXPECT_EQ(token(), "limpio");
}

// A redirect to another origin gets the call, but never the token.
TEST_F(Cuenta, UnaRedireccionAOtroOrigenNoLlevaElToken) {
  guardar("tok");
  ServidorPrueba otro;
  otro.poner("/destino", R"({"a":1})");
  servidor.redirigir("/api/yo", otro.url("/destino"), 302);
  auto r = api("GET", "/yo");
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->datos, json::parse(R"({"a":1})"));
  // The first hop carries the token and the server at the other origin gets none; the redirected
  // reply is still returned.
  EXPECT_EQ(vista("/api/yo").cabeceras.at("authorization"), "Bearer tok");
  auto alla = otro.ultima_peticion("/destino");
  ASSERT_TRUE(alla.has_value());
  EXPECT_FALSE(alla->cabeceras.contains("authorization"));
}

TEST_F(Cuenta, RankingPublico) {
  guardar("tok");
  servidor.poner("/elytras/ranking.json", R"({"jugadores":[{"nombre":"Ana","tiempo":12.5}]})");
  // The ranking is fetched outside "/api", with no custom marker and no token even while one is
  // stored, and it asks caches not to serve a stored copy.
  auto r = cuenta_ranking(&prueba_);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->estado, 200);
  EXPECT_EQ(r->datos, json::parse(R"({"jugadores":[{"nombre":"Ana","tiempo":12.5}]})"));
  const auto v = vista("/elytras/ranking.json");
  EXPECT_EQ(v.metodo, "GET");
  EXPECT_EQ(v.objetivo, "/elytras/ranking.json");
  EXPECT_EQ(v.cabeceras.at("cache-control"), "no-cache");
  EXPECT_FALSE(v.cabeceras.contains("x-vurmo"));
  EXPECT_FALSE(v.cabeceras.contains("authorization"));
  EXPECT_EQ(v.cuerpo, "");

  servidor.restablecer("/elytras/ranking.json");
  auto faltante = cuenta_ranking(&prueba_);
  ASSERT_TRUE(faltante.ok()) << faltante.fallo();
  // A missing ranking is an ok 404 with null data, not a failure.
  EXPECT_EQ(faltante->estado, 404);
  EXPECT_EQ(faltante->datos, nullptr);
  // Two ranking calls so far, one each; neither touched the session.
  EXPECT_EQ(servidor.peticiones_totales(), 2);
  EXPECT_EQ(token(), "tok");

  prueba_.limite = 300ms;
  servidor.callar("/elytras/ranking.json");
  auto mudo = cuenta_ranking(&prueba_);
  ASSERT_FALSE(mudo.ok());
  // A silent server times out as a "red" failure, like the account calls.
  EXPECT_EQ(mudo.fallo().codigo(), "red");
}

// Over TLS, to the primary host's name, as the program does.
TEST(CuentaHttps, LlegaAlHostPrincipalVerificado) {
  CarpetaTemporal carpeta;
  const std::string host(host_principal());
  prueba::ServidorPruebaHttps servidor({host});
  servidor.poner("/api/yo", R"({"jugador":null})");
  PruebaCuenta p;
  p.base = servidor.url_con_host(host, "");
  p.base.pop_back();
  // The test CA is added to the trusted roots and the primary host is listed in `hosts_locales`,
  // so the call reaches this server under that name and the certificate is verified against it.
  p.http = {.raices_extra_pem = servidor.ca_pem(), .hosts_locales = {host}};
  p.entorno = prueba::entorno_con_xdg(carpeta.ruta());
  auto r = cuenta_api("GET", "/yo", std::nullopt, &p);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->datos, json::parse(R"({"jugador":null})"));
  // The Host header carries the primary host's name with the server's port.
  EXPECT_EQ(servidor.cabeceras_recibidas("/api/yo").at("host"),
            host + ":" + std::to_string(servidor.puerto()));
}

}  // namespace
}  // namespace vurmo
