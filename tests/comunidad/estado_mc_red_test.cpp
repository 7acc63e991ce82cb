// The status query against fake Minecraft servers on the loopback interface:
// answering well, slowly, with garbage, closing early, refusing, or never
// completing the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comunidad/estado_mc.h"
#include "soporte/servidor_mc.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;
using prueba::ClienteMc;
using prueba::respuesta_mc;
using prueba::ServidorMcFalso;

// Short enough to keep the suite fast, long enough for a loaded machine to
// finish a loopback exchange well within it.
constexpr auto kLimiteCorto = 400ms;
constexpr auto kLimiteHolgado = 10s;

constexpr std::string_view kEstadoCompleto =
    R"({"version":{"name":"Paper 1.21.1","protocol":767},)"
    R"("players":{"max":100,"online":2,"sample":[{"name":"Ana","id":"1"},{"name":"Beto","id":"2"}]},)"
    R"("description":{"text":"Vurmo"},"favicon":"data:image/png;base64,iVBO\nRw0K"})";

const EstadoMc kEsperadoCompleto{
    true, 2, 100, "Paper 1.21.1", {"Ana", "Beto"}, "data:image/png;base64,iVBORw0K"};

EstadoMc en_linea(std::uint32_t jugadores = 0, std::uint32_t maximo = 0, std::string version = "") {
  return {true, jugadores, maximo, std::move(version), {}, std::nullopt};
}

// Answers the request with `json`, then waits for the client to close.
ServidorMcFalso::Atender responde(std::string json) {
  return [json = std::move(json)](ClienteMc& c) {
    if (!c.leer_peticion()) return;
    c.enviar(respuesta_mc(json));
    c.esperar_cierre();
  };
}

std::string en(std::uint16_t puerto, std::string_view host = "127.0.0.1") {
  return std::string(host) + ":" + std::to_string(puerto);
}

// A resolver that records what it was asked and answers from a fixed list.
struct ResolverPrueba {
  std::vector<DestinoTcp> destinos;
  bool falla = false;
  std::shared_ptr<std::vector<std::pair<std::string, std::uint16_t>>> preguntas =
      std::make_shared<std::vector<std::pair<std::string, std::uint16_t>>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();

  ResolverMc funcion() const {
    return [*this](const std::string& host, std::uint16_t puerto) -> Resultado<std::vector<DestinoTcp>> {
      std::lock_guard lk(*m);
      preguntas->emplace_back(host, puerto);
      if (falla) return Fallo::red("nombre desconocido");
      return destinos;
    };
  }
};

DestinoTcp local(std::uint16_t puerto) { return *destino_literal("127.0.0.1", puerto); }

OpcionesConsultaMc opciones(std::chrono::milliseconds limite, ResolverMc resolver = resolver_sistema) {
  return {limite, std::move(resolver)};
}

TEST(ConsultaMc, ServidorQueRespondeBien) {
  ServidorMcFalso s(responde(std::string(kEstadoCompleto)));
  EXPECT_EQ(consultar_estado(en(s.puerto()), opciones(kLimiteHolgado)), kEsperadoCompleto);
  EXPECT_EQ(s.conexiones(), 1u);
}

TEST(ConsultaMc, BytesEnviadosYNombreResueltoConElPuertoDeLaDireccion) {
  ServidorMcFalso s(responde("{}"));
  ResolverPrueba r{.destinos = {local(s.puerto())}};
  // "mc.ab.cd" is 8 bytes: the handshake is 19 bytes, then the request 01 00.
  const EstadoMc e =
      consultar_estado("mc.ab.cd:" + std::to_string(s.puerto()), opciones(kLimiteHolgado, r.funcion()));
  EXPECT_EQ(e, en_linea());
  ASSERT_EQ(r.preguntas->size(), 1u);
  EXPECT_EQ((*r.preguntas)[0], std::make_pair(std::string("mc.ab.cd"), s.puerto()));
  const std::string esperado = std::string("\x12\x00\xFF\xFF\xFF\xFF\x0F\x08mc.ab.cd", 16) +
                               static_cast<char>(s.puerto() >> 8) + static_cast<char>(s.puerto() & 0xFF) +
                               std::string("\x01\x01\x00", 3);
  EXPECT_EQ(s.recibido(), esperado);
}

TEST(ConsultaMc, RespuestaLentaDentroDelLimite) {
  // Every byte of the reply arrives on its own, with a pause between them.
  ServidorMcFalso s([](ClienteMc& c) {
    if (!c.leer_peticion()) return;
    c.enviar(respuesta_mc(R"({"players":{"online":7,"max":8}})"), 2ms);
    c.esperar_cierre();
  });
  EXPECT_EQ(consultar_estado(en(s.puerto()), opciones(kLimiteHolgado)), en_linea(7, 8));
}

