// The application context: everything the desktop shell is started with. Every
// value is fixed in the program (the hosts and the update key by the build).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuracion/activos.h"
#include "configuracion/capacidad.h"

namespace vurmo {

// The content policy of every packaged page. Serving a page adds the script
// hashes and the style nonces to it. The bridge to the native side makes no
// network connection, so the page may open none.
inline constexpr std::string_view PoliticaCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

struct Identidad {
  std::string nombre_producto;
  std::string version;
  std::string identificador;  // reverse-domain form
};

// The one window. Field names are the shell's window-description keys; sizes are
// logical pixels. Unset optionals keep the shell's default.
struct ConfigVentana {
  std::string label;
  std::string url;  // a packaged page
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight, x, y;
  bool center = false;
  bool visible = true;
  bool create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, focus = true, focusable = true;
  bool dragDropEnabled = true, allowLinkPreview = true, generalAutofillEnabled = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool alwaysOnTop = false, alwaysOnBottom = false, visibleOnAllWorkspaces = false;
  bool skipTaskbar = false, contentProtected = false, incognito = false;
  bool zoomHotkeysEnabled = false, browserExtensionsEnabled = false, useHttpsScheme = false,
       javascriptDisabled = false;
  std::optional<bool> preventOverflow, devtools;
  std::optional<std::string> theme, backgroundColor, backgroundThrottling, userAgent, proxyUrl, parent,
      windowEffects, dataDirectory, dataStoreIdentifier, additionalBrowserArgs;
};

struct ConfigSeguridad {
  std::string csp;
  std::optional<std::string> csp_desarrollo;  // none: development uses the same policy
  bool agregar_hashes_y_nonces = true;        // serving may add to the policy
  bool congelar_prototipos = false;
  bool protocolo_de_archivos = false;  // no file access from the page
  bool marco_de_aislamiento = false;
};

struct ConfigAplicacion {
  std::vector<ConfigVentana> ventanas;
  ConfigSeguridad seguridad;
};

struct ConfigCompilacion {
  std::string carpeta_frontend;  // relative to the native side's project folder
  std::optional<std::string> url_desarrollo, antes_de_desarrollo, antes_de_compilar, antes_de_empaquetar;
};

struct ConfigEmpaquetado {
  std::vector<std::string> iconos;
  std::optional<std::string> editor, categoria, descripcion, texto_legal;
};

struct VentanasActualizador {
  std::string installMode;
};

// What the self-updater reads: the release manifest addresses in the order to
// try, the base64 of the minisign key file that signs releases.
struct ConfigActualizador {
  std::vector<std::string> endpoints;
  std::string pubkey;
  VentanasActualizador windows;
};

struct Configuracion {
  Identidad identidad;
  ConfigAplicacion app;
  ConfigCompilacion compilacion;
  ConfigEmpaquetado empaquetado;
  ConfigActualizador actualizador;
};

// The module settings as the shell reads them: {"updater": {"endpoints": [...],
// "pubkey": "...", "windows": {"installMode": "passive"}}}.
nlohmann::ordered_json ajustes_de_modulos(const Configuracion& configuracion);

// 32 x 32 pixels, 4 bytes each (red, green, blue, alpha), rows top to bottom.
struct IconoVentana {
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
  std::span<const unsigned char> rgba;
};

struct VersionSemantica {
  std::uint64_t mayor = 0, menor = 0, parche = 0;
  std::string pre, compilacion;
  bool operator==(const VersionSemantica&) const = default;
};

struct InfoPaquete {
  std::string nombre;
  VersionSemantica version;
  std::string autores;
  std::string descripcion;
  std::string nombre_interno;
};

struct ContextoApp {
  Configuracion configuracion;
  TablaActivos activos;
  IconoVentana icono;
  InfoPaquete paquete;
  CapacidadPrincipal capacidad;
};

// Builds the whole context around the packaged table. Cannot fail; two calls
// give equal records.
ContextoApp crear_contexto(TablaActivos activos);

}  // namespace vurmo
