// The page command estado_servidor through the command handler, against a
// fake Minecraft server on the loopback interface.
#include "app/comandos/estado_servidor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "soporte/servidor_mc.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs one call through the handler and waits for its answer.
Respuesta llamar(const json& argumentos) {
  // Each call builds its own table holding only estado_servidor, so these tests depend on no other
  // command body.
  ComandosRegistrados comandos;
  EXPECT_TRUE(comandos.registrar("estado_servidor", comando_estado_servidor));
  auto promesa = std::make_shared<std::promise<Respuesta>>();
  auto futuro = promesa->get_future();
  EXPECT_TRUE(manejador_comandos(comandos, {"estado_servidor", argumentos,
                                            [promesa](Respuesta r) { promesa->set_value(std::move(r)); }}));
  // Waits up to 30 seconds for the answer, which the task command gives from another thread.
  EXPECT_EQ(futuro.wait_for(30s), std::future_status::ready);
  return futuro.get();
}

TEST(ComandoEstadoServidor, ResuelveConElEstadoDelServidor) {
  // The fake server reads one request, answers with a status JSON and then waits for the client to
  // close the connection.
  prueba::ServidorMcFalso s([](prueba::ClienteMc& c) {
    if (!c.leer_peticion()) return;
    c.enviar(prueba::respuesta_mc(
        R"({"players":{"online":3,"max":50,"sample":[{"name":"Ana"}]},"version":{"name":"1.21"},"favicon":"data:image/png;base64,AA=="})"));
    c.esperar_cierre();
  });
  // The extra key "otra" is ignored by decoding; the answer maps players.online, players.max,
  // version.name, the sample names and the favicon into the page's fields.
  const Respuesta r = llamar({{"direccion", "127.0.0.1:" + std::to_string(s.puerto())}, {"otra", 1}});
  EXPECT_TRUE(r.aceptada);
  EXPECT_EQ(
      r.valor.dump(),
      R"({"enLinea":true,"jugadores":3,"maximo":50,"version":"1.21","nombres":["Ana"],"icono":"data:image/png;base64,AA=="})");
}

TEST(ComandoEstadoServidor, UnServidorInalcanzableResuelveFueraDeLinea) {
  // The query's own failures never reject the call.
  const Respuesta r = llamar({{"direccion", "127.0.0.1:" + std::to_string(prueba::puerto_cerrado())}});
  EXPECT_TRUE(r.aceptada);
  EXPECT_EQ(r.valor.dump(),
            R"({"enLinea":false,"jugadores":0,"maximo":0,"version":"","nombres":[],"icono":null})");
}

TEST(ComandoEstadoServidor, SoloUnArgumentoIlegibleSeRechaza) {
  // A null argument is treated like an empty object, so both report the missing key direccion.
  EXPECT_EQ(llamar(json::object()),
            Respuesta::rechazo("command estado_servidor missing required key direccion"));
  EXPECT_EQ(llamar(nullptr), Respuesta::rechazo("command estado_servidor missing required key direccion"));
  // null, a number and an array are each rejected, and every rejection text names direccion.
  for (const json& malo : {json(nullptr), json(25565), json::array({"a"})}) {
    const Respuesta r = llamar({{"direccion", malo}});
    EXPECT_FALSE(r.aceptada) << malo;
    ASSERT_TRUE(r.valor.is_string()) << malo;
    EXPECT_NE(r.valor.get<std::string>().find("direccion"), std::string::npos);
  }
}

}  // namespace
}  // namespace vurmo
