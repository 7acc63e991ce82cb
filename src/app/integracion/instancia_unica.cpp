/*
 * Claims a well-known session-bus name on a private connection so that one process holds it, and
 * makes a later launch hand its arguments and folder to the holder instead. `reclamar` exports the
 * ExecuteCallback object first, then asks the bus for the name without queueing. If the bus
 * answers that the name exists, it withdraws its own object, calls the holder's method, and
 * returns as Segunda. `Estado` owns the connection and the registration and is the method's user
 * data, so the callback reaches `al_relanzar` through it. `soltar` and `volver_a_reclamar` act
 * only for Primera, on that same connection.
 */
#include "app/integracion/instancia_unica.h"

#include <gio/gio.h>

#include <utility>

namespace vurmo {

namespace {

// RequestName's flag and answers, as D-Bus defines them.
constexpr guint32 kNoEncolar = 4;
constexpr guint32 kDueno = 1;
constexpr guint32 kYaDueno = 4;
// Because of kNoEncolar, a name already held gets this answer instead of putting this process in
// the queue.
constexpr guint32 kExiste = 3;

// One method taking a string array and a string and returning nothing, the shape the handler reads
// with "(as&s)" and answers with no value.
constexpr char kXml[] =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'>"
    "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
    "</method></interface></node>";

// Takes ownership of `error` and frees it; a null error gives the generic text.
Fallo fallo_bus(GError* error) {
  std::string texto = error != nullptr ? error->message : "error desconocido";
  g_clear_error(&error);
  return Fallo::mensaje("sin bus de sesión: " + texto);
}

// One call to the bus itself, waiting for its answer.
GVariant* llamar_bus(GDBusConnection* c, const char* metodo, GVariant* parametros, GError** error) {
  return g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", metodo, parametros, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

}  // namespace

// Lives at one address from registration to destruction, since it is user data of the exported
// object; `registro` 0 means no object is exported.
struct InstanciaUnica::Estado {
  GDBusConnection* conexion = nullptr;
  guint registro = 0;
  std::string nombre;
  Papel papel = Papel::Primera;
  AlRelanzar al_relanzar;

  // The object is unregistered before its connection is closed and released.
  ~Estado() {
    if (registro != 0) g_dbus_connection_unregister_object(conexion, registro);
    if (conexion != nullptr) {
      g_dbus_connection_close_sync(conexion, nullptr, nullptr);
      g_object_unref(conexion);
    }
  }
};

std::string nombre_instancia_unica(std::string_view identificador) {
  return std::string(identificador) + ".SingleInstance";
}

std::string ruta_instancia_unica(std::string_view nombre) {
  std::string ruta = "/";
  // Worked example: "org.my-app.SingleInstance" becomes "/org/my_app/SingleInstance".
  for (char c : nombre) ruta += c == '.' ? '/' : c == '-' ? '_' : c;
  return ruta;
}

Resultado<std::unique_ptr<InstanciaUnica>> InstanciaUnica::reclamar(
    std::string_view identificador, AlRelanzar al_relanzar, const std::vector<std::string>& argumentos,
    const std::string& carpeta) {
  auto e = std::make_unique<Estado>();
  e->nombre = nombre_instancia_unica(identificador);
  e->al_relanzar = std::move(al_relanzar);
  const std::string ruta = ruta_instancia_unica(e->nombre);

  GError* error = nullptr;
  gchar* direccion = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (direccion == nullptr) return fallo_bus(error);
  // A connection of its own: releasing or closing it touches nobody else's.
  e->conexion = g_dbus_connection_new_for_address_sync(
      direccion,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(direccion);
  if (e->conexion == nullptr) return fallo_bus(error);
  // Keeps a closed or lost bus connection from ending the whole process.
  g_dbus_connection_set_exit_on_close(e->conexion, FALSE);

  // The object is there before the name, so a launch that finds the name
  // always finds the method too.
  GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable kTabla = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parametros,
         GDBusMethodInvocation* invocacion, gpointer datos) {
        auto* estado = static_cast<Estado*>(datos);
        GVariantIter* iter = nullptr;
        const gchar* cwd = nullptr;
        // "&s" borrows `cwd` from the invocation's parameters, so it is copied into a string
        // before the reply below gives up the invocation.
        g_variant_get(parametros, "(as&s)", &iter, &cwd);
        std::vector<std::string> args;
        const gchar* a = nullptr;
        while (g_variant_iter_next(iter, "&s", &a)) args.emplace_back(a);
        g_variant_iter_free(iter);
        std::string carpeta_llamada = cwd;
        // The caller is answered before `al_relanzar` runs, so the waiting launch is not held by
        // whatever the callback does.
        g_dbus_method_invocation_return_value(invocacion, nullptr);
        if (estado->al_relanzar) estado->al_relanzar(std::move(args), std::move(carpeta_llamada));
      },
      nullptr,
      nullptr,
      {}};
  // `e.get()` stays valid after `e` moves into InstanciaUnica, because only the owning pointer
  // moves.
  e->registro = g_dbus_connection_register_object(e->conexion, ruta.c_str(), nodo->interfaces[0], &kTabla,
                                                  e.get(), nullptr, &error);
  g_dbus_node_info_unref(nodo);
  // On this or any later early return, `e`'s destructor unregisters what was registered and closes
  // the connection.
  if (e->registro == 0) return fallo_bus(error);

