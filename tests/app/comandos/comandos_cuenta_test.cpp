/*
 * Tests the account commands that registrar_comandos_cuenta installs, run against a local test
 * HTTP server. The fixture points the account base at that server's root and gives the commands a
 * temporary XDG environment. Each call goes through manejador_comandos with a callback that
 * fulfils a promise, and the test checks that the answer arrived on another thread. cuenta_api
 * wraps the HTTP status and the parsed body as {estado, datos}, even for error statuses. Route and
 * method rules refuse a call before any request is sent, and cuenta_ranking reads one fixed JSON
 * path from the same server.
 */
#include "app/comandos/comandos_cuenta.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/entorno_prueba.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The account commands as the page calls them: named JSON arguments in,
// {estado, datos} or a rejection out, answered from a task.
class ComandosCuenta : public ::testing::Test {
 protected:
  // The fixture's PruebaCuenta is a local passed by address; the tests rely on the commands it
  // registers working after the constructor returns.
  ComandosCuenta() {
    PruebaCuenta p;
    p.base = servidor.url("");
    // Drops the last character of the server's root URL, its trailing slash, so the base has none.
    p.base.pop_back();
    p.entorno = prueba::entorno_con_xdg(carpeta.ruta());
    registrar_comandos_cuenta(comandos, &p);
  }

  // Calls `comando` and waits for its answer.
  Respuesta llamar(const std::string& comando, json argumentos) {
    // The promise is shared with the callback so it stays alive even if this call returns at the
    // timeout before the task answers.
    auto promesa = std::make_shared<std::promise<std::pair<Respuesta, std::thread::id>>>();
    auto futuro = promesa->get_future();
    const bool manejada =
        manejador_comandos(comandos, {comando, std::move(argumentos), [promesa](Respuesta r) {
                                        promesa->set_value({std::move(r), std::this_thread::get_id()});
                                      }});
    EXPECT_TRUE(manejada);
    // A 30-second bound turns a lost answer into a test failure instead of a hang; the empty
    // Respuesta returned then makes the caller's checks fail too.
    if (futuro.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "sin respuesta";
      return {};
    }
    auto [respuesta, hilo] = futuro.get();
    EXPECT_NE(hilo, std::this_thread::get_id());  // a task, not inline
    return respuesta;
  }

  prueba::CarpetaTemporal carpeta;
  prueba::ServidorPrueba servidor;
  ComandosRegistrados comandos;
};

TEST_F(ComandosCuenta, CuentaApiRespondeEstadoYDatos) {
  // The server answers 404 with a JSON body; cuenta_api still accepts and passes both through, so
  // HTTP errors reach the page as data, not as a rejection.
  servidor.estado("/api/sesion", 404, R"({"error":"Sin sesión."})");
  // Without the key cuerpo (or with null) the call runs with no body value.
  for (json argumentos :
       {json{{"metodo", "DELETE"}, {"ruta", "/sesion"}},
        json{{"metodo", "DELETE"}, {"ruta", "/sesion"}, {"cuerpo", nullptr}, {"otra", 1}}}) {
    SCOPED_TRACE(argumentos.dump());
    const Respuesta r = llamar("cuenta_api", argumentos);
    EXPECT_TRUE(r.aceptada);
    EXPECT_EQ(r.valor.dump(), R"({"estado":404,"datos":{"error":"Sin sesión."}})");
    // With cuerpo missing or null the request body is "{}", and the unknown key "otra" is ignored.
    EXPECT_EQ(servidor.ultima_peticion("/api/sesion")->cuerpo, "{}");
  }
  llamar("cuenta_api", json{{"metodo", "POST"}, {"ruta", "/sesion"}, {"cuerpo", {{"nombre", "Ana"}}}});
  // The sent body gains "cliente":"app", and its keys come out sorted.
  EXPECT_EQ(servidor.ultima_peticion("/api/sesion")->cuerpo, R"({"cliente":"app","nombre":"Ana"})");
}

// A protocol-relative route and the method PUT are refused by the command's own rules as fallos
// with codigo "otro", while a missing ruta is a rechazo from the argument decoder; none of them
// reach the server.
TEST_F(ComandosCuenta, RechazosDeLaReglaYDelDecodificador) {
  const Respuesta ruta = llamar("cuenta_api", json{{"metodo", "GET"}, {"ruta", "//otro.example/x"}});
  EXPECT_EQ(ruta, Respuesta::fallo(Fallo::mensaje("Ruta no permitida.")));
  EXPECT_EQ(ruta.valor.dump(), R"({"codigo":"otro","mensaje":"Ruta no permitida."})");
  EXPECT_EQ(llamar("cuenta_api", json{{"metodo", "PUT"}, {"ruta", "/yo"}}),
            Respuesta::fallo(Fallo::mensaje("Método no permitido.")));
  EXPECT_EQ(llamar("cuenta_api", json{{"metodo", "GET"}}),
            Respuesta::rechazo("command cuenta_api missing required key ruta"));
  EXPECT_EQ(servidor.peticiones_totales(), 0);
}

TEST_F(ComandosCuenta, CuentaRanking) {
  servidor.poner("/elytras/ranking.json", R"({"top":[]})");
  const Respuesta r = llamar("cuenta_ranking", nullptr);
  EXPECT_TRUE(r.aceptada);
  EXPECT_EQ(r.valor.dump(), R"({"estado":200,"datos":{"top":[]}})");
  servidor.restablecer("/elytras/ranking.json");
  // After the file is removed, a 404 with no JSON body gives datos null; null and an empty object
  // are both accepted as "no arguments".
  EXPECT_EQ(llamar("cuenta_ranking", json::object()).valor.dump(), R"({"estado":404,"datos":null})");
}

}  // namespace
}  // namespace vurmo