TEST(ConsultaMc, BytesDeMasTrasElTextoNoSeEsperan) {
  // The server keeps the connection open and sends more after the text: the
  // query ends on the text alone.
  ServidorMcFalso s([](ClienteMc& c) {
    if (!c.leer_peticion()) return;
    c.enviar(respuesta_mc(R"({"version":{"name":"x"}})") + std::string(5000, '\x01'));
    c.esperar_cierre();
  });
  EXPECT_EQ(consultar_estado(en(s.puerto()), opciones(kLimiteHolgado)), en_linea(0, 0, "x"));
}

TEST(ConsultaMc, FallosQueDanElRegistroFueraDeLinea) {
  struct Caso {
    const char* nombre;
    ServidorMcFalso::Atender atender;
    std::chrono::milliseconds limite;
  };
  const std::string bien = respuesta_mc(std::string(kEstadoCompleto));
  const Caso casos[] = {
      {"nunca responde", [](ClienteMc& c) { c.esperar_cierre(); }, kLimiteCorto},
      {"lee la petición y calla",
       [](ClienteMc& c) {
         c.leer_peticion();
         c.esperar_cierre();
       },
       kLimiteCorto},
      {"media respuesta y calla",
       [bien](ClienteMc& c) {
         if (!c.leer_peticion()) return;
         c.enviar(bien.substr(0, bien.size() / 2));
         c.esperar_cierre();
       },
       kLimiteCorto},
      {"demasiado lento",
       [bien](ClienteMc& c) {
         if (!c.leer_peticion()) return;
         c.enviar(bien, 20ms);
       },
       kLimiteCorto},
      {"cierra en cuanto acepta", [](ClienteMc&) {}, kLimiteHolgado},
      {"cierra con reset", [](ClienteMc& c) { c.cerrar_con_reset(); }, kLimiteHolgado},
      {"cierra tras la petición", [](ClienteMc& c) { c.leer_peticion(); }, kLimiteHolgado},
      {"cierra a media respuesta",
       [bien](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(bien.substr(0, bien.size() - 1));
       },
       kLimiteHolgado},
      {"cierra con reset a media respuesta",
       [bien](ClienteMc& c) {
         if (!c.leer_peticion()) return;
         c.enviar(bien.substr(0, 10));
         c.cerrar_con_reset();
       },
       kLimiteHolgado},
      {"responde HTTP",
       [](ClienteMc& c) {
         c.leer_peticion();
         c.enviar("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
       },
       kLimiteHolgado},
      {"JSON roto",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(respuesta_mc(R"({"players":{"online":1})"));
         c.esperar_cierre();
       },
       kLimiteHolgado},
      {"texto de largo 0",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(respuesta_mc(""));
         c.esperar_cierre();
       },
       kLimiteHolgado},
      {"largo de paquete 0",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(std::string("\x00\x00\x02{}", 5));
         c.esperar_cierre();
       },
       kLimiteHolgado},
      {"largo de paquete 2^20+1",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(std::string("\x81\x80\x40\x00\x02{}", 7));
         c.esperar_cierre();
       },
       kLimiteHolgado},
      {"varint de seis bytes",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(std::string("\x80\x80\x80\x80\x80\x01", 6));
         c.esperar_cierre();
       },
       kLimiteHolgado},
      {"basura binaria",
       [](ClienteMc& c) {
         if (c.leer_peticion()) c.enviar(std::string(64, '\xFF'));
         c.esperar_cierre();
       },
       kLimiteHolgado},
  };
  for (const auto& c : casos) {
    ServidorMcFalso s(c.atender);
    EXPECT_EQ(consultar_estado(en(s.puerto()), opciones(c.limite)), EstadoMc{}) << c.nombre;
    EXPECT_EQ(s.conexiones(), 1u) << c.nombre;
  }
}

TEST(ConsultaMc, ServidorQueCortaMientrasSeEscribe) {
  // A host of 16 MiB (hosts have no length limit) makes a handshake far
  // larger than the socket buffers, so it goes out in pieces; the server
  // reads a little and resets the connection while the query still writes.
  ServidorMcFalso s([](ClienteMc& c) {
    if (c.leer_bytes(1000)) c.cerrar_con_reset();
  });
  ResolverPrueba r{.destinos = {local(s.puerto())}};
  EXPECT_EQ(consultar_estado(std::string(16u << 20, 'h'), opciones(kLimiteHolgado, r.funcion())), EstadoMc{});
}

