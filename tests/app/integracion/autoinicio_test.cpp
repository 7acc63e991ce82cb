#include "app/integracion/autoinicio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// What the Exec line of the entry reads for one program path.
std::string exec_de(const std::string& programa) {
  auto t = texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
  EXPECT_TRUE(t.ok()) << t.fallo();
  if (!t.ok()) return "";
  const auto ini = t->find("\nExec=") + 6;
  return t->substr(ini, t->find('\n', ini) - ini);
}

TEST(EntradaAutoinicio, TextoCompleto) {
  auto t = texto_entrada_autoinicio("VurmoSync", "/opt/VurmoSync.AppImage", {"--oculto"});
  ASSERT_TRUE(t.ok()) << t.fallo();
  EXPECT_EQ(*t,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=VurmoSync\n"
            "TryExec=/opt/VurmoSync.AppImage\n"
            "Exec=/opt/VurmoSync.AppImage --oculto\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Exec is quoted for the launcher, then written as a string value, so a
// character like '$' needs a backslash that is itself escaped.
TEST(EntradaAutoinicio, ExecCitaYEscapaCualquierRuta) {
  struct Caso {
    const char* programa;
    const char* exec;
  };
  constexpr Caso kCasos[] = {
      {"/home/ana/Juegos/VurmoSync.AppImage", "/home/ana/Juegos/VurmoSync.AppImage --oculto"},
      {"/home/ana/Mis juegos/Vurmo.AppImage", "\"/home/ana/Mis juegos/Vurmo.AppImage\" --oculto"},
      {"/home/ana/\"comillas\"/v", "\"/home/ana/\\\\\"comillas\\\\\"/v\" --oculto"},
      {"/home/ana/$HOME/v", "\"/home/ana/\\\\$HOME/v\" --oculto"},
      {"/home/ana/`id`/v", "\"/home/ana/\\\\`id\\\\`/v\" --oculto"},
      {"/home/ana/a\\b/v", "\"/home/ana/a\\\\\\\\b/v\" --oculto"},
      {"/home/ana/100%/v", "/home/ana/100%%/v --oculto"},
      {"/home/ana/una\nlínea/v", "\"/home/ana/una\\nlínea/v\" --oculto"},
      {"/home/ana/a;b&c/v", "\"/home/ana/a;b&c/v\" --oculto"},
      {"/home/ñandú/v", "/home/ñandú/v --oculto"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.programa);
    EXPECT_EQ(exec_de(c.programa), c.exec);
  }
}

TEST(EntradaAutoinicio, TextosQueUnaEntradaNoPuedeLlevar) {
  for (const std::string& programa : {std::string("/home/\xff\xfe/v"), std::string("/home/a\x01"
                                                                                   "b/v")}) {
    auto t = texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.fallo().tipo(), TipoFallo::Formato);
  }
}

TEST(EntradaAutoinicio, CarpetaSegunElEntorno) {
  EntornoUsuario e;
  e.xdg_config_home = "/x/config";
  e.home = "/home/ana";
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/x/config/autostart"));
  e.xdg_config_home = "relativa";
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/home/ana/.config/autostart"));
  e.home.reset();
  e.home_de_cuenta = [] { return std::optional<std::string>("/cuentas/ana"); };
  EXPECT_EQ(*carpeta_autoinicio(e), fs::path("/cuentas/ana/.config/autostart"));
  // No home at all: no entry anywhere (never one in a shared folder).
  e.home_de_cuenta = [] { return std::optional<std::string>(); };
  auto r = carpeta_autoinicio(e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
}

TEST(EntradaAutoinicio, ActivarDesactivarYPreguntar) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", "/opt/Vurmo Sync.AppImage", {"--oculto"}});

  EXPECT_EQ(*a.activo(), false);
  ASSERT_TRUE(a.activar().ok());  // the folder is made
  EXPECT_EQ(*a.activo(), true);
  EXPECT_EQ(prueba::leer_archivo(archivo),
            *texto_entrada_autoinicio("VurmoSync", "/opt/Vurmo Sync.AppImage", {"--oculto"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(archivo.parent_path()), fs::directory_iterator()), 1)
      << "the temporary file stayed behind";
  ASSERT_TRUE(a.desactivar().ok());
  EXPECT_EQ(*a.activo(), false);
  EXPECT_TRUE(a.desactivar().ok());  // already gone

  // A file where the folder should be: the question fails, and so does enabling.
  prueba::escribir_archivo(casa / "bloqueo", "");
  Autoinicio roto = autoinicio_xdg({casa / "bloqueo/autostart/VurmoSync.desktop", "VurmoSync", "/v", {}});
  EXPECT_FALSE(roto.activo().ok());
  EXPECT_FALSE(roto.activar().ok());
}

// What the entry's Exec starts is read back as it was written, for any path.
TEST(EntradaAutoinicio, ElProgramaDeLaEntradaSeLeeComoSeEscribio) {
  for (const char* programa : {"/home/ana/Juegos/VurmoSync.AppImage", "/home/ana/Mis juegos/Vurmo.AppImage",
                               "/home/ana/\"comillas\"/v", "/home/ana/$HOME/v", "/home/ana/`id`/v",
                               "/home/ana/a\\b/v", "/home/ana/100%/v", "/home/ana/una\nlínea/v",
                               "/home/ana/a;b&c/v", "/home/ñandú/v", "/home/ana/tab\tx/v"}) {
    SCOPED_TRACE(programa);
    auto t = texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
    ASSERT_TRUE(t.ok()) << t.fallo();
    EXPECT_EQ(programa_de_entrada(*t), std::optional<fs::path>(programa));
    EXPECT_EQ(try_exec_de_entrada(*t), std::optional<fs::path>(programa));
  }
}

TEST(EntradaAutoinicio, ElTryExecDeEntradasAjenas) {
  struct Caso {
    const char* texto;
    std::optional<fs::path> archivo;
  };
  const Caso kCasos[] = {
      {"[Desktop Entry]\nTryExec=/usr/bin/vurmosync\nExec=/usr/bin/vurmosync --oculto\n", "/usr/bin/vurmosync"},
      // A plain string value: blanks and quotes are the file's own.
      {"[Desktop Entry]\r\nTryExec = /opt/Vurmo Sync/\"v\"\r\n", "/opt/Vurmo Sync/\"v\""},
      {"[Desktop Entry]\nTryExec=/a\\sb/v\\\\x\n", "/a b/v\\x"},
      // As earlier releases wrote it: no TryExec at all.
      {"[Desktop Entry]\nName=VurmoSync\nExec=/usr/bin/vurmosync --oculto\n", std::nullopt},
      {"[Desktop Entry]\nTryExec=\nExec=/v\n", std::nullopt},
      {"TryExec=/antes\n[Desktop Entry]\nName=V\n[Desktop Action x]\nTryExec=/accion\n", std::nullopt},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(try_exec_de_entrada(c.texto), c.archivo);
  }
}

TEST(EntradaAutoinicio, ElProgramaDeEntradasAjenas) {
  struct Caso {
    const char* texto;
    std::optional<fs::path> programa;
  };
  const Caso kCasos[] = {
      {"[Desktop Entry]\nExec=/usr/bin/vurmosync --oculto\n", "/usr/bin/vurmosync"},
      {"[Desktop Entry]\r\nName=V\r\nExec = /opt/v\r\n", "/opt/v"},
      {"# comentario\n[Desktop Entry]\nExec=\"/a b/v\"\n", "/a b/v"},
      // String escapes are undone before the Exec is split.
      {"[Desktop Entry]\nExec=\"/a\\sb/v\" --oculto\n", "/a b/v"},
      {"[Desktop Entry]\nExec=/a\\sb/v\n", "/a"},
      // No Exec, an empty one, an unclosed quote: no program.
      {"[Desktop Entry]\nName=VurmoSync\n", std::nullopt},
      {"[Desktop Entry]\nExec=\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/a b/v --oculto\n", std::nullopt},
      // Only the entry's own group counts, not an action's nor a stray key before it.
      {"Exec=/antes\n[Desktop Entry]\nName=V\n[Desktop Action x]\nExec=/accion\n", std::nullopt},
      {"[Otro]\nExec=/otro\n", std::nullopt},
      {"[Desktop Entry]\nTryExec=/t\nExecutable=/e\nExec=/v\n", "/v"},
      {"", std::nullopt},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(programa_de_entrada(c.texto), c.programa);
  }
}

// After the program moved, the entry left by its old place is pointed at the
// new one, and one without TryExec, which the desktop would go on starting
// after the program is removed, gets it; an entry that already starts it,
// and only while it exists, stays as it is.
TEST(EntradaAutoinicio, UnaEntradaQueApuntaAOtroLadoSeCorrige) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  const fs::path programa = casa / "Juegos/Vurmo Sync.AppImage";
  prueba::escribir_archivo(programa, "");
  fs::create_directory_symlink(casa / "Juegos", casa / "enlace");
  const std::string nuevo = *texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
  const std::string p = programa.string();
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", programa, {"--oculto"}});

  struct Caso {
    std::string entrada;
    std::optional<std::string> corregida;  // none: left as it is
  };
  const Caso kCasos[] = {
      {*texto_entrada_autoinicio("VurmoSync", "/home/ana/Descargas/VurmoSync.AppImage", {"--oculto"}), nuevo},
      {"[Desktop Entry]\nType=Application\nName=VurmoSync\n",
       "[Desktop Entry]\nType=Application\nName=VurmoSync\nTryExec=" + p + "\nExec=\"" + p + "\" --oculto\n"},
      // An earlier release's entry for this very program: Exec, no TryExec.
      {"[Desktop Entry]\nType=Application\nVersion=1.0\nName=VurmoSync\nExec=\"" + p +
           "\" --oculto\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n",
       nuevo},
      {"[Desktop Entry]\nTryExec=/home/ana/Descargas/VurmoSync.AppImage\nExec=\"" + p + "\"\n",
       "[Desktop Entry]\nTryExec=" + p + "\nExec=\"" + p + "\"\nType=Application\nName=VurmoSync\n"},
      {"[Desktop Entry]\nTryExec=" + p + "\nExec=/home/ana/Descargas/VurmoSync.AppImage\n",
       "[Desktop Entry]\nTryExec=" + p + "\nExec=\"" + p + "\"\nType=Application\nName=VurmoSync\n"},
      {"[Desktop Entry]\nTryExec=" + p + "\nExec=\"" + p + "\"\nX-GNOME-Autostart-enabled=false\n",
       std::nullopt},
      {*texto_entrada_autoinicio("VurmoSync", casa / "enlace/Vurmo Sync.AppImage", {"--oculto"}),
       std::nullopt},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.entrada);
    prueba::escribir_archivo(archivo, c.entrada);
    sincronizar_autoinicio(a, true);
    EXPECT_EQ(prueba::leer_archivo(archivo), c.corregida.value_or(c.entrada));
    EXPECT_EQ(std::distance(fs::directory_iterator(archivo.parent_path()), fs::directory_iterator()), 1);
  }
  // Off: the stale entry goes, it is not rewritten first.
  prueba::escribir_archivo(archivo, kCasos[0].entrada);
  sincronizar_autoinicio(a, false);
  EXPECT_FALSE(fs::exists(archivo));
}

