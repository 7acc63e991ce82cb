/*
 * Covers the command table and its dispatcher. buscar_comando and comandos_del_programa describe
 * the fifteen commands, and decodificar_argumentos checks a JSON value against a command's
 * signature and yields Argumentos or a rejection text. manejador_comandos looks a name up in
 * ComandosRegistrados, decodes the arguments and answers once through the Responder. EnLinea
 * commands answer on the caller's thread before the handler returns, while Tarea commands answer
 * from another thread, so those tests wait on Respuestas. A name with no registered body makes the
 * handler return false and no answer is ever given.
 */
#include "app/comandos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/tareas.h"

namespace vurmo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The page's view of the command table: names, where they run, argument keys in order.
TEST(Comandos, LosQuinceConSusArgumentosEnOrden) {
  struct Esperado {
    const char* nombre;
    Ejecucion ejecucion;
    std::vector<std::string_view> claves;
  };
  // Argument keys are listed in signature order, and the comparison below is between vectors, so
  // reordering a command's arguments fails this test.
  const Esperado tabla[] = {
      {"cargar", Ejecucion::Tarea, {}},
      {"revisar", Ejecucion::Tarea, {"perfil", "seleccion"}},
      {"elegir_variante", Ejecucion::Tarea, {"perfil", "variante"}},
      {"cambiar_entrada_directa", Ejecucion::Tarea, {"perfil", "activo"}},
      {"sincronizar", Ejecucion::Tarea, {"perfil", "seleccion"}},
      {"deshacer", Ejecucion::Tarea, {"perfil"}},
      {"buscar_actualizacion", Ejecucion::Tarea, {}},
      {"instalar_actualizacion", Ejecucion::Tarea, {}},
      {"estado_servidor", Ejecucion::Tarea, {"direccion"}},
      {"cuenta_api", Ejecucion::Tarea, {"metodo", "ruta", "cuerpo"}},
      {"cuenta_ranking", Ejecucion::Tarea, {}},
      {"abrir_carpeta", Ejecucion::EnLinea, {"perfil"}},
      {"jugar", Ejecucion::EnLinea, {"perfil"}},
      {"guardar_ajustes", Ejecucion::EnLinea, {"servidor", "ramMb", "segundoPlano", "autoActualizar"}},
      {"salir", Ejecucion::EnLinea, {}},
  };
  // Matching the size means the program has no command beyond these fifteen.
  ASSERT_EQ(comandos_del_programa().size(), std::size(tabla));
  for (const auto& e : tabla) {
    SCOPED_TRACE(e.nombre);
    const FirmaComando* f = buscar_comando(e.nombre);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ejecucion, e.ejecucion);
    std::vector<std::string_view> claves;
    for (const auto& a : f->argumentos) claves.push_back(a.clave);
    EXPECT_EQ(claves, e.claves);
  }
}

// Lookup is exact: changes in case, surrounding spaces, a shorter or longer name, the empty name
// or a prefixed name all miss.
TEST(Comandos, ElNombreCoincideEntero) {
  for (const char* nombre :
       {"Cargar", "cargar ", " cargar", "CARGAR", "carga", "cargarx", "", "plugin:cargar"})
    EXPECT_EQ(buscar_comando(nombre), nullptr) << '"' << nombre << '"';
}

struct CasoDecodificacion {
  const char* comando;
  const char* argumentos;
  const char* rechazo;  // null: decoded
};