TEST(ConsultaMc, TextoAnunciadoEnormeSeCortaEn1MiB) {
  // The text announces 4 GiB - 1 bytes; 1 MiB of it is a whole JSON string,
  // and the server then stays open: the query reads exactly the cap and ends.
  ServidorMcFalso s([](ClienteMc& c) {
    if (!c.leer_peticion()) return;
    const std::string texto = "\"" + std::string(kMaximoTextoMc - 2, 'a') + "\"";
    c.enviar(std::string("\x10\x00\xFF\xFF\xFF\xFF\x0F", 7) + texto + "resto");
    c.esperar_cierre();
  });
  EXPECT_EQ(consultar_estado(en(s.puerto()), opciones(kLimiteHolgado)), en_linea());
}

TEST(ConsultaMc, ConexionRechazadaYPuertoCero) {
  EXPECT_EQ(consultar_estado(en(prueba::puerto_cerrado()), opciones(kLimiteHolgado)), EstadoMc{});
  EXPECT_EQ(consultar_estado("127.0.0.1:0", opciones(kLimiteHolgado)), EstadoMc{});
}

TEST(ConsultaMc, ServidorMudoAgotaElLimite) {
  // The kernel completes the connection but nobody ever answers.
  prueba::ServidorMudo mudo;
  EXPECT_EQ(consultar_estado(en(mudo.puerto()), opciones(kLimiteCorto)), EstadoMc{});
}

TEST(ConsultaMc, DireccionesEnOrdenHastaLaPrimeraQueConecta) {
  ServidorMcFalso bueno(responde(std::string(kEstadoCompleto)));
  ServidorMcFalso otro(responde("{}"));
  // A refused address is passed over; the first that connects is used and
  // the rest are never tried.
  ResolverPrueba r{
      .destinos = {local(prueba::puerto_cerrado()), local(bueno.puerto()), local(otro.puerto())}};
  EXPECT_EQ(consultar_estado("mc.vurmo.net", opciones(kLimiteHolgado, r.funcion())), kEsperadoCompleto);
  EXPECT_EQ(bueno.conexiones(), 1u);
  EXPECT_EQ(otro.conexiones(), 0u);
  ASSERT_EQ(r.preguntas->size(), 1u);
  EXPECT_EQ((*r.preguntas)[0], std::make_pair(std::string("mc.vurmo.net"), std::uint16_t{25565}));
  // The handshake names the host as written and the port of the address.
  EXPECT_EQ(bueno.recibido().substr(7, 15), std::string("\x0Cmc.vurmo.net\x63\xDD", 15));

  // Every address refused.
  ResolverPrueba todos{.destinos = {local(prueba::puerto_cerrado()), local(prueba::puerto_cerrado())}};
  EXPECT_EQ(consultar_estado("mc.vurmo.net", opciones(kLimiteHolgado, todos.funcion())), EstadoMc{});
}

TEST(ConsultaMc, PrimeraDireccionQueNoCompletaAgotaElLimite) {
  // The first address never completes its connection; the second would
  // answer, but the query waits on the first until the limit passes.
  prueba::EscuchaSaturada saturada;
  ServidorMcFalso bueno(responde(std::string(kEstadoCompleto)));
  ResolverPrueba r{.destinos = {local(saturada.puerto()), local(bueno.puerto())}};
  EXPECT_EQ(consultar_estado("mc.vurmo.net", opciones(kLimiteCorto, r.funcion())), EstadoMc{});
  EXPECT_EQ(bueno.conexiones(), 0u);
}

TEST(ConsultaMc, NombresQueNoResuelven) {
  ResolverPrueba falla;
  falla.falla = true;
  ResolverPrueba vacio{};
  EXPECT_EQ(consultar_estado("no.existe:25570", opciones(kLimiteHolgado, falla.funcion())), EstadoMc{});
  EXPECT_EQ(consultar_estado("vacio", opciones(kLimiteHolgado, vacio.funcion())), EstadoMc{});
  // The empty address is looked up as it is, on the default port.
  EXPECT_EQ(consultar_estado("", opciones(kLimiteHolgado, falla.funcion())), EstadoMc{});
  ASSERT_EQ(falla.preguntas->size(), 2u);
  EXPECT_EQ((*falla.preguntas)[0], std::make_pair(std::string("no.existe"), std::uint16_t{25570}));
  EXPECT_EQ((*falla.preguntas)[1], std::make_pair(std::string(), std::uint16_t{25565}));
  // A resolver that throws only makes the server offline.
  const ResolverMc lanza = [](const std::string&, std::uint16_t) -> Resultado<std::vector<DestinoTcp>> {
    throw std::runtime_error("roto");
  };
  EXPECT_EQ(consultar_estado("x", opciones(kLimiteHolgado, lanza)), EstadoMc{});
}

