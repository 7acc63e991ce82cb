// The single-instance hand-off on a private session bus (dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../pagina_prueba.h"
#include "app/integracion/instancia_unica.h"

namespace vurmo {
namespace {

using prueba::iterar_hasta;
using Papel = InstanciaUnica::Papel;

constexpr char kId[] = "online.serversvurmo.vurmosync";

struct Llegada {
  std::vector<std::string> argumentos;
  std::string carpeta;
};

// Claims the name as another launch would, on a thread of its own (the
// holder answers on this thread's main loop).
std::future<Resultado<std::unique_ptr<InstanciaUnica>>> lanzar(std::vector<std::string> argumentos,
                                                               std::string carpeta) {
  return std::async(std::launch::async, [argumentos, carpeta] {
    return InstanciaUnica::reclamar(
        kId, [](auto, auto) { ADD_FAILURE() << "the second launch got a call"; }, argumentos, carpeta);
  });
}

// Claims the name as the running program, recording every later launch.
Resultado<std::unique_ptr<InstanciaUnica>> reclamar_primera(std::vector<Llegada>& llegadas) {
  return InstanciaUnica::reclamar(
      kId,
      [&llegadas](auto args, auto cwd) {
        llegadas.push_back({args, cwd});
      },
      {"/opt/VurmoSync.AppImage"}, "/");
}

TEST(InstanciaUnicaEnElBus, LaSegundaEntregaSusArgumentos) {
  std::vector<Llegada> llegadas;
  auto primera = reclamar_primera(llegadas);
  ASSERT_TRUE(primera.ok()) << primera.fallo();
  EXPECT_EQ((*primera)->papel(), Papel::Primera);

  auto segunda = lanzar({"/opt/VurmoSync.AppImage", "--oculto", "ñandú"}, "/home/ana");
  ASSERT_TRUE(iterar_hasta([&] { return !llegadas.empty(); }));
  auto r = segunda.get();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ((*r)->papel(), Papel::Segunda);
  ASSERT_EQ(llegadas.size(), 1u);
  EXPECT_EQ(llegadas[0].argumentos,
            (std::vector<std::string>{"/opt/VurmoSync.AppImage", "--oculto", "ñandú"}));
  EXPECT_EQ(llegadas[0].carpeta, "/home/ana");

  // A holder that lets go and takes the name back (a restart that could not
  // start the new program) gets the next launch again.
  (*primera)->soltar();
  ASSERT_TRUE((*primera)->volver_a_reclamar());
  auto otra = lanzar({"/opt/VurmoSync.AppImage"}, "/tmp");
  ASSERT_TRUE(iterar_hasta([&] { return llegadas.size() == 2; }));
  auto r2 = otra.get();
  ASSERT_TRUE(r2.ok()) << r2.fallo();
  EXPECT_EQ((*r2)->papel(), Papel::Segunda);

  // Once the holder lets go, the next launch starts on its own.
  (*primera)->soltar();
  auto tercera = InstanciaUnica::reclamar(kId, {}, {}, "/");
  ASSERT_TRUE(tercera.ok()) << tercera.fallo();
  EXPECT_EQ((*tercera)->papel(), Papel::Primera);
  tercera->reset();
  // Ending the holder frees the name too.
  auto cuarta = InstanciaUnica::reclamar(kId, {}, {}, "/");
  ASSERT_TRUE(cuarta.ok());
  EXPECT_EQ((*cuarta)->papel(), Papel::Primera);
}

// Any launcher that speaks the interface reaches the holder: the name, path,
// interface and method as another implementation would call them.
TEST(InstanciaUnicaEnElBus, InterfazEnElBus) {
  std::vector<Llegada> llegadas;
  auto primera = reclamar_primera(llegadas);
  ASSERT_TRUE(primera.ok()) << primera.fallo();

  auto llamada = std::async(std::launch::async, [] {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (c == nullptr) return std::string(error->message);
    GVariant* r = g_dbus_connection_call_sync(
        c, "online.serversvurmo.vurmosync.SingleInstance", "/online/serversvurmo/vurmosync/SingleInstance",
        "org.SingleInstance.DBus", "ExecuteCallback", g_variant_new_parsed("(['vurmosync', '--x'], '/tmp')"),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::string resultado = r != nullptr ? "ok" : error->message;
    if (r != nullptr) g_variant_unref(r);
    g_clear_error(&error);
    g_object_unref(c);
    return resultado;
  });
  ASSERT_TRUE(iterar_hasta(
      [&] { return llamada.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(llamada.get(), "ok");
  ASSERT_EQ(llegadas.size(), 1u);
  EXPECT_EQ(llegadas[0].argumentos, (std::vector<std::string>{"vurmosync", "--x"}));
  EXPECT_EQ(llegadas[0].carpeta, "/tmp");
}

}  // namespace
}  // namespace vurmo
