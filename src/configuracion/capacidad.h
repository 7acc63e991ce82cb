// The page permission grant: which of the shell's own page operations the
// pages of the main window may call. The program's own commands need no grant.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

enum class ContextoEjecucion {
  Local,   // the application's own packaged pages
  Remoto,  // any other web content
};

// One way a command is admitted: calls from `contexto` whose window label
// matches one of `ventanas`, or whose webview label matches one of `webviews`
// (glob patterns).
struct EntradaPermiso {
  ContextoEjecucion contexto;
  std::vector<std::string> ventanas;
  std::vector<std::string> webviews;
};

// Keys are "plugin:" + module id + "|" + operation, in byte order.
struct CapacidadPrincipal {
  std::map<std::string, std::vector<EntradaPermiso>> permitidos;
  std::map<std::string, std::vector<EntradaPermiso>> denegados;
};

// The grant of the main window: the 92 core page operations of the shell's nine
// core modules, local calls from the window "main" only.
CapacidadPrincipal capacidad_principal();

// The program's own fifteen commands, which the shell passes to the command handler.
std::span<const std::string_view> comandos_propios();

struct LlamadaPagina {
  std::string_view comando;
  ContextoEjecucion origen;
  std::string_view ventana;
  std::string_view webview;
};

enum class DestinoLlamada {
  ManejadorPropio,  // one of the program's own commands
  ModuloShell,      // a granted operation of one of the shell's modules
};

// May this page, in this window, make this call? A refusal is the text the
// page's promise is rejected with (Fallo kind Mensaje): "Command {} not
// allowed by ACL" for a refused key, "Command {} not found" for an unknown own
// command. Own commands are accepted only from the packaged pages.
Resultado<DestinoLlamada> comprobar_llamada(const CapacidadPrincipal& capacidad,
                                            const LlamadaPagina& llamada);

}  // namespace vurmo