TEST(ConsultaMc, BusquedaQueNoTerminaSeAbandonaAlVencerElLimite) {
  // The lookup blocks until the test lets it go, which it does only after the
  // query has answered: the query must not wait for it.
  struct Compuerta {
    std::mutex m;
    std::condition_variable cv;
    bool abierta = false;
    bool terminada = false;
  };
  auto compuerta = std::make_shared<Compuerta>();
  ServidorMcFalso bueno(responde("{}"));
  const std::uint16_t puerto = bueno.puerto();
  const ResolverMc lento = [compuerta, puerto](const std::string&,
                                               std::uint16_t) -> Resultado<std::vector<DestinoTcp>> {
    std::unique_lock lk(compuerta->m);
    compuerta->cv.wait(lk, [&] { return compuerta->abierta; });
    compuerta->terminada = true;
    compuerta->cv.notify_all();
    return std::vector<DestinoTcp>{local(puerto)};
  };
  EXPECT_EQ(consultar_estado("lento.example", opciones(kLimiteCorto, lento)), EstadoMc{});
  std::unique_lock lk(compuerta->m);
  EXPECT_FALSE(compuerta->terminada);
  compuerta->abierta = true;
  compuerta->cv.notify_all();
  // The abandoned lookup finishes on the pool; its answer is dropped and no
  // connection is made with it.
  compuerta->cv.wait(lk, [&] { return compuerta->terminada; });
  lk.unlock();
  EXPECT_EQ(bueno.conexiones(), 0u);
}

TEST(ConsultaMc, DireccionesIpv6) {
  std::unique_ptr<ServidorMcFalso> s;
  try {
    s = std::make_unique<ServidorMcFalso>(responde(std::string(kEstadoCompleto)), "::1");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "sin IPv6 en la interfaz local";
  }
  // An unbracketed address is cut at its last colon and used directly.
  ResolverPrueba nadie;
  nadie.falla = true;
  EXPECT_EQ(consultar_estado(en(s->puerto(), "::1"), opciones(kLimiteHolgado, nadie.funcion())),
            kEsperadoCompleto);
  EXPECT_TRUE(nadie.preguntas->empty());
  // Brackets stay in the host, which then goes to the resolver and fails.
  EXPECT_EQ(
      consultar_estado("[::1]:" + std::to_string(s->puerto()), opciones(kLimiteHolgado, nadie.funcion())),
      EstadoMc{});
  ASSERT_EQ(nadie.preguntas->size(), 1u);
  EXPECT_EQ((*nadie.preguntas)[0], std::make_pair(std::string("[::1]"), s->puerto()));
  EXPECT_EQ(s->conexiones(), 1u);
}

TEST(ConsultaMc, ResolverDelSistemaConLocalhost) {
  // "localhost" comes from the hosts file; whichever loopback address the
  // resolver gives first, the query reaches the server on 127.0.0.1.
  auto destinos = resolver_sistema("localhost", 25565);
  ASSERT_TRUE(destinos.ok()) << destinos.fallo();
  ASSERT_FALSE(destinos->empty());
  ServidorMcFalso s(responde(std::string(kEstadoCompleto)));
  EXPECT_EQ(consultar_estado(en(s.puerto(), "localhost"), opciones(kLimiteHolgado)), kEsperadoCompleto);
  EXPECT_FALSE(resolver_sistema(std::string("localhost\0.evil", 15), 25565).ok());
}

TEST(ConsultaMc, ConsultasSimultaneasNoCompartenNada) {
  ServidorMcFalso s([](ClienteMc& c) {
    if (!c.leer_peticion()) return;
    c.enviar(respuesta_mc(R"({"players":{"online":1,"max":2}})"), 1ms);
    c.esperar_cierre();
  });
  constexpr int kConsultas = 8;
  std::vector<EstadoMc> resultados(kConsultas);
  std::vector<std::thread> hilos;
  for (int i = 0; i < kConsultas; ++i)
    hilos.emplace_back([&, i] {
      resultados[static_cast<std::size_t>(i)] = consultar_estado(en(s.puerto()), opciones(kLimiteHolgado));
    });
  for (auto& h : hilos) h.join();
  for (const auto& r : resultados) EXPECT_EQ(r, en_linea(1, 2));
  EXPECT_EQ(s.conexiones(), static_cast<std::size_t>(kConsultas));
}

}  // namespace
}  // namespace vurmo
