// Helpers for tests that drive a real web view: running the main loop until
// something happens, waiting for a page, and running script in it.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace vurmo::prueba