TEST(Comandos, DecodificacionDeArgumentos) {
  // The cases show the rules. A null argument value behaves like {}, extra keys are ignored and an
  // array is refused outright. A selection must map every key to a boolean, though an empty one
  // passes. In guardar_ajustes, servidor and ramMb may be absent or null, but segundoPlano is
  // required. Rejection texts name the command, the key and the expected type.
  const CasoDecodificacion casos[] = {
      {"jugar", "{}", "command jugar missing required key perfil"},
      {"jugar", "null", "command jugar missing required key perfil"},
      {"jugar", R"({"perfil": null})", "command jugar invalid type for key perfil: expected a string"},
      {"jugar", R"({"perfil": 7})", "command jugar invalid type for key perfil: expected a string"},
      {"jugar", R"({"perfil": "vanilla", "otra": [1, 2]})", nullptr},
      {"jugar", "[\"vanilla\"]", "command jugar expects an object of named arguments"},
      {"salir", "null", nullptr},
      {"salir", R"({"lo_que_sea": 1})", nullptr},
      {"revisar", R"({"perfil": "p", "seleccion": {"a": true, "b": false}})", nullptr},
      {"revisar", R"({"perfil": "p", "seleccion": {}})", nullptr},
      {"revisar", R"({"perfil": "p", "seleccion": {"a": "true"}})",
       "command revisar invalid type for key seleccion: expected an object whose every value is true or "
       "false"},
      {"revisar", R"({"perfil": "p", "seleccion": [true]})",
       "command revisar invalid type for key seleccion: expected an object whose every value is true or "
       "false"},
      {"cambiar_entrada_directa", R"({"perfil": "p", "activo": 1})",
       "command cambiar_entrada_directa invalid type for key activo: expected true or false"},
      {"guardar_ajustes", R"({"ramMb": 4096, "segundoPlano": true, "autoActualizar": false})", nullptr},
      {"guardar_ajustes",
       R"({"servidor": null, "ramMb": null, "segundoPlano": true, "autoActualizar": false})", nullptr},
      {"guardar_ajustes", R"({"ramMb": 18446744073709551615, "segundoPlano": true, "autoActualizar": true})",
       nullptr},
      {"guardar_ajustes", R"({"servidor": "https://x/", "ramMb": 4096, "autoActualizar": true})",
       "command guardar_ajustes missing required key segundoPlano"},
      {"guardar_ajustes", R"({"servidor": 5, "ramMb": -1})",
       "command guardar_ajustes invalid type for key servidor: expected a string or null"},
      {"cuenta_api", R"({"metodo": "GET", "ruta": "/api/yo"})", nullptr},
      {"cuenta_api", R"({"metodo": "POST", "ruta": "/api/x", "cuerpo": [1, "dos", null]})", nullptr},
      {"cuenta_api", R"({"metodo": "GET"})", "command cuenta_api missing required key ruta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.comando) + " " + c.argumentos);
    // A null rechazo expects Argumentos; otherwise the exact rejection text must come back, and an
    // unexpected successful decode is itself a failure.
    auto r = decodificar_argumentos(*buscar_comando(c.comando), json::parse(c.argumentos));
    if (c.rechazo == nullptr)
      EXPECT_TRUE(std::holds_alternative<Argumentos>(r)) << std::get<std::string>(r);
    else if (auto* t = std::get_if<std::string>(&r))
      EXPECT_EQ(*t, c.rechazo);
    else
      ADD_FAILURE() << "decoded";
  }
}

// A count is refused in every form but plain digits within 0..2^64-1.
TEST(Comandos, CuentaSoloComoEnteroSinSigno) {
  // Only plain digits pass. 4096.0 and 3e3 are whole values but are written as floats, and
  // 18446744073709551616 is 2^64, one past the largest accepted value, so each gets the same
  // rejection text.
  const auto& firma = *buscar_comando("guardar_ajustes");
  const std::string rechazo =
      "command guardar_ajustes invalid type for key ramMb: expected a whole number from 0 to "
      "18446744073709551615, "
      "or null";
  for (const char* ram :
       {"4096.5", "-1", "4096.0", "3e3", "18446744073709551616", "\"4096\"", "true", "{}"}) {
    SCOPED_TRACE(ram);
    auto r = decodificar_argumentos(
        firma,
        json::parse(std::string(R"({"segundoPlano": true, "autoActualizar": true, "ramMb": )") + ram + "}"));
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), rechazo);
  }
}

