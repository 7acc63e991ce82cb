#include "app/escritorio.h"

#include <atomic>
#include <exception>
#include <future>
#include <set>
#include <thread>

#include "app/puente.h"

namespace vurmo {

namespace {

// The scheme of an address, lower-cased; empty when it has none.
std::string esquema_de(const char* uri) {
  if (uri == nullptr) return {};
  const char* e = g_uri_peek_scheme(uri);  // already lower-case, or null
  return e == nullptr ? std::string() : std::string(e);
}

const std::thread::id kHiloPrincipal = std::this_thread::get_id();

// One page call waiting for its answer. The WebKit objects are touched only on
// the main thread.
class Pendiente {
 public:
  Pendiente(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  Pendiente(const Pendiente&) = delete;
  Pendiente& operator=(const Pendiente&) = delete;

  ~Pendiente() {
    auto* reply = reply_;
    auto* ctx = ctx_;
    const bool respondida = respondida_.load();
    auto soltar = [reply, ctx, respondida] {
      if (!respondida)
        webkit_script_message_reply_return_error_message(reply, "the call was dropped without an answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (std::this_thread::get_id() == kHiloPrincipal)
      soltar();
    else
      en_hilo_principal(soltar);
  }

  // Answers once, on the main thread; later answers are ignored.
  static void responder(const std::shared_ptr<Pendiente>& p, const Respuesta& r) {
    if (p->respondida_.exchange(true)) return;
    en_hilo_principal([p, texto = sobre_respuesta(r)] {
      JSCValue* v = jsc_value_new_string(p->ctx_, texto.c_str());
      webkit_script_message_reply_return_value(p->reply_, v);
      g_object_unref(v);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> respondida_{false};
};

}  // namespace

struct Escritorio::Estado {
  OpcionesEscritorio opciones;
  WebKitWebContext* contexto = nullptr;
  WebKitUserContentManager* contenido = nullptr;
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  // The address of the page the view shows now (its last committed load).
  std::string uri_confirmada;
  // Events the shown page listens to; a new page starts with none.
  std::set<std::string, std::less<>> escuchados;
  bool cerrando = false;
  // The thread that built the window: GTK's main thread.
  std::thread::id hilo_principal = std::this_thread::get_id();

  bool pagina_propia() const { return esquema_de(uri_confirmada.c_str()) == kEsquema; }
};

void en_hilo_principal(std::function<void()> f) {
  auto* caja = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      caja, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void abrir_en_navegador(const std::string& direccion) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(direccion.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
    g_clear_error(&error);
}

namespace {

using Estado = Escritorio::Estado;

void terminar_con(WebKitURISchemeRequest* req, const RespuestaActivo& r) {
  GBytes* bytes = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* respuesta =
      webkit_uri_scheme_response_new(flujo, static_cast<gint64>(r.cuerpo.size()));
  webkit_uri_scheme_response_set_status(respuesta, static_cast<guint>(r.estado), nullptr);
  webkit_uri_scheme_response_set_content_type(respuesta, r.tipo_contenido.c_str());
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nombre, valor] : r.cabeceras)
    soup_message_headers_append(cabeceras, nombre.c_str(), valor.c_str());
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
  g_bytes_unref(bytes);
}

void servir_con(WebKitURISchemeRequest* req, const ServirPagina& servir) {
  const char* ruta = webkit_uri_scheme_request_get_path(req);
  try {
    terminar_con(req, servir(ruta == nullptr ? "" : ruta));
  } catch (const std::exception& e) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(req, error);
    g_error_free(error);
  }
}

void al_pedir_pagina(WebKitURISchemeRequest* req, gpointer datos) {
  servir_con(req, static_cast<Estado*>(datos)->opciones.servir);
}

void al_pedir_pagina_ajena(WebKitURISchemeRequest* req, gpointer datos) {
  auto* e = static_cast<Estado*>(datos);
  auto it = e->opciones.esquemas_ajenos_de_prueba.find(webkit_uri_scheme_request_get_scheme(req));
  if (it != e->opciones.esquemas_ajenos_de_prueba.end()) servir_con(req, it->second);
}

gboolean al_recibir_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply,
                            gpointer datos) {
  auto* e = static_cast<Estado*>(datos);
  char* texto = jsc_value_is_string(valor) ? jsc_value_to_string(valor) : nullptr;
  auto peticion = leer_peticion(texto == nullptr ? "" : texto);
  g_free(texto);
  if (!peticion.ok()) {
    webkit_script_message_reply_return_error_message(reply, peticion.fallo().texto().c_str());
    return TRUE;
  }
  // Only the window "main" showing one of our own pages may call: a foreign
  // page in the view must never reach the commands (settings, self-update,
  // the account relay with its token).
  if (e->opciones.ventana.etiqueta != "main" || !e->pagina_propia()) {
    webkit_script_message_reply_return_error_message(reply, texto_no_permitido(peticion->clave).c_str());
    return TRUE;
  }
  auto pendiente = std::make_shared<Pendiente>(reply, jsc_value_get_context(valor));
  Ruteo ruteo{e->opciones.permitido, e->opciones.manejador,
              [e](const std::string& evento) { e->escuchados.insert(evento); }};
  atender_peticion(std::move(peticion).valor(), e->opciones.ventana.etiqueta, ruteo,
                   [pendiente](Respuesta r) { Pendiente::responder(pendiente, r); });
  return TRUE;
}

void al_cambiar_carga(WebKitWebView* vista, WebKitLoadEvent evento, gpointer datos) {
  if (evento != WEBKIT_LOAD_COMMITTED) return;
  auto* e = static_cast<Estado*>(datos);
  const char* uri = webkit_web_view_get_uri(vista);
  e->uri_confirmada = uri == nullptr ? "" : uri;
  e->escuchados.clear();
}

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                    gpointer datos) {
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* e = static_cast<Estado*>(datos);
  auto* accion =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  const std::string esquema = esquema_de(uri);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (esquema == kEsquema || e->opciones.esquemas_ajenos_de_prueba.contains(esquema)))
    return FALSE;
  // Nothing else is ever shown in the window: web links go to the user's
  // browser, every other address is refused.
  if (esquema == "http" || esquema == "https") e->opciones.abrir_externo(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void al_descargar(WebKitWebContext*, WebKitDownload* descarga, gpointer) { webkit_download_cancel(descarga); }

gboolean al_pedir_cierre(GtkWidget*, GdkEvent*, gpointer datos) {
  auto* e = static_cast<Estado*>(datos);
  return e->opciones.al_pedir_cierre && e->opciones.al_pedir_cierre() ? TRUE : FALSE;
}

void al_destruir_ventana(GtkWidget*, gpointer datos) {
  auto* e = static_cast<Estado*>(datos);
  e->ventana = nullptr;
  e->vista = nullptr;
  if (!e->cerrando && e->opciones.al_cerrar_ventana) e->opciones.al_cerrar_ventana();
}

void poner_icono(const IconoRgba& icono) {
  if (icono.ancho <= 0 || icono.alto <= 0 ||
      icono.pixeles.size() !=
          static_cast<std::size_t>(icono.ancho) * static_cast<std::size_t>(icono.alto) * 4)
    return;
  GBytes* bytes = g_bytes_new(icono.pixeles.data(), icono.pixeles.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icono.ancho, icono.alto, icono.ancho * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

std::unique_ptr<Escritorio> Escritorio::crear(OpcionesEscritorio opciones) {
  auto e = std::make_shared<Estado>();
  e->opciones = std::move(opciones);
  const auto& o = e->opciones;

  // Persistent website data (the account page keeps a setting in local storage).
  gchar* datos = g_build_filename(g_get_user_data_dir(), o.identificador.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), o.identificador.c_str(), nullptr);
  WebKitWebsiteDataManager* gestor =
      webkit_website_data_manager_new("base-data-directory", datos, "base-cache-directory", cache, nullptr);
  g_free(datos);
  g_free(cache);
  e->contexto = webkit_web_context_new_with_website_data_manager(gestor);
  g_object_unref(gestor);

  const std::string esquema(kEsquema);
  webkit_web_context_register_uri_scheme(e->contexto, esquema.c_str(), al_pedir_pagina, e.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(e->contexto),
                                                        esquema.c_str());
  for (const auto& [otro, _] : o.esquemas_ajenos_de_prueba)
    webkit_web_context_register_uri_scheme(e->contexto, otro.c_str(), al_pedir_pagina_ajena, e.get(),
                                           nullptr);
  g_signal_connect(e->contexto, "download-started", G_CALLBACK(al_descargar), nullptr);

  // The bridge goes only into the top frame of our own pages.
  e->contenido = webkit_user_content_manager_new();
  const std::string patron = esquema + "://*/*";
  const gchar* permitidas[] = {patron.c_str(), nullptr};
  WebKitUserScript* guion =
      webkit_user_script_new(guion_puente().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr);
  webkit_user_content_manager_add_script(e->contenido, guion);
  webkit_user_script_unref(guion);
  const std::string canal(kCanalMensajes);
  g_signal_connect(e->contenido, ("script-message-with-reply-received::" + canal).c_str(),
                   G_CALLBACK(al_recibir_mensaje), e.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(e->contenido, canal.c_str(),
                                                                         nullptr);

  // The pages are drawn on the CPU: they are small and static (no canvas,
  // video or 3D), and that way their first frame comes at once. The GPU path
  // first sets up GL in the web process and builds a shader for each kind of
  // drawing (the header's gradient, the cards' shadows and corners, text),
  // which holds the first frame back for a second or more where GL runs in
  // software (no GPU driver, a virtual machine or screen).
  WebKitSettings* ajustes = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  e->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", e->contexto,
                                          "user-content-manager", e->contenido, "settings", ajustes, nullptr));
  g_object_unref(ajustes);
  g_signal_connect(e->vista, "load-changed", G_CALLBACK(al_cambiar_carga), e.get());
  g_signal_connect(e->vista, "decide-policy", G_CALLBACK(al_decidir), e.get());

  // The installed icon of the application id, drawn sharp at every size;
  // the built-in pixels when it is not installed (a program run from its
  // build folder).
  if (!o.identificador.empty() &&
      gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), o.identificador.c_str()))
    gtk_window_set_default_icon_name(o.identificador.c_str());
  else if (o.icono)
    poner_icono(*o.icono);
  e->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(e->ventana);
  gtk_window_set_title(w, o.ventana.titulo.c_str());
  gtk_window_set_default_size(w, o.ventana.ancho, o.ventana.alto);
  GdkGeometry minimo{};
  minimo.min_width = o.ventana.ancho_minimo;
  minimo.min_height = o.ventana.alto_minimo;
  gtk_window_set_geometry_hints(w, nullptr, &minimo, GDK_HINT_MIN_SIZE);
  if (o.ventana.centrada) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(e->ventana), GTK_WIDGET(e->vista));
  gtk_widget_show(GTK_WIDGET(e->vista));
  g_signal_connect(e->ventana, "delete-event", G_CALLBACK(al_pedir_cierre), e.get());
  g_signal_connect(e->ventana, "destroy", G_CALLBACK(al_destruir_ventana), e.get());

