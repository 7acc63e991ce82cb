// A stand-in for the desktop's settings portal on the test's own session bus:
// it answers the colour-scheme question and announces changes, on a
// connection and a thread of its own, so that it answers whatever the test's
// thread is doing (iterating GTK's loop or waiting for another process).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vurmo::prueba {

// Runs a private GLib loop on a thread of its own. The constructor blocks until correr has
// connected, registered the object and asked for the name. Calls then reach atender on that
// thread, while cambiar and preguntas run on the test's thread; the two threads share valor_
// atomically and preguntas_ under m_.
class PortalFalso {
 public:
  // A portal whose color-scheme is `valor`; an `antiguo` one knows only the
  // older Read, as portals before ReadOne did.
  explicit PortalFalso(std::uint32_t valor, bool antiguo = false) : valor_(valor) {
    std::promise<void> listo;
    auto hecho = listo.get_future();
    // The thread uses `listo` only up to set_value, so this local promise may go once the wait
    // returns. set_value is reached even when connecting fails, so the constructor never hangs.
    hilo_ = std::thread([this, antiguo, &listo] { correr(antiguo, listo); });
    hecho.wait();
  }

  ~PortalFalso() {
    // Quit from inside the loop, so that a loop that has not started yet
    // still ends.
    if (bucle_ != nullptr) {
      // The source goes on the portal's own context, so the quit runs on the portal thread;
      // attaching keeps a reference, hence the unref right after.
      GSource* fin = g_idle_source_new();
      g_source_set_callback(
          fin,
          [](gpointer b) {
            g_main_loop_quit(static_cast<GMainLoop*>(b));
            return G_SOURCE_REMOVE;
          },
          bucle_, nullptr);
      g_source_attach(fin, g_main_loop_get_context(bucle_));
      g_source_unref(fin);
    }
    hilo_.join();
    // The name goes with the connection; wait until the bus has seen it go,
    // so that the next portal can take it.
    GDBusConnection* sesion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Up to 500 checks 10 ms apart, about 5 s. A check that fails counts as no owner and ends the
    // wait.
    for (int i = 0; sesion != nullptr && i < 500 && tiene_dueno(sesion); ++i) g_usleep(10000);
    if (sesion != nullptr) g_object_unref(sesion);
  }

  PortalFalso(const PortalFalso&) = delete;
  PortalFalso& operator=(const PortalFalso&) = delete;

  // The desktop changes its preference.
  void cambiar(std::uint32_t valor) {
    // Stored before the signal goes out, so a ReadOne that follows the change already sees the new
    // value.
    valor_ = valor;
    cambiar_otro("org.freedesktop.appearance", "color-scheme", valor);
  }

