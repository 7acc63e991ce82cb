// Notifications reach a notification service on a private session bus
// (dbus-run-session): a fake one of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/integracion/notificaciones.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;

// One Notify call as the fake service decoded it; only the number of action strings is kept, and
// caducidad is the expire-timeout argument.
struct Recibida {
  std::string aplicacion, icono, titulo, cuerpo;
  std::size_t acciones = 0;
  int caducidad = 0;
};

// GDBus checks incoming calls against these signatures, so Notify's eight in-arguments must stay
// in step with the format that the handler unpacks.
constexpr char kXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The freedesktop notification service, answering on a thread and main
// context of its own while the test waits.
class ServicioNotificaciones {
 public:
  // Blocks until the service thread has registered the object and requested the name, so
  // notifications sent right after construction have somewhere to go.
  ServicioNotificaciones() {
    hilo_ = std::thread([this] { servir(); });
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return listo_; });
  }
  // bucle_ is set before listo_ is signalled, so it exists here; quitting it lets servir() return
  // and free its objects before the join.
  ~ServicioNotificaciones() {
    g_main_loop_quit(bucle_);
    hilo_.join();
  }

  // Waits until `n` notifications came.
  std::vector<Recibida> esperar(std::size_t n) {
    std::unique_lock lk(m_);
    // Gives up after 30 seconds and returns whatever arrived, leaving the count check to the
    // caller; the copy is taken under the lock.
    cv_.wait_for(lk, 30s, [&] { return recibidas_.size() >= n; });
    return recibidas_;
  }

 private:
  void servir() {
    GMainContext* ctx = g_main_context_new();
    // The object registered below is dispatched on the thread-default context at registration
    // time, so handlers run on this thread's loop and not the test's.
    g_main_context_push_thread_default(ctx);
    bucle_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kTabla = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* p,
           GDBusMethodInvocation* inv, gpointer datos) {
          // datos is the `this` passed to g_dbus_connection_register_object.
          auto* s = static_cast<ServicioNotificaciones*>(datos);
          const std::string m = metodo;
          if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(inv,
                                                  g_variant_new("(ssss)", "prueba", "vurmo", "1", "1.2"));
          } else if (m == "GetCapabilities") {
            g_dbus_method_invocation_return_value(inv, g_variant_new_parsed("(['body'],)"));
          } else if (m == "Notify") {
            const gchar *app, *icono, *titulo, *cuerpo;
            guint32 reemplaza;
            GVariantIter* acciones;
            GVariant* pistas;
            gint32 caducidad;
            // The &s strings are borrowed from p and live only while the handler runs, so they are
            // copied into Recibida; @a{sv} takes a reference that must be dropped.
            g_variant_get(p, "(&su&s&s&sas@a{sv}i)", &app, &reemplaza, &icono, &titulo, &cuerpo, &acciones,
                          &pistas, &caducidad);
            {
              // recibidas_ is read by esperar() on the test thread, so it is written only under
              // m_.
              std::lock_guard lk(s->m_);
              s->recibidas_.push_back(
                  {app, icono, titulo, cuerpo, g_variant_iter_n_children(acciones), caducidad});
            }
            g_variant_iter_free(acciones);
            g_variant_unref(pistas);
            s->cv_.notify_all();
            // Notify must answer with a notification id; a constant serves because nothing here
            // replaces or closes one.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
          } else {
            // CloseNotification, the only other declared method, gets an empty reply.
            g_dbus_method_invocation_return_value(inv, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", nodo->interfaces[0], &kTabla, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(nodo);
    // Takes the well-known name so the notifier's calls reach this object; the reply is not
    // inspected.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r != nullptr) g_variant_unref(r);
    {
      // Set under m_ so the constructor's wait predicate cannot miss it.
      std::lock_guard lk(m_);
      listo_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(bucle_);
    g_object_unref(c);
    g_main_loop_unref(bucle_);
    // The context is popped before the last reference is dropped.
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool listo_ = false;
  std::vector<Recibida> recibidas_;
  GMainLoop* bucle_ = nullptr;
  std::thread hilo_;
};

TEST(Notificaciones, LleganConTituloYCuerpoExactos) {
  ServicioNotificaciones servicio;
  Notificador notificar = notificador_del_escritorio("VurmoSync");
  // Markup characters, quotes and non-ASCII text must arrive verbatim, with no escaping.
  notificar("VurmoSync sigue funcionando", "Ajustes → Salir. <b>no</b> & \"más\"");
  notificar("Hay una actualización", "segunda");
  const auto r = servicio.esperar(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].aplicacion, "VurmoSync");
  EXPECT_EQ(r[0].titulo, "VurmoSync sigue funcionando");
  EXPECT_EQ(r[0].cuerpo, "Ajustes → Salir. <b>no</b> & \"más\"");
  EXPECT_EQ(r[0].icono, "");
  EXPECT_EQ(r[0].acciones, 0u);
  // The notifier leaves icon and actions empty and sends -1 as the timeout.
  EXPECT_EQ(r[0].caducidad, -1);  // the service's own default
  EXPECT_EQ(r[1].titulo, "Hay una actualización");
}

}  // namespace
}  // namespace vurmo
