// Helpers for tests that drive a real web view: running the main loop until
// something happens, waiting for a page, and running script in it.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

// Runs the main loop until `listo` holds; false when it still does not after a
// generous limit (the caller's assertion then fails instead of hanging).
inline bool iterar_hasta(const std::function<bool()>& listo,
                         std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// For the whole test binary: the web view's data folders (the user's XDG
// data and cache folders) in a temporary folder, and GTK initialised. False
// when there is no display.
inline bool iniciar_gtk_con_datos_temporales() {
  static CarpetaTemporal datos;
  setenv("XDG_DATA_HOME", (datos / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (datos / "cache").c_str(), 1);
  return gtk_init_check(nullptr, nullptr);
}

inline std::string uri_de(WebKitWebView* v) {
  const char* u = webkit_web_view_get_uri(v);
  return u == nullptr ? "" : u;
}

// Waits until the view shows `uri` and has finished loading it.
inline bool esperar_pagina(WebKitWebView* v, const std::string& uri) {
  return iterar_hasta([&] { return uri_de(v) == uri && !webkit_web_view_is_loading(v); });
}

// The state of an answer that the web view gives through a callback, shared
// by the wait and the callback: a wait that gives up returns while the call
// is still out, and its answer, should it come later, finds this still alive
// (and `abandonada` set) instead of the waiter's stack.
template <class T>
struct Respuesta {
  bool hecha = false;
  bool abandonada = false;
  T valor{};
};

// What the callback gets as its data: a reference of its own, which it takes
// back with de_la_llamada.
template <class T>
gpointer para_la_llamada(const std::shared_ptr<Respuesta<T>>& r) {
  return new std::shared_ptr<Respuesta<T>>(r);
}

template <class T>
std::shared_ptr<Respuesta<T>> de_la_llamada(gpointer d) {
  auto* p = static_cast<std::shared_ptr<Respuesta<T>>*>(d);
  std::shared_ptr<Respuesta<T>> r = std::move(*p);
  delete p;
  return r;
}

// Runs the main loop until `r` has its answer, for at most `limite`; when it
// does not come, marks it abandoned and gives false.
template <class T>
bool esperar_respuesta(Respuesta<T>& r, std::chrono::milliseconds limite) {
  if (iterar_hasta([&] { return r.hecha; }, limite)) return true;
  r.abandonada = true;
  return false;
}

// Runs `cuerpo` as the body of an async function in the page and returns
// {"valor": what it returned} or {"rechazo": what it threw}; an Error is
// turned into "Error: " and its message. A script that has not finished
// within `limite` fails the calling test and gives null; its answer, should
// it come later, is dropped.
inline nlohmann::json en_pagina(WebKitWebView* v, const std::string& cuerpo,
                                std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  const std::string funcion =
      "return (async () => {\n" + cuerpo +
      "\n})().then((v) => JSON.stringify({valor: v === undefined ? null : v}),"
      " (e) => JSON.stringify({rechazo: e instanceof Error ? 'Error: ' + e.message : e}));";
  auto espera = std::make_shared<Respuesta<std::string>>();
  webkit_web_view_call_async_javascript_function(
      v, funcion.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto e = de_la_llamada<std::string>(d);
        GError* error = nullptr;
        JSCValue* valor =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &error);
        if (error != nullptr) {
          e->valor = nlohmann::json{{"error_de_script", error->message}}.dump();
          g_error_free(error);
        } else {
          char* t = jsc_value_to_string(valor);
          e->valor = t;
          g_free(t);
          g_object_unref(valor);
        }
        e->hecha = true;
      },
      para_la_llamada(espera));
  if (!esperar_respuesta(*espera, limite)) {
    ADD_FAILURE() << "the script did not finish: " << cuerpo;
    return nullptr;
  }
  return nlohmann::json::parse(espera->valor);
}

// What `cuerpo` returned in the page; a script that threw or never finished
// fails the calling test and gives null.
inline nlohmann::json valor_en_pagina(WebKitWebView* v, const std::string& cuerpo) {
  nlohmann::json r = en_pagina(v, cuerpo);
  EXPECT_TRUE(r.is_object() && r.contains("valor")) << r.dump() << "\n" << cuerpo;
  return r.is_object() && r.contains("valor") ? r["valor"] : nlohmann::json();
}

// Runs the main loop until the script expression `condicion` holds in the
// page; false when it does not within the loop's limit.
inline bool cuando_en_pagina(WebKitWebView* v, const std::string& condicion) {
  return iterar_hasta([&] { return valor_en_pagina(v, "return !!(" + condicion + ");") == true; });
}

// Resizes the window and waits until the page inside it measures `ancho` by
// `alto`; returns the page's size last seen, as [width, height].
inline nlohmann::json poner_tamano(GtkWindow* w, WebKitWebView* v, int ancho, int alto) {
  gtk_window_resize(w, ancho, alto);
  const nlohmann::json quiero = {ancho, alto};
  nlohmann::json visto;
  iterar_hasta([&] {
    visto = en_pagina(v, "return [innerWidth, innerHeight];").value("valor", nlohmann::json());
    return visto == quiero;
  });
  return visto;
}

// A mouse click as the user makes it, delivered to the widget through GTK, at
// a point of the widget's window.
inline void hacer_clic(GtkWidget* w, double x, double y) {
  GdkSeat* asiento = gdk_display_get_default_seat(gtk_widget_get_display(w));
  for (GdkEventType tipo : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(tipo);
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    ev->button.send_event = TRUE;
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = 1;
    gdk_event_set_device(ev, gdk_seat_get_pointer(asiento));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

// Writes the view as it is drawn to a PNG file; false when the web view gave
// no picture or it could not be written.
inline bool guardar_captura(WebKitWebView* v, const std::filesystem::path& archivo) {
  auto espera = std::make_shared<Respuesta<cairo_surface_t*>>();
  webkit_web_view_get_snapshot(
      v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto e = de_la_llamada<cairo_surface_t*>(d);
        e->valor = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        e->hecha = true;
        // A picture that comes after the wait gave up is nobody's.
        if (e->abandonada && e->valor != nullptr) cairo_surface_destroy(e->valor);
      },
      para_la_llamada(espera));
  if (!esperar_respuesta(*espera, std::chrono::seconds(30)) || espera->valor == nullptr) return false;
  std::filesystem::create_directories(archivo.parent_path());
  const bool escrita = cairo_surface_write_to_png(espera->valor, archivo.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(espera->valor);
  return escrita;
}

}  // namespace vurmo::prueba
