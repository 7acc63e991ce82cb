/*
 * Checks the bridge between page and program. leer_peticion turns a message into a request, and
 * atender_peticion sends it through a Ruteo of three callables: a grant check, the program's
 * handler and an event listener. The routing table traces which keys are rejected by the grant,
 * which count as not found, and which reach the handler. Further tests pin down the reply
 * envelope, event data and names, and the injected script.
 */
#include "app/puente.h"

#include <gtest/gtest.h>

#include <set>

namespace vurmo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A router whose grant admits only the listed keys from the window "main".
struct RuteoDePrueba {
  std::set<std::string, std::less<>> concedidas;
  std::vector<std::string> escuchados;
  std::vector<std::string> al_manejador;
  ComandosRegistrados comandos;

  // The grant holds only for a call marked local, from window "main", whose key is listed. Granted
  // "plugin:" keys go nowhere else, and the listener records the event names it is given.
  Ruteo ruteo() {
    return {[this](std::string_view clave, std::string_view ventana, bool local) {
              return local && ventana == "main" && concedidas.contains(clave);
            },
            [this](Llamada l) {
              al_manejador.push_back(l.comando);
              return manejador_comandos(comandos, std::move(l));
            },
            [this](const std::string& e) { escuchados.push_back(e); }};
  }

  Respuesta atender(const std::string& mensaje, std::string_view ventana = "main") {
    auto p = leer_peticion(mensaje);
    EXPECT_TRUE(p.ok()) << mensaje;
    std::optional<Respuesta> r;
    // The reply must come through the callback before atender_peticion returns. value_or gives an
    // empty reply, so a missing one fails the comparison instead of throwing.
    atender_peticion(std::move(p).valor(), ventana, ruteo(), [&](Respuesta x) { r = std::move(x); });
    EXPECT_TRUE(r.has_value()) << mensaje;
    return r.value_or(Respuesta{});
  }
};

TEST(Puente, RuteoDeLlamadas) {
  RuteoDePrueba p;
  p.concedidas = {"plugin:event|listen", "plugin:app|version"};
  p.comandos.registrar("salir", [](const Argumentos&) { return Resultado<ordered_json>(nullptr); });

  struct Caso {
    const char* mensaje;
    Respuesta esperada;
  };
  // Both "salir" forms succeed, whether argumentos is null or absent. "x" and "cargar" reach the
  // handler and are not found there. An ungranted "plugin:" key is refused by the ACL, while a
  // granted one this shell lacks counts as not found. A listen with a bad or missing event is
  // refused and never recorded.
  const Caso casos[] = {
      {R"({"comando": "salir", "argumentos": null})", Respuesta::exito(nullptr)},
      {R"({"comando": "salir"})", Respuesta::exito(nullptr)},
      {R"({"comando": "x", "argumentos": {}})", Respuesta::rechazo("Command x not found")},
      // One of the fifteen whose body is not registered.
      {R"({"comando": "cargar", "argumentos": {}})", Respuesta::rechazo("Command cargar not found")},
      {R"({"comando": "plugin:window|close", "argumentos": {}})",
       Respuesta::rechazo("Command plugin:window|close not allowed by ACL")},
      {R"({"comando": "plugin:autostart|enable", "argumentos": {}})",
       Respuesta::rechazo("Command plugin:autostart|enable not allowed by ACL")},
      // Granted, but not something this shell does.
      {R"({"comando": "plugin:app|version", "argumentos": {}})",
       Respuesta::rechazo("Command plugin:app|version not found")},
      {R"({"comando": "plugin:event|listen", "argumentos": {"event": "progreso"}})",
       Respuesta::exito(nullptr)},
      {R"({"comando": "plugin:event|listen", "argumentos": {}})",
       Respuesta::rechazo("command plugin:event|listen missing required key event")},
      {R"({"comando": "plugin:event|listen", "argumentos": {"event": "a b"}})",
       Respuesta::rechazo("command plugin:event|listen invalid value for key event: expected a name of ASCII "
                          "letters, digits, '-', '/', ':' and '_'")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensaje);
    EXPECT_EQ(p.atender(c.mensaje), c.esperada);
  }
  EXPECT_EQ(p.escuchados, std::vector<std::string>{"progreso"});
  // "plugin:" keys never reach the program's handler.
  EXPECT_EQ(p.al_manejador, (std::vector<std::string>{"salir", "salir", "x", "cargar"}));
}

