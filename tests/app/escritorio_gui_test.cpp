// The real window, web view, page scheme and bridge, built in this process and
// checked by running script in the page. Runs under its own X server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/escritorio.h"
#include "app/inicio.h"
#include "app/puente.h"
#include "pagina_prueba.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {

// Each call builds a fresh copy of the fixture page table. The tests use it both to build the
// window's context and to compute the policy header that PaginaServidaConSuPolitica expects.
TablaActivos activos_de_prueba();

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using prueba::en_pagina;
using prueba::esperar_pagina;
using prueba::iterar_hasta;
using prueba::uri_de;

// Every window built by abrir must reach this address before its test goes on.
// OtrasPaginasNiPuenteNiNavegacion also checks that refused navigations leave the view here.
const std::string kIndice = "vurmo://localhost/index.html";

// The politica header a page is served with.
std::string politica_de(const RespuestaActivo& r) {
  // Scans the header pairs in order with an exact, case-sensitive name match, and the first match
  // wins.
  for (const auto& [nombre, valor] : r.cabeceras)
    if (nombre == "Content-Security-Policy") return valor;
  // A response without the header yields an empty string.
  return "";
}

// A single required text argument named texto. Because prueba_responde declares it, a call that
// lacks it is rejected with a "missing required key" message.
constexpr ArgumentoComando kTexto[] = {{"texto", TipoArgumento::Texto}};

// The commands only the tests have: one that answers, one that fails with a
// Fallo, one that holds the sync lock of the shared state while it runs.
struct ComandosDePrueba {
  // Its sincronizacion lock is the one that prueba_sincroniza takes, and that
  // UnaLlamadaQueEsperaElCandadoNoRetrasaOtra holds from the test thread.
  App app{ajustes_por_defecto()};
  ComandosRegistrados tabla;

  ComandosDePrueba() {
    tabla.registrar_otro({"prueba_responde", Ejecucion::Tarea, kTexto}, [](const Argumentos& a) {
      return Resultado<ordered_json>(ordered_json{{"eco", a.texto("texto")}});
    });
    tabla.registrar_otro(
        {"prueba_falla", Ejecucion::Tarea, {}},
        [](const Argumentos&) -> Resultado<ordered_json> { return Fallo::launcher_abierto(); });
    // Captures this, so the table must not outlive the struct. The guard is taken and then dropped
    // at the end of the call, so the call returns only once the lock has been free for it.
    tabla.registrar_otro({"prueba_sincroniza", Ejecucion::Tarea, {}}, [this](const Argumentos&) {
      auto guardia = app.sincronizacion.tomar();
      return Resultado<ordered_json>("sincronizado");
    });
  }
};

class EscritorioReal : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It fails with "no display" when GTK cannot start with its
  // temporary data folders.
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  // The program's own options over the fixture page table.
  OpcionesEscritorio opciones() {
    // Starts from the program's own options, so the window, scheme, policy and bridge under test
    // are the real ones. Only the command handler and the external opener are replaced.
    OpcionesEscritorio o = opciones_de_contexto(crear_contexto(activos_de_prueba()));
    // Routes every call from the page through the test command table instead of the program's
    // commands.
    o.manejador = [this](Llamada l) { return manejador_comandos(comandos.tabla, std::move(l)); };
    // Records addresses instead of opening them, so tests can assert what would have gone to the
    // browser.
    o.abrir_externo = [this](const std::string& d) { abiertas.push_back(d); };
    return o;
  }

  std::unique_ptr<Escritorio> abrir(OpcionesEscritorio o) {
    auto e = Escritorio::crear(std::move(o));
    // Uses EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning
    // void. A failed load is still reported and the window is returned all the same.
    EXPECT_TRUE(esperar_pagina(e->vista(), kIndice));
    return e;
  }

  ComandosDePrueba comandos;
  std::vector<std::string> abiertas;
};