// Entries as users change them, by hand or in the desktop's start-up tool,
// met by a start with `segundoPlano` on: the program's path is the only
// thing a start ever changes in them.
TEST(EntradaAutoinicio, LoQueElUsuarioEscribioSeQueda) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  const fs::path programa = casa / "Juegos/Vurmo Sync.AppImage";
  prueba::escribir_archivo(programa, "");
  const std::string p = programa.string();
  const std::string antes = "/home/ana/Descargas/VurmoSync.AppImage";
  const std::string entrada_antes = *texto_entrada_autoinicio("VurmoSync", antes, {"--oculto"});
  const std::string entrada_ahora = *texto_entrada_autoinicio("VurmoSync", programa, {"--oculto"});
  const auto apagada = [](std::string t) {
    const std::string si = "X-GNOME-Autostart-enabled=true";
    return t.replace(t.find(si), si.size(), "X-GNOME-Autostart-enabled=false");
  };
  const std::string cabeza = "[Desktop Entry]\nType=Application\nName=VurmoSync\n";
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", programa, {"--oculto"}});

  struct Caso {
    const char* nombre;
    std::string entrada;
    std::optional<std::string> despues;  // none: left as it is
  };
  const Caso kCasos[] = {
      {"apagada con Hidden y el programa movido", entrada_antes + "Hidden=true\n",
       entrada_ahora + "Hidden=true\n"},
      {"apagada en GNOME y el programa movido", apagada(entrada_antes), apagada(entrada_ahora)},
      {"Exec dentro de env", cabeza + "TryExec=" + p + "\nExec=env GDK_BACKEND=x11 \"" + p + "\" --oculto\n",
       std::nullopt},
      {"Exec dentro de sh -c con una espera",
       cabeza + "TryExec=" + p + "\nExec=sh -c \"sleep 15; exec '" + p + "' --oculto\"\n", std::nullopt},
      {"solo Hidden=true", "Hidden=true\n",
       "[Desktop Entry]\nHidden=true\nType=Application\nName=VurmoSync\nTryExec=" + p + "\nExec=\"" + p +
           "\" --oculto\n"},
      {"apagada con Hidden, el programa en su sitio", entrada_ahora + "Hidden=true\n", std::nullopt},
      // The wrappers stay around the new path too.
      {"Exec dentro de sh -c y el programa movido",
       cabeza + "TryExec=" + antes + "\nExec=sh -c \"sleep 15; exec " + antes + " --oculto\"\n",
       cabeza + "TryExec=" + p + "\nExec=sh -c \"sleep 15; exec '" + p + "' --oculto\"\n"},
      {"Exec dentro de env y el programa movido",
       cabeza + "TryExec=" + antes + "\nExec=env GDK_BACKEND=x11 " + antes + " --oculto\n",
       cabeza + "TryExec=" + p + "\nExec=env GDK_BACKEND=x11 \"" + p + "\" --oculto\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir_archivo(archivo, c.entrada);
    sincronizar_autoinicio(a, true);
    const std::string despues = prueba::leer_archivo(archivo);
    EXPECT_EQ(despues, c.despues.value_or(c.entrada));
    // Once pointed at the program, the entry stays as it is.
    sincronizar_autoinicio(a, true);
    EXPECT_EQ(prueba::leer_archivo(archivo), despues);
    EXPECT_EQ(std::distance(fs::directory_iterator(archivo.parent_path()), fs::directory_iterator()), 1);
  }
}

