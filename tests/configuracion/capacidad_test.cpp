/*
 * Checks the main capability table and the call check built on it. capacidad_principal supplies a
 * grant table keyed by "plugin:module|command", and comprobar_llamada takes that table plus a call
 * (command, origin context, window label, webview label) and either names where the call goes or
 * fails with a message. The first two tests use the real table, while the third builds a small
 * table by hand to pin down glob matching and the priority of denied entries.
 */
#include "configuracion/capacidad.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

// Every grant must come from the same mould: one entry, local pages only, window "main" and no
// webview. A grant added in any other shape fails here before the module counts are checked.
TEST(Capacidad, NoventaYDosOperacionesDelNucleo) {
  const auto c = capacidad_principal();
  // The real table grants only; nothing is explicitly denied.
  EXPECT_TRUE(c.denegados.empty());
  std::map<std::string, int> por_modulo;
  for (const auto& [clave, entradas] : c.permitidos) {
    SCOPED_TRACE(clave);
    ASSERT_TRUE(clave.starts_with("plugin:"));
    auto barra = clave.find('|');
    ASSERT_NE(barra, std::string::npos);
    // The module is the text between the 7-character "plugin:" prefix and the bar, e.g.
    // "plugin:window|title" has the bar at 13, so substr(7, 6) gives "window".
    ++por_modulo[clave.substr(7, barra - 7)];
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_EQ(entradas[0].contexto, ContextoEjecucion::Local);
    EXPECT_EQ(entradas[0].ventanas, std::vector<std::string>{"main"});
    EXPECT_TRUE(entradas[0].webviews.empty());
  }
  // The total equals the per-module sum below: 8+4+5+22+8+1+12+4+28 = 92.
  EXPECT_EQ(c.permitidos.size(), 92u);
  EXPECT_EQ(por_modulo, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  // The program's own commands are counted apart; none of them appears among the 92 plugin keys.
  EXPECT_EQ(comandos_propios().size(), 15u);
}

TEST(Capacidad, LlamadasAdmitidasYRechazadas) {
  const auto c = capacidad_principal();
  const auto local = ContextoEjecucion::Local, remoto = ContextoEjecucion::Remoto;
  struct Caso {
    const char* comando;
    ContextoEjecucion origen;
    const char* ventana;
    // The expected failure text must match exactly, including the "not allowed by ACL" or "not
    // found" wording.
    const char* rechazo;  // nullptr: admitted
  };
  const Caso casos[] = {
      {"plugin:event|listen", local, "main", nullptr},
      {"plugin:event|unlisten", local, "main", nullptr},
      {"plugin:window|title", local, "main", nullptr},
      {"plugin:window|internal_toggle_maximize", local, "main", nullptr},
      {"plugin:path|join", local, "main", nullptr},
      // Nothing that changes the window, nothing of the three native-only modules.
      {"plugin:window|close", local, "main", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|hide", local, "main", "Command plugin:window|hide not allowed by ACL"},
      {"plugin:window|set_size", local, "main", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|show", local, "main", "Command plugin:window|show not allowed by ACL"},
      {"plugin:autostart|enable", local, "main", "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:notification|notify", local, "main", "Command plugin:notification|notify not allowed by ACL"},
      {"plugin:updater|check", local, "main", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download_and_install", local, "main",
       "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:", local, "main", "Command plugin: not allowed by ACL"},
      // Granted operations only for the window "main", exactly, and only from the packaged pages.
      {"plugin:event|listen", local, "Main", "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", local, "main2", "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", local, "", "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", remoto, "main", "Command plugin:event|listen not allowed by ACL"},
      // The program's own commands pass without a grant; unknown ones are not found.
      {"cargar", local, "main", nullptr},
      {"cuenta_api", local, "main", nullptr},
      {"cuenta_ranking", local, "main", nullptr},
      {"borrar_todo", local, "main", "Command borrar_todo not found"},
      {"Cargar", local, "main", "Command Cargar not found"},
      {"cargar", remoto, "main", "Command cargar not allowed by ACL"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.comando) + " desde " + caso.ventana);
    // The last field is the webview label, left empty so that only the window label can match.
    auto r = comprobar_llamada(c, {caso.comando, caso.origen, caso.ventana, ""});
    if (caso.rechazo) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo().texto(), caso.rechazo);
      // Refusals, whether for a missing grant or an unknown command, are reported as message
      // failures rather than file or other failure kinds.
      EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
    } else {
      ASSERT_TRUE(r.ok()) << r.fallo();
      // An admitted "plugin:" call is routed to the shell module; anything else that passes goes
      // to the program's own handler.
      EXPECT_EQ(*r, std::string_view(caso.comando).starts_with("plugin:") ? DestinoLlamada::ModuloShell
                                                                          : DestinoLlamada::ManejadorPropio);
    }
  }
  // Every listed own command must pass from a local page in "main", whether or not the case table
  // above names it.
  for (auto propio : comandos_propios()) {
    auto r = comprobar_llamada(c, {propio, local, "main", ""});
    EXPECT_TRUE(r.ok() && *r == DestinoLlamada::ManejadorPropio) << propio;
  }
}

TEST(Capacidad, PatronesGlobYDenegados) {
  CapacidadPrincipal c;
  // "sec-*" takes any suffix and "otra?" exactly one character, so "otra12" fails. The webview
  // pattern alone admits a call, which is how window "main" passes with webview "vista-b".
  c.permitidos["plugin:x|y"] = {{ContextoEjecucion::Local, {"sec-*", "otra?"}, {"vista-[ab]"}}};
  c.permitidos["plugin:x|z"] = {{ContextoEjecucion::Local, {"*"}, {}}};
  // "*" on x|z admits any window, but this denied entry for "main" overrides it for that label.
  c.denegados["plugin:x|z"] = {{ContextoEjecucion::Local, {"main"}, {}}};
  struct Caso {
    const char *comando, *ventana, *webview;
    bool admitida;
  };
  const Caso casos[] = {
      {"plugin:x|y", "sec-1", "", true},        {"plugin:x|y", "otra1", "", true},
      {"plugin:x|y", "otra12", "", false},      {"plugin:x|y", "main", "vista-b", true},
      {"plugin:x|y", "main", "vista-c", false}, {"plugin:x|z", "cualquiera", "", true},
      {"plugin:x|z", "main", "", false},  // the denied table wins
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.comando) + " " + caso.ventana + " " + caso.webview);
    EXPECT_EQ(comprobar_llamada(c, {caso.comando, ContextoEjecucion::Local, caso.ventana, caso.webview}).ok(),
              caso.admitida);
  }
}

}  // namespace
}  // namespace vurmo
