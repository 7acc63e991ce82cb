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
#include <nlohmann/json.hpp>
#include <string>

#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

// Runs the main loop until `listo` holds; false when it still does not after a
// generous limit (the caller's assertion then fails instead of hanging).
inline bool iterar_hasta(const std::function<bool()>& listo,
                         std::chrono::seconds limite = std::chrono::seconds(30)) {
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

// Runs `cuerpo` as the body of an async function in the page and returns
// {"valor": what it returned} or {"rechazo": what it threw}; an Error is
// turned into "Error: " and its message.
inline nlohmann::json en_pagina(WebKitWebView* v, const std::string& cuerpo) {
  const std::string funcion =
      "return (async () => {\n" + cuerpo +
      "\n})().then((v) => JSON.stringify({valor: v === undefined ? null : v}),"
      " (e) => JSON.stringify({rechazo: e instanceof Error ? 'Error: ' + e.message : e}));";
  struct Espera {
    bool hecha = false;
    std::string texto;
  } espera;
  webkit_web_view_call_async_javascript_function(
      v, funcion.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* e = static_cast<Espera*>(d);
        GError* error = nullptr;
        JSCValue* valor =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &error);
        if (error != nullptr) {
          e->texto = nlohmann::json{{"error_de_script", error->message}}.dump();
          g_error_free(error);
        } else {
          char* t = jsc_value_to_string(valor);
          e->texto = t;
          g_free(t);
          g_object_unref(valor);
        }
        e->hecha = true;
      },
      &espera);
  if (!iterar_hasta([&] { return espera.hecha; })) {
    ADD_FAILURE() << "the script did not finish: " << cuerpo;
    return nullptr;
  }
  return nlohmann::json::parse(espera.texto);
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
  struct Espera {
    bool hecha = false;
    cairo_surface_t* superficie = nullptr;
  } espera;
  webkit_web_view_get_snapshot(
      v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* e = static_cast<Espera*>(d);
        e->superficie = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        e->hecha = true;
      },
      &espera);
  if (!iterar_hasta([&] { return espera.hecha; }) || espera.superficie == nullptr) return false;
  std::filesystem::create_directories(archivo.parent_path());
  const bool escrita = cairo_surface_write_to_png(espera.superficie, archivo.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(espera.superficie);
  return escrita;
}

}  // namespace vurmo::prueba
