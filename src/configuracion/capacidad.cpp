/*
 * Builds the main window's grant from a fixed module list and decides each page call against it.
 * Commands without the "plugin:" prefix are the program's own: only local pages may call them, and
 * only names in a fixed list are accepted. Shell operations are looked up by key in the grant. A
 * matching denial refuses the call before the allowances are consulted, and an allowance must then
 * admit the call. Admission compares the call's origin context and matches its window or webview
 * label against glob patterns with `fnmatch`.
 */
#include "configuracion/capacidad.h"

#include <fnmatch.h>

#include <algorithm>

namespace vurmo {

namespace {

struct Modulo {
  std::string_view id;
  std::vector<std::string_view> operaciones;
};

// The default sets of the shell's nine core modules. Of the window module only
// queries are granted: nothing that shows, hides, closes, moves or resizes it.
const std::vector<Modulo>& modulos_del_nucleo() {
  // Built once, on the first call, and shared by every later call.
  static const std::vector<Modulo> kModulos = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return kModulos;
}

constexpr std::string_view kComandosPropios[] = {
    "cargar",
    "revisar",
    "elegir_variante",
    "sincronizar",
    "deshacer",
    "cambiar_entrada_directa",
    "buscar_actualizacion",
    "instalar_actualizacion",
    "abrir_carpeta",
    "jugar",
    "guardar_ajustes",
    "salir",
    "estado_servidor",
    "cuenta_api",
    "cuenta_ranking",
};

// The label is copied into a std::string so that `fnmatch` gets a terminated string. Flags 0:
// plain glob, so "main" matches only "main", and "m*" also matches "menu". An empty pattern list
// matches nothing.
bool coincide(const std::vector<std::string>& patrones, std::string_view etiqueta) {
  std::string e(etiqueta);
  return std::any_of(patrones.begin(), patrones.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), e.c_str(), 0) == 0; });
}

// An entry admits a call only when the contexts are equal and either label matches. The main entry
// {Local, {"main"}, {}} admits a local call from window "main" whatever its webview label, but
// refuses the same call from remote content.
bool admite(const std::vector<EntradaPermiso>& entradas, const LlamadaPagina& llamada) {
  return std::any_of(entradas.begin(), entradas.end(), [&](const EntradaPermiso& e) {
    return e.contexto == llamada.origen &&
           (coincide(e.ventanas, llamada.ventana) || coincide(e.webviews, llamada.webview));
  });
}

Fallo no_permitido(std::string_view comando) {
  return Fallo::mensaje("Command " + std::string(comando) + " not allowed by ACL");
}

}  // namespace

CapacidadPrincipal capacidad_principal() {
  CapacidadPrincipal c;
  // One shared entry for every key. Key example: module "event" with operation "emit" gives
  // "plugin:event|emit". `denegados` stays empty.
  const EntradaPermiso entrada{ContextoEjecucion::Local, {"main"}, {}};
  for (const auto& m : modulos_del_nucleo())
    for (auto op : m.operaciones)
      c.permitidos["plugin:" + std::string(m.id) + "|" + std::string(op)] = {entrada};
  return c;
}

std::span<const std::string_view> comandos_propios() { return kComandosPropios; }

Resultado<DestinoLlamada> comprobar_llamada(const CapacidadPrincipal& capacidad,
                                            const LlamadaPagina& llamada) {
  // No prefix means an own command, checked against the fixed list instead of the grant.
  if (!llamada.comando.starts_with("plugin:")) {
    // Remote content never reaches the program's own commands.
    if (llamada.origen != ContextoEjecucion::Local) return no_permitido(llamada.comando);
    auto propios = comandos_propios();
    // A local call with an unlisted name gets "not found" instead of the ACL text.
    if (std::find(propios.begin(), propios.end(), llamada.comando) == propios.end())
      return Fallo::mensaje("Command " + std::string(llamada.comando) + " not found");
    return DestinoLlamada::ManejadorPropio;
  }
  const std::string clave(llamada.comando);
  // Denials are checked first, so a matching denial wins even where an allowance would also admit
  // the call.
  if (auto d = capacidad.denegados.find(clave); d != capacidad.denegados.end() && admite(d->second, llamada))
    return no_permitido(llamada.comando);
  auto p = capacidad.permitidos.find(clave);
  // An unknown key and a key whose entries do not admit the call get the same ACL refusal.
  if (p == capacidad.permitidos.end() || !admite(p->second, llamada)) return no_permitido(llamada.comando);
  return DestinoLlamada::ModuloShell;
}

}  // namespace vurmo