// The text a start writes, decided without a desktop or a file: the keys'
// spelling, line breaks, other groups and the other arguments stay as
// written.
TEST(EntradaAutoinicio, SoloCambiaDondeEstaElPrograma) {
  const std::string p = "/opt/Vurmo Sync/V.AppImage";
  const EsElPrograma es_p = [&](const fs::path& x) { return x == p; };
  struct Caso {
    const char* nombre;
    std::string entrada;
    std::optional<std::string> despues;
  };
  const Caso kCasos[] = {
      {"espacios y saltos de Windows",
       "[Desktop Entry]\r\nName=V\r\nType=Application\r\nTryExec = /viejo/v\r\nExec = /viejo/v --oculto "
       "%%u\r\n",
       "[Desktop Entry]\r\nName=V\r\nType=Application\r\nTryExec = " + p + "\r\nExec = \"" + p +
           "\" --oculto %%u\r\n"},
      {"las acciones quedan",
       "[Desktop Entry]\nName=V\nType=Application\nExec=/viejo/v\n\n[Desktop Action a]\nExec=/viejo/v --a\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p +
           "\"\n\n[Desktop Action a]\nExec=/viejo/v --a\n"},
      {"sin salto al final", "[Desktop Entry]\nHidden=true",
       "[Desktop Entry]\nHidden=true\nType=Application\nName=V\nTryExec=" + p + "\nExec=\"" + p +
           "\" --oculto\n"},
      {"un Exec de otro programa del todo",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=/viejo/v\nExec=/usr/bin/otro --x\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p + "\" --oculto\n"},
      {"el programa entre comillas del shell",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=sh -c \"exec \\\\\"" + p +
           "\\\\\" --oculto\"\n",
       std::nullopt},
      {"el programa dentro de otro argumento no cuenta",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=/viejo/v --log=" + p + ".log\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p + "\" --log=" + p +
           ".log\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    auto r = entrada_para_el_programa(c.entrada, "V", p, {"--oculto"}, es_p);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, c.despues);
  }
}

// Records what sincronizar_autoinicio asks and does.
struct AutoinicioFalso {
  std::optional<bool> activo;  // none: the question fails
  std::vector<std::string> hechos;
  std::optional<bool> apunta = true;  // none: the question fails

  Autoinicio facilidad() {
    return {[this]() -> Resultado<bool> {
              if (!activo) return Fallo::mensaje("sin respuesta");
              return *activo;
            },
            [this]() -> Resultado<void> {
              hechos.push_back("activar");
              return Fallo::mensaje("ignorado");
            },
            [this]() -> Resultado<void> {
              hechos.push_back("desactivar");
              return {};
            },
            [this]() -> Resultado<bool> {
              hechos.push_back("apunta?");
              if (!apunta) return Fallo::mensaje("sin respuesta");
              return *apunta;
            }};
  }
};

TEST(SincronizarAutoinicio, SoloCambiaLoQueDifiere) {
  struct Caso {
    std::optional<bool> activo;
    bool deseado;
    std::vector<std::string> hechos;
  };
  const Caso kCasos[] = {
      {false, true, {"activar"}}, {true, false, {"desactivar"}},     {true, true, {"apunta?"}},
      {false, false, {}},         {std::nullopt, true, {"activar"}}, {std::nullopt, false, {}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(::testing::Message()
                 << "activo " << (c.activo ? (*c.activo ? "sí" : "no") : "?") << ", deseado " << c.deseado);
    AutoinicioFalso f{c.activo, {}};
    sincronizar_autoinicio(f.facilidad(), c.deseado);
    EXPECT_EQ(f.hechos, c.hechos);
  }
}

// An existing entry that should stay: rewritten only when it is known to
// start another program.
TEST(SincronizarAutoinicio, UnaEntradaDeOtroProgramaSeReescribe) {
  struct Caso {
    std::optional<bool> apunta;
    std::vector<std::string> hechos;
  };
  const Caso kCasos[] = {
      {true, {"apunta?"}},
      {false, {"apunta?", "activar"}},
      {std::nullopt, {"apunta?"}},
  };
  for (const auto& c : kCasos) {
    AutoinicioFalso f{true, {}, c.apunta};
    sincronizar_autoinicio(f.facilidad(), true);
    EXPECT_EQ(f.hechos, c.hechos);
  }
}

}  // namespace
}  // namespace vurmo