TEST(Puente, LaConcesionDependeDeLaVentana) {
  RuteoDePrueba p;
  p.concedidas = {"plugin:event|listen"};
  // The same granted key from window "otra" is refused, and the listener stays untouched.
  EXPECT_EQ(p.atender(R"({"comando": "plugin:event|listen", "argumentos": {"event": "anuncio"}})", "otra"),
            Respuesta::rechazo("Command plugin:event|listen not allowed by ACL"));
  EXPECT_TRUE(p.escuchados.empty());
}

TEST(Puente, MensajesMalFormados) {
  // Each message gives a Formato failure: empty, not JSON, an array, no comando, a comando that is
  // not a string, and a truncated object.
  for (const char* m :
       {"", "nada", "[]", "{}", R"({"comando": 5})", R"({"argumentos": {}})", "{\"comando\": \"x\""}) {
    SCOPED_TRACE(m);
    auto p = leer_peticion(m);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.fallo().tipo(), TipoFallo::Formato);
  }
}

TEST(Puente, SobreDeRespuesta) {
  // ordered_json keeps "b" before "a" in the envelope. A failure's error is an object with a code
  // and message, while a refusal's error is a bare string.
  EXPECT_EQ(sobre_respuesta(Respuesta::exito(ordered_json{{"b", 1}, {"a", 2}})),
            R"({"ok":true,"valor":{"b":1,"a":2}})");
  EXPECT_EQ(sobre_respuesta(Respuesta::exito(nullptr)), R"({"ok":true,"valor":null})");
  EXPECT_EQ(sobre_respuesta(Respuesta::fallo(Fallo::formato("x"))),
            R"({"ok":false,"error":{"codigo":"otro","mensaje":"Formato inválido: x"}})");
  EXPECT_EQ(sobre_respuesta(Respuesta::rechazo("Command x not found")),
            R"({"ok":false,"error":"Command x not found"})");
  // Bytes that are not UTF-8 (a file name, say) cannot break the envelope.
  auto s = sobre_respuesta(Respuesta::exito(std::string("a\xff") + "b"));
  // The byte 0xFF becomes U+FFFD, encoded as EF BF BD, and "b" follows it.
  EXPECT_EQ(s,
            "{\"ok\":true,\"valor\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Puente, DatosDeEvento) {
  ordered_json hostil = {{"texto", "\"'</script><script>alert(1)</script>\u2028\u2029\\"}};
  // Quotes, script tags, U+2028, U+2029 and a backslash all survive the encoding and parse back
  // equal.
  EXPECT_EQ(json::parse(datos_evento(hostil)), hostil);
  EXPECT_EQ(datos_evento(nullptr), "null");
  for (const char* n : {"progreso", "perfil-actualizado", "a/b:c_d", "X9"})
    EXPECT_TRUE(nombre_evento_valido(n)) << n;
  for (const char* n : {"", "a b", "a'b", "ñ", "a\"", "a.b"}) EXPECT_FALSE(nombre_evento_valido(n)) << n;
}

TEST(Puente, ElGuionDefineUnSoloObjetoGlobal) {
  const std::string& g = guion_puente();
  EXPECT_NE(g.find("'" + std::string(kObjetoGlobal) + "'"), std::string::npos);
  EXPECT_NE(g.find("messageHandlers['" + std::string(kCanalMensajes) + "']"), std::string::npos);
  EXPECT_NE(g.find(std::string(kClaveEscuchar)), std::string::npos);
  EXPECT_EQ(g.find('@'), std::string::npos);  // every placeholder filled in
}

}  // namespace
}  // namespace vurmo