  webkit_web_view_load_uri(e->vista, (std::string(kOrigenPaginas) + o.ventana.pagina).c_str());
  return std::unique_ptr<Escritorio>(new Escritorio(std::move(e)));
}

Escritorio::~Escritorio() {
  e_->cerrando = true;
  if (e_->ventana != nullptr) gtk_widget_destroy(e_->ventana);
  g_signal_handlers_disconnect_by_data(e_->contenido, e_.get());
  g_signal_handlers_disconnect_by_data(e_->contexto, e_.get());
  webkit_user_content_manager_unregister_script_message_handler(e_->contenido,
                                                                std::string(kCanalMensajes).c_str());
  g_object_unref(e_->contenido);
  g_object_unref(e_->contexto);
}

void Escritorio::emitir(std::string evento, const nlohmann::ordered_json& payload) {
  if (!nombre_evento_valido(evento)) return;
  en_hilo_principal(
      [w = std::weak_ptr<Estado>(e_), evento = std::move(evento), datos = datos_evento(payload)] {
        auto e = w.lock();
        if (!e || e->vista == nullptr || !e->escuchados.contains(evento)) return;
        GVariantDict argumentos;
        g_variant_dict_init(&argumentos, nullptr);
        g_variant_dict_insert(&argumentos, "evento", "s", evento.c_str());
        g_variant_dict_insert(&argumentos, "datos", "s", datos.c_str());
        const auto cuerpo = cuerpo_entrega_evento();
        webkit_web_view_call_async_javascript_function(
            e->vista, cuerpo.data(), static_cast<gssize>(cuerpo.size()), g_variant_dict_end(&argumentos),
            nullptr, nullptr, nullptr, nullptr, nullptr);
      });
}

void Escritorio::mostrar_ventana() {
  en_hilo_principal([w = std::weak_ptr<Estado>(e_)] {
    auto e = w.lock();
    if (!e || e->ventana == nullptr) return;
    GtkWindow* v = GTK_WINDOW(e->ventana);
    gtk_widget_show(e->ventana);
    gtk_window_deiconify(v);
    gtk_window_present(v);
  });
}

void Escritorio::ocultar_ventana() {
  en_hilo_principal([w = std::weak_ptr<Estado>(e_)] {
    auto e = w.lock();
    if (e && e->ventana != nullptr) gtk_widget_hide(e->ventana);
  });
}

Resultado<bool> Escritorio::ventana_visible() const {
  auto consultar = [w = std::weak_ptr<Estado>(e_)] {
    auto e = w.lock();
    return e && e->ventana != nullptr && gtk_widget_get_visible(e->ventana) != FALSE;
  };
  // On the main thread the answer cannot wait for the loop that runs it.
  if (std::this_thread::get_id() == e_->hilo_principal) return consultar();
  auto promesa = std::make_shared<std::promise<bool>>();
  auto respuesta = promesa->get_future();
  // Only the queued function holds the promise: dropped unrun, it breaks it.
  en_hilo_principal([promesa = std::move(promesa), consultar] { promesa->set_value(consultar()); });
  try {
    return respuesta.get();
  } catch (const std::future_error&) {
    return Fallo::mensaje("la ventana no respondió");
  }
}

const std::string& Escritorio::etiqueta() const { return e_->opciones.ventana.etiqueta; }
GtkWindow* Escritorio::ventana() const { return e_->ventana == nullptr ? nullptr : GTK_WINDOW(e_->ventana); }
WebKitWebView* Escritorio::vista() const { return e_->vista; }

}  // namespace vurmo