  // The desktop changes any setting.
  void cambiar_otro(const char* espacio, const char* clave, std::uint32_t valor) {
    // A null destination broadcasts to every listener, and the flush sends the signal before the
    // method returns. valor_ is left as it is, so reads still answer the earlier scheme.
    g_dbus_connection_emit_signal(bus_, nullptr, kObjeto, kInterfaz, "SettingChanged",
                                  g_variant_new("(ssv)", espacio, clave, g_variant_new_uint32(valor)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Each question asked so far, as "<method> <namespace> <key>".
  std::vector<std::string> preguntas() const {
    // A copy taken under the lock, since atender appends from the portal thread.
    std::lock_guard<std::mutex> l(m_);
    return preguntas_;
  }

  static constexpr const char* kNombre = "org.freedesktop.portal.Desktop";
  static constexpr const char* kObjeto = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterfaz = "org.freedesktop.portal.Settings";

 private:
  static bool tiene_dueno(GDBusConnection* sesion) {
    GVariant* r = g_dbus_connection_call_sync(sesion, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kNombre),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean tiene = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &tiene);
      g_variant_unref(r);
    }
    return tiene != FALSE;
  }

  void atender(const gchar* metodo, GVariant* params, GDBusMethodInvocation* llamada) {
    const gchar* espacio = nullptr;
    const gchar* clave = nullptr;
    // The &s format borrows the strings from params for this call only. Each question is recorded
    // before its key is checked, so unknown keys show up in preguntas too.
    g_variant_get(params, "(&s&s)", &espacio, &clave);
    {
      std::lock_guard<std::mutex> l(m_);
      preguntas_.push_back(std::string(metodo) + " " + espacio + " " + clave);
    }
    if (std::string(espacio) != "org.freedesktop.appearance" || std::string(clave) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(llamada, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    // ReadOne answers (v) holding the uint32; Read answers (v) holding a variant that holds it.
    GVariant* valor = g_variant_new_uint32(valor_);
    // Read wraps the value once more than ReadOne.
    if (std::string(metodo) == "Read") valor = g_variant_new_variant(valor);
    g_dbus_method_invocation_return_value(llamada, g_variant_new("(v)", valor));
  }

  void correr(bool antiguo, std::promise<void>& listo) {
    // The context is pushed as thread-default before the connection exists, so GDBus dispatches
    // incoming calls to this thread's loop and not to the test's.
    GMainContext* contexto = g_main_context_new();
    g_main_context_push_thread_default(contexto);
    GError* error = nullptr;
    gchar* direccion = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, opened by address, so closing it gives up the portal's name and
    // leaves the test's connection alone; the flags make it authenticate and join the bus.
    if (direccion != nullptr)
      bus_ = g_dbus_connection_new_for_address_sync(
          direccion,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(direccion);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(antiguo ? kXmlAntiguo : kXmlActual, nullptr);
    guint registro = 0;
    if (bus_ != nullptr) {
      // Static because the connection keeps the table's address while the object stays registered;
      // `this` travels as user data to reach atender.
      static const GDBusInterfaceVTable tabla = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* params,
             GDBusMethodInvocation* llamada,
             gpointer datos) { static_cast<PortalFalso*>(datos)->atender(metodo, params, llamada); },
          nullptr, nullptr, {}};
      registro =
          g_dbus_connection_register_object(bus_, kObjeto, nodo->interfaces[0], &tabla, this, nullptr, &error);
      EXPECT_NE(registro, 0u) << (error ? error->message : "");
      g_clear_error(&error);
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kNombre, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      EXPECT_NE(r, nullptr) << (error ? error->message : "");
      g_clear_error(&error);
      if (r != nullptr) {
        guint32 resultado = 0;
        g_variant_get(r, "(u)", &resultado);
        EXPECT_EQ(resultado, 1u) << "the portal's name is taken";
        g_variant_unref(r);
      }
      // Made only when the bus exists. A null bucle_ tells both this thread and the destructor
      // that there is no loop to run or quit.
      bucle_ = g_main_loop_new(contexto, FALSE);
    }
    listo.set_value();
    if (bucle_ != nullptr) g_main_loop_run(bucle_);
    // The object is unregistered and the connection closed before the loop and context go, so no
    // call is dispatched to a freed object.
    if (bus_ != nullptr) {
      if (registro != 0) g_dbus_connection_unregister_object(bus_, registro);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_dbus_node_info_unref(nodo);
    if (bucle_ != nullptr) g_main_loop_unref(bucle_);
    g_main_context_pop_thread_default(contexto);
    g_main_context_unref(contexto);
  }

  static constexpr const char* kXmlActual = R"(<node><interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface></node>)";
  static constexpr const char* kXmlAntiguo = R"(<node><interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface></node>)";

  // Atomic because cambiar writes it on the test's thread while atender reads it on the portal
  // thread.
  std::atomic<std::uint32_t> valor_;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* bucle_ = nullptr;
  std::thread hilo_;
  mutable std::mutex m_;
  std::vector<std::string> preguntas_;
};

}  // namespace vurmo::prueba
