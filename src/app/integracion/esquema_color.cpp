/*
 * Follows the desktop's light or dark preference through the settings portal on the session bus
 * and mirrors it in GTK's prefer-dark setting. seguir records that setting's value at start, then
 * gets the bus asynchronously; once connected it subscribes to SettingChanged before asking
 * ReadOne, and falls back to Read when the portal lacks that method. Every callback holds only a
 * weak pointer to the shared Estado, so a reply arriving after destruction does nothing, and the
 * destructor cancels pending calls and unsubscribes. Each answer, change or failure goes through
 * Estado::aplicar, which sets the preference and then calls al_aplicar.
 */
#include "app/integracion/esquema_color.h"

#include <string>

namespace vurmo {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kObjetoPortal = "/org/freedesktop/portal/desktop";
constexpr const char* kInterfazAjustes = "org.freedesktop.portal.Settings";
constexpr const char* kEspacioApariencia = "org.freedesktop.appearance";
constexpr const char* kClaveEsquema = "color-scheme";
constexpr const char* kPreferirOscuro = "gtk-application-prefer-dark-theme";

}  // namespace

// Only a portal value equal to Oscuro forces dark; any other value, or none, falls back to what
// GTK had when following began, so a light portal never overrides a dark setting chosen before.
bool preferir_oscuro(std::optional<std::uint32_t> portal, bool oscuro_al_inicio) {
  if (portal == static_cast<std::uint32_t>(EsquemaPortal::Oscuro)) return true;
  return oscuro_al_inicio;
}

// Peels variant wrappers and one-child tuples until a uint32 appears: a Read reply, a tuple
// holding a variant holding a variant holding 1, yields 1 on the fourth round. Any other type
// gives none.
std::optional<std::uint32_t> valor_esquema(GVariant* valor) {
  if (valor == nullptr) return std::nullopt;
  // Its own reference, so the loop can unref every layer alike without touching the caller's.
  GVariant* v = g_variant_ref(valor);
  // A portal wraps the value at most twice, in a reply tuple around that:
  // a few rounds are plenty, and a hostile reply cannot make us loop long.
  for (int vuelta = 0; vuelta < 8; ++vuelta) {
    GVariant* dentro = nullptr;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
      const std::uint32_t n = g_variant_get_uint32(v);
      g_variant_unref(v);
      return n;
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT))
      dentro = g_variant_get_variant(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v) == 1)
      dentro = g_variant_get_child_value(v, 0);
    g_variant_unref(v);
    if (dentro == nullptr) return std::nullopt;
    v = dentro;
  }
  g_variant_unref(v);
  return std::nullopt;
}

struct EsquemaDelEscritorio::Estado {
  GtkSettings* ajustes = nullptr;
  bool oscuro_al_inicio = false;
  // One cancellable for the bus request and every portal call, so the destructor stops them all
  // with one call.
  GCancellable* cancelar = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint suscripcion = 0;
  std::function<void(std::optional<std::uint32_t>)> al_aplicar;

  void aplicar(std::optional<std::uint32_t> portal) {
    const gboolean oscuro = preferir_oscuro(portal, oscuro_al_inicio) ? TRUE : FALSE;
    gboolean ahora = FALSE;
    g_object_get(ajustes, kPreferirOscuro, &ahora, nullptr);
    // Setting it unchanged would still tell every widget the theme changed.
    if ((ahora != FALSE) != (oscuro != FALSE)) g_object_set(ajustes, kPreferirOscuro, oscuro, nullptr);
    // Gets the raw portal value (or none), not the resolved choice, and runs even when the setting
    // did not change.
    if (al_aplicar) al_aplicar(portal);
  }
};

namespace {

using Estado = EsquemaDelEscritorio::Estado;
using Debil = std::weak_ptr<Estado>;

// One question to the portal on its way; `metodo` is "ReadOne" or "Read".
struct Pregunta {
  // Weak, so a pending call does not keep the state alive.
  Debil estado;
  const char* metodo;
};

void preguntar(const std::shared_ptr<Estado>& e, const char* metodo);

void al_responder(GObject* fuente, GAsyncResult* resultado, gpointer datos) {
  // Takes back the Pregunta allocated in preguntar; it is freed on every return.
  std::unique_ptr<Pregunta> p(static_cast<Pregunta*>(datos));
  GError* error = nullptr;
  GVariant* respuesta = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fuente), resultado, &error);
  auto e = p->estado.lock();
  if (respuesta == nullptr) {
    const bool cancelada = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // Portals older than ReadOne answer only the nested Read.
    const bool sin_metodo = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // Cancellation comes only from the destructor, so nothing is applied; any other error applies
    // none, falling back to the start value.
    if (!e || cancelada) return;
    // Only ReadOne retries, so a Read that also lacks the method applies none instead of asking
    // again.
    if (sin_metodo && std::string(p->metodo) == "ReadOne")
      preguntar(e, "Read");
    else
      e->aplicar(std::nullopt);
    return;
  }
  if (e) e->aplicar(valor_esquema(respuesta));
  g_variant_unref(respuesta);
}