TEST(Comandos, ValoresDecodificados) {
  auto r = decodificar_argumentos(
      *buscar_comando("guardar_ajustes"),
      json::parse(
          R"({"servidor": "https://mi/", "ramMb": 3072, "segundoPlano": false, "autoActualizar": true})"));
  const auto& a = std::get<Argumentos>(r);
  EXPECT_EQ(a.texto_o_nada("servidor"), "https://mi/");
  EXPECT_EQ(a.cuenta_o_nada("ramMb"), 3072u);
  EXPECT_FALSE(a.booleano("segundoPlano"));
  EXPECT_TRUE(a.booleano("autoActualizar"));

  // Absent optional keys read back as nullopt through the _o_nada accessors.
  auto vacio = decodificar_argumentos(*buscar_comando("guardar_ajustes"),
                                      json::parse(R"({"segundoPlano": true, "autoActualizar": true})"));
  const auto& v = std::get<Argumentos>(vacio);
  EXPECT_EQ(v.texto_o_nada("servidor"), std::nullopt);
  EXPECT_EQ(v.cuenta_o_nada("ramMb"), std::nullopt);

  auto sel = decodificar_argumentos(*buscar_comando("sincronizar"),
                                    json::parse(R"({"perfil": "p", "seleccion": {"b": false, "a": true}})"));
  // The input lists b before a while the expected map lists a first, so the equality must hold
  // despite the different order.
  EXPECT_EQ(std::get<Argumentos>(sel).seleccion("seleccion"), (MapaSeleccion{{"a", true}, {"b", false}}));

  auto sin_cuerpo = decodificar_argumentos(*buscar_comando("cuenta_api"), json::parse(R"({"metodo": "GET",
      "ruta": "/api/yo", "cuerpo": null})"));
  // A null cuerpo reads as absent, the same as leaving the key out.
  EXPECT_EQ(std::get<Argumentos>(sin_cuerpo).json_o_nada("cuerpo"), std::nullopt);
}

// Collects the answer of one call and where it was given.
struct Respuestas {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Respuesta>> dadas;
  std::vector<std::thread::id> hilos;

  // Each responder records its label, its answer and the answering thread's id under m, then wakes
  // esperar.
  Responder para(std::string quien) {
    return [this, quien](Respuesta r) {
      std::lock_guard lk(m);
      dadas.emplace_back(quien, std::move(r));
      hilos.push_back(std::this_thread::get_id());
      cv.notify_all();
    };
  }
  // Waits (generously) for n answers in all.
  bool esperar(std::size_t n) {
    std::unique_lock lk(m);
    // Returns false if fewer than n answers have arrived after 30 seconds.
    return cv.wait_for(lk, 30s, [&] { return dadas.size() >= n; });
  }
};

// The signature of the test-only command prueba_eco: a single Texto argument.
constexpr ArgumentoComando kTexto[] = {{"texto", TipoArgumento::Texto}};

TEST(ManejadorComandos, SoloRegistraLosQuince) {
  ComandosRegistrados c;
  // registrar accepts only the fifteen program names; any other name needs registrar_otro with an
  // explicit signature.
  EXPECT_TRUE(
      c.registrar("jugar", [](const Argumentos&) { return Resultado<ordered_json>("seleccionado"); }));
  EXPECT_FALSE(c.registrar("jugarx", [](const Argumentos&) { return Resultado<ordered_json>(nullptr); }));
  EXPECT_NE(c.buscar("jugar"), nullptr);
  EXPECT_EQ(c.buscar("jugarx"), nullptr);
}

TEST(ManejadorComandos, NombreDesconocidoNoSeResponde) {
  ComandosRegistrados c;
  bool ejecutado = false;
  c.registrar("cargar", [&](const Argumentos&) {
    ejecutado = true;
    return Resultado<ordered_json>(nullptr);
  });
  Respuestas r;
  // A command of the fifteen whose body is not built yet is as unknown as any other name.
  for (const char* nombre : {"Cargar", "cargar ", "jugar", "x"})
    EXPECT_FALSE(manejador_comandos(c, {nombre, json::object(), r.para(nombre)}));
  EXPECT_TRUE(r.dadas.empty());
  EXPECT_FALSE(ejecutado);
  // The name is quoted verbatim, so its trailing space leaves two spaces before "not found".
  EXPECT_EQ(texto_comando_no_encontrado("cargar "), "Command cargar  not found");
}

TEST(ManejadorComandos, EnLineaRespondeAntesDeVolverEnElMismoHilo) {
  ComandosRegistrados c;
  c.registrar("jugar",
              [](const Argumentos& a) { return Resultado<ordered_json>(a.texto("perfil") + ":ok"); });
  c.registrar("abrir_carpeta",
              [](const Argumentos&) -> Resultado<ordered_json> { return Fallo::sin_launcher(); });
  Respuestas r;
  // All three calls are answered before their handler call returns: a success, a Fallo turned into
  // a rejected object with codigo and mensaje, and a decoding rejection.
  ASSERT_TRUE(manejador_comandos(c, {"jugar", json{{"perfil", "p"}}, r.para("jugar")}));
  ASSERT_TRUE(manejador_comandos(c, {"abrir_carpeta", json{{"perfil", "p"}}, r.para("abrir")}));
  ASSERT_TRUE(manejador_comandos(c, {"jugar", json::object(), r.para("sin perfil")}));
  ASSERT_EQ(r.dadas.size(), 3u);  // all three before the handler returned
  EXPECT_EQ(r.dadas[0].second, Respuesta::exito("p:ok"));
  EXPECT_EQ(r.dadas[1].second.valor.dump(),
            R"({"codigo":"sin_launcher","mensaje":"No se encontró el launcher oficial de Minecraft. )"
            R"(Ábrelo una vez y vuelve a intentar."})");
  EXPECT_FALSE(r.dadas[1].second.aceptada);
  EXPECT_EQ(r.dadas[2].second, Respuesta::rechazo("command jugar missing required key perfil"));
  // Every EnLinea answer came from the test's own thread.
  for (auto h : r.hilos) EXPECT_EQ(h, std::this_thread::get_id());
}

