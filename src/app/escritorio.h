// The desktop shell on GTK 3 and WebKitGTK: the window "main" with its web
// view, the program's own URI scheme that serves the packaged pages, the page
// bridge and events to the page. Everything here runs on the main thread
// unless a function says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comandos.h"
#include "base/resultado.h"
#include "configuracion/servir.h"

namespace vurmo {

// Runs f on the main thread's event loop (GLib's default main context). Safe
// from any thread; the queued function is freed whether it ran or not.
void en_hilo_principal(std::function<void()> f);

// Opens an address in the user's browser: xdg-open with the address as its
// only argument, started without a shell. Best effort: failures are ignored.
void abrir_en_navegador(const std::string& direccion);

// The program's own URI scheme and the origin its pages are served under.
inline constexpr std::string_view kEsquema = "vurmo";
inline constexpr std::string_view kOrigenPaginas = "vurmo://localhost/";

// Serves the path of a request URL of the page scheme, still percent-encoded
// (servir_activo over the packaged table, in the program).
using ServirPagina = std::function<RespuestaActivo(std::string_view ruta)>;

// The window as the application configuration describes it.
struct DescripcionVentana {
  std::string etiqueta;  // "main"
  std::string pagina;    // the page it opens, relative to the scheme's origin
  std::string titulo;
  int ancho = 0;
  int alto = 0;
  int ancho_minimo = 0;
  int alto_minimo = 0;
  bool centrada = false;
};

// An image as rows of RGBA bytes, top row first.
struct IconoRgba {
  int ancho = 0;
  int alto = 0;
  std::vector<unsigned char> pixeles;
};

struct OpcionesEscritorio {
  // Names the folders of the web view's persistent data under the user's XDG
  // data and cache folders, and the window's icon in the icon theme.
  std::string identificador;
  DescripcionVentana ventana;
  // The default window icon, used when the theme has no icon `identificador`.
  std::optional<IconoRgba> icono;
  ServirPagina servir;
  // The grant check for the shell's own operations ("plugin:…").
  std::function<bool(std::string_view clave, std::string_view ventana, bool local)> permitido;
  // manejador_comandos with the registered commands.
  std::function<bool(Llamada)> manejador;
  // Where http and https links of the page go.
  std::function<void(const std::string& direccion)> abrir_externo = abrir_en_navegador;
  // Called when the user (or the desktop) asks to close the window; true
  // refuses the close. Without it, or when it answers false, the window is
  // destroyed.
  std::function<bool()> al_pedir_cierre;
  // Called when the window has been destroyed (closed).
  std::function<void()> al_cerrar_ventana;

  // Only for tests: further schemes the web view may navigate to, with what
  // they serve. Their pages are foreign: no bridge, every call refused.
  std::map<std::string, ServirPagina> esquemas_ajenos_de_prueba;
};

// The window "main" with its web view: what the shell does with the window and
// the page. The application handle (aplicacion.h) reaches it through functions.
class Escritorio {
 public:
  // Creates the window (hidden), its web view and the page scheme, and starts
  // loading the window's page. GTK must be initialised.
  static std::unique_ptr<Escritorio> crear(OpcionesEscritorio opciones);
  ~Escritorio();
  Escritorio(const Escritorio&) = delete;
  Escritorio& operator=(const Escritorio&) = delete;

  // Sends an event to the page of the window. Safe from any thread; the page's
  // listeners get it on the main thread, the payload passed as an argument of a
  // function call. Best effort: an event nobody listens to is dropped.
  void emitir(std::string evento, const nlohmann::ordered_json& payload);

  // Shows the window, takes it out of the minimised state and gives it the
  // input focus, each step whatever the one before did; nothing once the
  // window is gone. Safe from any thread: the work happens on the main thread.
  void mostrar_ventana();

  // Hides the window; nothing once the window is gone. Safe from any thread:
  // the work happens on the main thread.
  void ocultar_ventana();

  // Whether the window is visible (shown, minimised or not); false once it
  // is gone. Safe from any thread: another thread waits for the main loop's
  // answer, and fails when the loop drops the question unanswered.
  Resultado<bool> ventana_visible() const;

  const std::string& etiqueta() const;
  GtkWindow* ventana() const;  // null once the window is gone
  WebKitWebView* vista() const;

  struct Estado;

 private:
  explicit Escritorio(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  std::shared_ptr<Estado> e_;
};

}  // namespace vurmo