  GVariant* r =
      llamar_bus(e->conexion, "RequestName", g_variant_new("(su)", e->nombre.c_str(), kNoEncolar), &error);
  if (r == nullptr) return fallo_bus(error);
  guint32 respuesta = 0;
  g_variant_get(r, "(u)", &respuesta);
  g_variant_unref(r);
  // Papel keeps its default Primera here.
  if (respuesta == kDueno || respuesta == kYaDueno)
    return std::unique_ptr<InstanciaUnica>(new InstanciaUnica(std::move(e)));
  // Any other answer, such as being put in the queue, is a failure.
  if (respuesta != kExiste) return Fallo::mensaje("el bus rechazó el nombre " + e->nombre);

  // `registro` is cleared so the destructor does not unregister it a second time.
  g_dbus_connection_unregister_object(e->conexion, e->registro);
  e->registro = 0;
  GVariantBuilder lista;
  g_variant_builder_init(&lista, G_VARIANT_TYPE("as"));
  for (const auto& a : argumentos) g_variant_builder_add(&lista, "s", a.c_str());
  // Whether the running instance answers or not, this launch ends.
  GVariant* entregado = g_dbus_connection_call_sync(
      e->conexion, e->nombre.c_str(), ruta.c_str(), std::string(kInterfazInstancia).c_str(),
      std::string(kMetodoInstancia).c_str(), g_variant_new("(ass)", &lista, carpeta.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // The holder's reply and any error are dropped; either way this launch reports Segunda.
  if (entregado != nullptr) g_variant_unref(entregado);
  g_clear_error(&error);
  e->papel = Papel::Segunda;
  return std::unique_ptr<InstanciaUnica>(new InstanciaUnica(std::move(e)));
}

InstanciaUnica::InstanciaUnica(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
InstanciaUnica::~InstanciaUnica() = default;

InstanciaUnica::Papel InstanciaUnica::papel() const { return e_->papel; }

// Ignores any error from ReleaseName; a Segunda instance never held the name, so it has nothing to
// release.
void InstanciaUnica::soltar() {
  if (e_->papel != Papel::Primera) return;
  GError* error = nullptr;
  GVariant* r = llamar_bus(e_->conexion, "ReleaseName", g_variant_new("(s)", e_->nombre.c_str()), &error);
  if (r != nullptr) g_variant_unref(r);
  g_clear_error(&error);
}

// Uses the same no-queue request as `reclamar`, so a name taken by another process answers false
// instead of waiting.
bool InstanciaUnica::volver_a_reclamar() {
  if (e_->papel != Papel::Primera) return false;
  GError* error = nullptr;
  GVariant* r =
      llamar_bus(e_->conexion, "RequestName", g_variant_new("(su)", e_->nombre.c_str(), kNoEncolar), &error);
  if (r == nullptr) {
    g_clear_error(&error);
    return false;
  }
  guint32 respuesta = 0;
  g_variant_get(r, "(u)", &respuesta);
  g_variant_unref(r);
  return respuesta == kDueno || respuesta == kYaDueno;
}

}  // namespace vurmo