TEST(ManejadorComandos, TareaEnSuPropioHiloYRechazoSinEjecutar) {
  ComandosRegistrados c;
  std::atomic<int> ejecuciones = 0;
  c.registrar_otro({"prueba_eco", Ejecucion::Tarea, kTexto}, [&](const Argumentos& a) {
    ++ejecuciones;
    return Resultado<ordered_json>(ordered_json{{"eco", a.texto("texto")}});
  });
  Respuestas r;
  ASSERT_TRUE(manejador_comandos(c, {"prueba_eco", json{{"texto", "hola"}}, r.para("eco")}));
  // A wrong argument type is rejected during decoding, so the body runs only for the first call
  // and ejecuciones ends at 1.
  ASSERT_TRUE(manejador_comandos(c, {"prueba_eco", json{{"texto", false}}, r.para("tipo")}));
  ASSERT_TRUE(r.esperar(2));
  // The lock is taken because answers were written from task threads.
  std::lock_guard lk(r.m);
  for (const auto& [quien, resp] : r.dadas) {
    if (quien == "eco") {
      EXPECT_EQ(resp, Respuesta::exito(ordered_json{{"eco", "hola"}}));
    } else {
      EXPECT_EQ(resp, Respuesta::rechazo("command prueba_eco invalid type for key texto: expected a string"));
    }
  }
  // Task answers, including the decoding rejection, come from a thread other than the test's.
  for (auto h : r.hilos) EXPECT_NE(h, std::this_thread::get_id());
  EXPECT_EQ(ejecuciones, 1);
}

TEST(ManejadorComandos, UnCuerpoQueLanzaIgualResponde) {
  ComandosRegistrados c;
  c.registrar("cargar",
              [](const Argumentos&) -> Resultado<ordered_json> { throw std::runtime_error("roto"); });
  Respuestas r;
  // An exception thrown by the body still produces exactly one answer: a Fallo::mensaje of the
  // form "error interno en <name>: <what>".
  ASSERT_TRUE(manejador_comandos(c, {"cargar", nullptr, r.para("cargar")}));
  ASSERT_TRUE(r.esperar(1));
  EXPECT_EQ(r.dadas[0].second, Respuesta::fallo(Fallo::mensaje("error interno en cargar: roto")));
}

// Task commands that wait do not hold up other commands, even when every
// thread of the blocking pool is busy.
TEST(ManejadorComandos, UnaTareaQueEsperaNoRetrasaAOtras) {
  std::promise<void> soltar_pool;
  std::shared_future<void> pool_libre = soltar_pool.get_future().share();
  std::vector<std::future<void>> ocupados;
  // Every thread of pool_bloqueante is occupied until soltar_pool is set, so any task command that
  // waits for a free pool thread would stall.
  for (unsigned i = 0; i < pool_bloqueante().hilos(); ++i)
    ocupados.push_back(en_bloqueante([pool_libre] { pool_libre.wait(); }));

  std::promise<void> soltar;
  std::shared_future<void> libre = soltar.get_future().share();
  ComandosRegistrados c;
  c.registrar("deshacer", [libre](const Argumentos&) {
    libre.wait();
    return Resultado<ordered_json>(nullptr);
  });
  c.registrar("cargar", [](const Argumentos&) { return Resultado<ordered_json>("vista"); });
  Respuestas r;
  // Both deshacer calls block on libre, and cargar is sent after them.
  ASSERT_TRUE(manejador_comandos(c, {"deshacer", json{{"perfil", "p"}}, r.para("deshacer")}));
  ASSERT_TRUE(manejador_comandos(c, {"deshacer", json{{"perfil", "q"}}, r.para("deshacer")}));
  ASSERT_TRUE(manejador_comandos(c, {"cargar", nullptr, r.para("cargar")}));
  // The first and only answer is cargar's, so neither the blocked deshacer calls nor the full pool
  // held it back.
  ASSERT_TRUE(r.esperar(1));
  {
    std::lock_guard lk(r.m);
    ASSERT_EQ(r.dadas.size(), 1u);
    EXPECT_EQ(r.dadas[0].first, "cargar");
  }
  // Releasing libre lets both deshacer calls answer; the pool is then freed and its occupants
  // joined before the promises go out of scope.
  soltar.set_value();
  EXPECT_TRUE(r.esperar(3));
  soltar_pool.set_value();
  for (auto& o : ocupados) o.wait();
}

}  // namespace
}  // namespace vurmo