void preguntar(const std::shared_ptr<Estado>& e, const char* metodo) {
  // Timeout -1 takes the default; the Pregunta passed as user data is deleted by al_responder.
  g_dbus_connection_call(e->bus, kPortal, kObjetoPortal, kInterfazAjustes, metodo,
                         g_variant_new("(ss)", kEspacioApariencia, kClaveEsquema), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, e->cancelar, al_responder, new Pregunta{e, metodo});
}

void al_cambiar_ajuste(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parametros, gpointer datos) {
  // This Debil belongs to the subscription and is deleted by its destroy notify; the type check
  // keeps g_variant_get off a malformed signal.
  auto e = static_cast<Debil*>(datos)->lock();
  if (!e || !g_variant_is_of_type(parametros, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* espacio = nullptr;
  const gchar* clave = nullptr;
  GVariant* valor = nullptr;
  // The &s strings are borrowed from parametros; v gives a new reference, released below.
  g_variant_get(parametros, "(&s&sv)", &espacio, &clave, &valor);
  if (std::string(espacio) == kEspacioApariencia && std::string(clave) == kClaveEsquema)
    e->aplicar(valor_esquema(valor));
  g_variant_unref(valor);
}

void al_conectar(GObject*, GAsyncResult* resultado, gpointer datos) {
  std::unique_ptr<Debil> d(static_cast<Debil*>(datos));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(resultado, &error);
  auto e = d->lock();
  if (bus == nullptr) {
    const bool cancelada = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // A failed connection still reaches al_aplicar, with no portal value.
    if (e && !cancelada) e->aplicar(std::nullopt);
    return;
  }
  if (!e) {
    g_object_unref(bus);
    return;
  }
  // The state now owns the connection's reference; the destructor releases it.
  e->bus = bus;
  // Listen first, then ask: a change that comes while the answer is on its
  // way is not lost.
  e->suscripcion = g_dbus_connection_signal_subscribe(
      bus, kPortal, kInterfazAjustes, "SettingChanged", kObjetoPortal, kEspacioApariencia,
      G_DBUS_SIGNAL_FLAGS_NONE, al_cambiar_ajuste, new Debil(e),
      [](gpointer p) { delete static_cast<Debil*>(p); });
  preguntar(e, "ReadOne");
}

}  // namespace

std::unique_ptr<EsquemaDelEscritorio> EsquemaDelEscritorio::seguir(
    GtkSettings* ajustes, std::function<void(std::optional<std::uint32_t>)> al_aplicar) {
  auto e = std::make_shared<Estado>();
  e->ajustes = GTK_SETTINGS(g_object_ref(ajustes));
  gboolean oscuro = FALSE;
  g_object_get(ajustes, kPreferirOscuro, &oscuro, nullptr);
  e->oscuro_al_inicio = oscuro != FALSE;
  e->al_aplicar = std::move(al_aplicar);
  // Nothing is applied here: the first aplicar comes from a callback once the bus answers.
  g_bus_get(G_BUS_TYPE_SESSION, e->cancelar, al_conectar, new Debil(e));
  return std::unique_ptr<EsquemaDelEscritorio>(new EsquemaDelEscritorio(std::move(e)));
}

EsquemaDelEscritorio::~EsquemaDelEscritorio() {
  // Pending replies then finish with the cancelled error, which their callbacks ignore.
  g_cancellable_cancel(e_->cancelar);
  if (e_->bus != nullptr) {
    // Unsubscribing frees the subscription's Debil through its destroy notify.
    if (e_->suscripcion != 0) g_dbus_connection_signal_unsubscribe(e_->bus, e_->suscripcion);
    g_object_unref(e_->bus);
  }
  g_object_unref(e_->cancelar);
  g_object_unref(e_->ajustes);
}

}  // namespace vurmo