// A loopback server that only counts the connections made to it.
struct ServidorLocal {
  int fd = -1;
  int puerto = 0;
  ServidorLocal() {
    // The socket is non-blocking so that conexiones can drain the pending connections without
    // waiting for new ones.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The zero-initialised sin_port asks the kernel for any free port; getsockname reads the
    // chosen one back into puerto.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    // With a backlog of 16, connections complete in the kernel even though nothing accepts them
    // until conexiones is called.
    EXPECT_EQ(listen(fd, 16), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    puerto = ntohs(a.sin_port);
  }
  ~ServidorLocal() { close(fd); }
  int conexiones() {
    int n = 0;
    // Because the socket is non-blocking, accept returns -1 once the queue is empty. Each accepted
    // socket is closed at once, so the count covers connections made since the last call.
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto) + "/"; }
};

TEST_F(EscritorioReal, VentanaOcultaComoSeDescribe) {
  auto e = abrir(opciones());
  GtkWindow* w = e->ventana();
  EXPECT_EQ(e->etiqueta(), "main");
  EXPECT_STREQ(gtk_window_get_title(w), "VurmoSync");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));  // created hidden, page loaded all the same
  int ancho = 0, alto = 0;
  gtk_window_get_default_size(w, &ancho, &alto);
  EXPECT_EQ(ancho, 980);
  EXPECT_EQ(alto, 700);
  GList* iconos = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(iconos), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(iconos->data)), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(GDK_PIXBUF(iconos->data)), 32);
  g_list_free(iconos);

  // Iconified first, so the test checks that mostrar_ventana still leads to a mapped window from
  // that state.
  gtk_window_iconify(w);
  // Called on a separate thread that is joined at once. The mapping is only observed later, while
  // iterar_hasta runs the main loop.
  std::thread([&] { e->mostrar_ventana(); }).join();
  EXPECT_TRUE(iterar_hasta([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  // Asks for 100x100. The checks below expect at least 780x580, so the window enforces a minimum
  // size.
  gtk_window_resize(w, 100, 100);
  iterar_hasta([] { return !gtk_events_pending(); });
  int x = 0, y = 0;
  gtk_window_get_size(w, &x, &y);
  EXPECT_GE(x, 780);
  EXPECT_GE(y, 580);

  gtk_widget_destroy(GTK_WIDGET(w));
  // After destroy, ventana() returns null, so the Escritorio follows the widget's destruction.
  EXPECT_EQ(e->ventana(), nullptr);
  e->mostrar_ventana();  // the window is gone: nothing happens
  iterar_hasta([] { return !gtk_events_pending(); });
}

// The background check asks from its own thread whether the window is
// visible; the shell's handlers ask from the main thread.
TEST_F(EscritorioReal, VisibilidadDesdeCualquierHilo) {
  auto e = abrir(opciones());
  // Maps a failed Resultado to nullopt, so an error shows up as a mismatch against true or false.
  auto respuesta = [](Resultado<bool> r) { return r.ok() ? std::optional<bool>(*r) : std::nullopt; };
  auto desde_otro_hilo = [&] {
    // The test waits by iterating the main loop rather than blocking in get(), so an answer that
    // depends on the main thread can still arrive.
    auto f = std::async(std::launch::async, [&] { return e->ventana_visible(); });
    EXPECT_TRUE(iterar_hasta([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return respuesta(f.get());
  };
  EXPECT_EQ(respuesta(e->ventana_visible()), false);
  EXPECT_EQ(desde_otro_hilo(), false);

  e->mostrar_ventana();
  ASSERT_TRUE(iterar_hasta([&] { return gtk_widget_get_visible(GTK_WIDGET(e->ventana())); }));
  EXPECT_EQ(respuesta(e->ventana_visible()), true);
  EXPECT_EQ(desde_otro_hilo(), true);

  e->ocultar_ventana();
  ASSERT_TRUE(iterar_hasta([&] { return !gtk_widget_get_visible(GTK_WIDGET(e->ventana())); }));
  EXPECT_EQ(desde_otro_hilo(), false);

  gtk_widget_destroy(GTK_WIDGET(e->ventana()));
  // Once the window is destroyed, the answer is a successful false, not an error.
  EXPECT_EQ(respuesta(e->ventana_visible()), false);
  EXPECT_EQ(desde_otro_hilo(), false);
}

// The web view's data outlives the window: the account page keeps its theme in
// local storage.
TEST_F(EscritorioReal, AlmacenLocalPersistente) {
  {
    auto e = abrir(opciones());
    // Written from the first window, which is destroyed when this block ends.
    EXPECT_EQ(en_pagina(e->vista(), "localStorage.setItem('vurmo-tema', 'oscuro'); return true;")["valor"],
              true);
  }
  // Lets the GTK work left over from the destruction run before the disk is inspected.
  iterar_hasta([] { return !gtk_events_pending(); });
  // On disk, under the user's data folder.
  const std::filesystem::path almacen =
      std::filesystem::path(getenv("XDG_DATA_HOME")) / "online.serversvurmo.vurmosync/localstorage";
  EXPECT_TRUE(std::filesystem::is_directory(almacen) && !std::filesystem::is_empty(almacen));
  // A second window in the same process must read the value written by the first.
  auto e = abrir(opciones());
  EXPECT_EQ(en_pagina(e->vista(), "return localStorage.getItem('vurmo-tema');")["valor"], "oscuro");
}

TEST_F(EscritorioReal, PaginaServidaConSuPolitica) {
  // Created before the page loads, so any request the page makes to it is counted.
  ServidorLocal servidor;
  auto e = abrir(opciones());
  // Records CSP violation reports, tries a fetch to the loopback server, then polls until at least
  // one violation is recorded before inspecting styles, script and bridge.
  const json r = en_pagina(e->vista(), R"JS(
    const violaciones = [];
    document.addEventListener('securitypolicyviolation', (ev) => violaciones.push(ev.originalPolicy));
    let fetchRechazado = false;
    try { await fetch(')JS" + servidor.url() +
                                           R"JS('); } catch (err) { fetchRechazado = true; }
    while (violaciones.length === 0) await new Promise((r) => setTimeout(r, 10));
    document.body.insertAdjacentHTML('beforeend', '<p id="a" style="color: rgb(255, 0, 0)">a</p>');
    return {
      fetchRechazado,
      politica: violaciones[0],
      color: getComputedStyle(document.getElementById('a')).color,
      guion: document.body.dataset.app,
      api: typeof window.__VURMO__.core.invoke + ' ' + typeof window.__VURMO__.event.listen,
    };
  )JS");
  ASSERT_TRUE(r.contains("valor")) << r;
  const json& v = r["valor"];
  EXPECT_EQ(v["fetchRechazado"], true);
  // The header the scheme sent is the policy in force.
  EXPECT_EQ(v["politica"], politica_de(servir_activo(activos_de_prueba(), PoliticaCsp, "/index.html")));
  EXPECT_EQ(v["color"], "rgb(255, 0, 0)");  // no nonce: 'unsafe-inline' lets style attributes apply
  EXPECT_EQ(v["guion"], "listo");           // the page's script runs under its hash
  EXPECT_EQ(v["api"], "function function");
  // Zero accepted connections means the fetch was refused before reaching the network.
  EXPECT_EQ(servidor.conexiones(), 0);

  // With a nonce on the style element, style attributes are refused while the
  // element's own rules apply.
  webkit_web_view_load_uri(e->vista(), "vurmo://localhost/cuenta.html");
  ASSERT_TRUE(esperar_pagina(e->vista(), "vurmo://localhost/cuenta.html"));
  const json n = en_pagina(e->vista(), R"JS(
    document.body.insertAdjacentHTML('beforeend', '<p id="a" style="color: rgb(255, 0, 0)">a</p>');
    return [getComputedStyle(document.body).color, getComputedStyle(document.getElementById('a')).color,
            document.body.dataset.cuenta];
  )JS");
  // Both the body and the inserted paragraph carry the page's own text color, so the red inline
  // style attribute was ignored.
  EXPECT_EQ(n["valor"], json({"rgb(45, 33, 29)", "rgb(45, 33, 29)", "listo"}));
}

TEST_F(EscritorioReal, LlamadasDesdeLaPagina) {
  auto e = abrir(opciones());
  // Each call is wrapped so that a rejection is captured as {rechazo: reason} instead of ending
  // the script.
  const json r = en_pagina(e->vista(), R"JS(
    const api = window.__VURMO__.core;
    const intento = async (f) => { try { return {valor: await f()}; } catch (err) { return {rechazo: err}; } };
    return {
      desconocido: await intento(() => api.invoke('x', {})),
      mayusculas: await intento(() => api.invoke('Prueba_responde', {texto: 'a'})),
      acl: await intento(() => api.invoke('plugin:window|close', {})),
      noHecho: await intento(() => api.invoke('plugin:event|emit', {event: 'x'})),
      sinArgumento: await intento(() => api.invoke('prueba_responde', {})),
      sinObjeto: await intento(() => api.invoke('prueba_responde')),
      responde: await intento(() => api.invoke('prueba_responde', {texto: 'hola "ñ" </script>', otra: 1})),
      falla: await intento(() => api.invoke('prueba_falla')),
    };
  )JS");
  ASSERT_TRUE(r.contains("valor")) << r;
  const json& v = r["valor"];
  EXPECT_EQ(v["desconocido"], json({{"rechazo", "Command x not found"}}));
  // Command names match exactly, so a capitalised name counts as unknown.
  EXPECT_EQ(v["mayusculas"], json({{"rechazo", "Command Prueba_responde not found"}}));
  EXPECT_EQ(v["acl"], json({{"rechazo", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(v["noHecho"], json({{"rechazo", "Command plugin:event|emit not found"}}));
  EXPECT_EQ(v["sinArgumento"], json({{"rechazo", "command prueba_responde missing required key texto"}}));
  // A call with no argument object at all is treated like one with an empty object.
  EXPECT_EQ(v["sinObjeto"], json({{"rechazo", "command prueba_responde missing required key texto"}}));
  // Quotes, a non-ASCII letter and a closing script tag round-trip unchanged, and the extra key
  // otra does not cause a rejection.
  EXPECT_EQ(v["responde"], json({{"valor", {{"eco", "hola \"ñ\" </script>"}}}}));
  // A Fallo reaches the page as an object with codigo and mensaje, not as a plain string.
  EXPECT_EQ(v["falla"], json({{"rechazo",
                               {{"codigo", "launcher_abierto"},
                                {"mensaje", "Cierra el launcher de Minecraft para continuar."}}}}));
}

TEST_F(EscritorioReal, EventoDesdeOtroHiloLlegaIntacto) {
  auto e = abrir(opciones());
  // The listen promise is awaited, so the subscription is in place before anything is emitted.
  const json r = en_pagina(e->vista(), R"JS(
    window.recibidos = [];
    await window.__VURMO__.event.listen('anuncio', (ev) => window.recibidos.push(ev));
    return true;
  )JS");
  ASSERT_EQ(r, json({{"valor", true}}));

  // The text combines quotes, closing and opening script tags, the JavaScript line and paragraph
  // separators, a backslash and template-literal syntax, all of which must arrive as plain data.
  const ordered_json hostil = {
      {"texto", "\"); alert('x'); (\" </script><script>alert(1)</script> \u2028 \u2029 \\ ${x} `y`"},
      {"n", 3}};
  // Emitted from a thread other than the main one. The first event has no listener and must not
  // reach recibidos.
  std::thread([&] {
    e->emitir("progreso", {{"fase", "nadie escucha"}});
    e->emitir("anuncio", hostil);
  }).join();
  // Polls until the event has arrived, since it is delivered asynchronously.
  const json vistos = en_pagina(e->vista(), R"JS(
    while (window.recibidos.length === 0) await new Promise((r) => setTimeout(r, 10));
    return window.recibidos;
  )JS");
  // Exactly one event, whose payload equals what was sent.
  EXPECT_EQ(vistos["valor"], json::array({{{"event", "anuncio"}, {"payload", hostil}}}));
}

TEST_F(EscritorioReal, EscucharPasaPorLaConcesion) {
  auto o = opciones();
  // Denies every permission check, so even subscribing to an event is refused.
  o.permitido = [](std::string_view, std::string_view, bool) { return false; };
  auto e = abrir(std::move(o));
  const json r = en_pagina(e->vista(), "return await window.__VURMO__.event.listen('anuncio', () => {});");
  EXPECT_EQ(r, json({{"rechazo", "Command plugin:event|listen not allowed by ACL"}}));
}

TEST_F(EscritorioReal, OtrasPaginasNiPuenteNiNavegacion) {
  ServidorLocal servidor;
  auto o = opciones();
  // A test-only scheme that serves a fixed page. It is used below to load a page of another scheme
  // into the same view.
  o.esquemas_ajenos_de_prueba["ajeno"] = [](std::string_view) {
    return RespuestaActivo{200, "text/html", {}, "<!doctype html><html><body>ajena</body></html>"};
  };
  auto e = abrir(std::move(o));

  // Other schemes are refused; a web address goes to the browser instead.
  en_pagina(e->vista(), "location.href = 'otro://localhost/index.html';");
  en_pagina(e->vista(), "location.href = '" + servidor.url() + "pagina';");
  ASSERT_TRUE(iterar_hasta([&] { return !abiertas.empty(); }));
  // Only the http address was handed on, and it was handed on exactly once.
  EXPECT_EQ(abiertas, std::vector<std::string>{servidor.url() + "pagina"});
  // A link the user clicks that would open a new window goes the same way.
  en_pagina(e->vista(), R"JS(
    const a = document.createElement('a');
    a.href = 'https://example.invalid/x';
    a.target = '_blank';
    a.textContent = 'enlace';
    a.style.cssText = 'position: fixed; left: 0; top: 0; width: 200px; height: 200px; display: block';
    document.body.appendChild(a);
  )JS");
  // The window must be shown and the view mapped before a synthetic click can reach it.
  e->mostrar_ventana();
  ASSERT_TRUE(iterar_hasta([&] { return gtk_widget_get_mapped(GTK_WIDGET(e->vista())); }));
  iterar_hasta([] { return !gtk_events_pending(); });
  prueba::hacer_clic(GTK_WIDGET(e->vista()), 50, 50);
  ASSERT_TRUE(iterar_hasta([&] { return abiertas.size() == 2; }));
  EXPECT_EQ(abiertas[1], "https://example.invalid/x");
  // The view itself never left the index page.
  EXPECT_EQ(uri_de(e->vista()), kIndice);
  EXPECT_EQ(servidor.conexiones(), 0);

  // A page of another scheme (admitted here only by the test) gets no bridge,
  // and the message channel refuses it.
  webkit_web_view_load_uri(e->vista(), "ajeno://localhost/pagina.html");
  ASSERT_TRUE(esperar_pagina(e->vista(), "ajeno://localhost/pagina.html"));
  // Calls the message handler directly, since __VURMO__ is expected to be absent on this page.
  const json r = en_pagina(e->vista(), R"JS(
    let directo;
    try {
      directo = await window.webkit.messageHandlers.vurmo.postMessage(
          JSON.stringify({comando: 'prueba_responde', argumentos: {texto: 'x'}}));
    } catch (err) { directo = 'rechazado: ' + err.message; }
    return {objeto: typeof window.__VURMO__, directo};
  )JS");
  EXPECT_EQ(r["valor"], json({{"objeto", "undefined"},
                              {"directo", "rechazado: Command prueba_responde not allowed by ACL"}}));
}

TEST_F(EscritorioReal, UnaLlamadaQueEsperaElCandadoNoRetrasaOtra) {
  auto e = abrir(opciones());
  // The test thread holds the lock, so prueba_sincroniza must queue behind it.
  std::optional<CandadoFifo::Guardia> ocupado = comandos.app.sincronizacion.tomar();
  en_pagina(e->vista(), R"JS(
    window.esperando = window.__VURMO__.core.invoke('prueba_sincroniza').then((v) => { window.espera = v; });
  )JS");
  // Waits until exactly one waiter is queued, so the first call is known to be blocked before the
  // second is made.
  ASSERT_TRUE(iterar_hasta([&] { return comandos.app.sincronizacion.en_espera() == 1; }));
  const json r = en_pagina(e->vista(), R"JS(
    const otra = await window.__VURMO__.core.invoke('prueba_responde', {texto: 'antes'});
    return {otra, espera: window.espera === undefined ? 'pendiente' : window.espera};
  )JS");
  // The second call returned while the first was still pending, so a waiting command does not hold
  // up others.
  EXPECT_EQ(r["valor"], json({{"otra", {{"eco", "antes"}}}, {"espera", "pendiente"}}));
  EXPECT_EQ(comandos.app.sincronizacion.en_espera(), 1u);
  // Releasing the guard lets the queued call take the lock and answer.
  ocupado.reset();
  const json fin = en_pagina(e->vista(), "await window.esperando; return window.espera;");
  EXPECT_EQ(fin["valor"], "sincronizado");
}

}  // namespace
}  // namespace vurmo
