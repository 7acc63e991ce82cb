#include "app/integracion/autoinicio.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soporte/carpeta_temporal.h"
#include "soporte/lanzamiento_escritorio.h"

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
  // systemd drops a value's blanks at the end of its line; GLib keeps them.
  auto blanco = texto_entrada_autoinicio("VurmoSync", "/opt/VurmoSync ", {"--oculto"});
  ASSERT_TRUE(blanco.ok()) << blanco.fallo();
  EXPECT_NE(blanco->find("\nTryExec=/opt/VurmoSync\\s\n"), std::string::npos) << *blanco;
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
      // systemd takes no quote in a program's name, which an argument may hold.
      {"/home/ana/\"comillas\"/v", "env \"/home/ana/\\\\\"comillas\\\\\"/v\" --oculto"},
      {"/home/ana/Pedro's/v", "env \"/home/ana/Pedro's/v\" --oculto"},
      {"/home/ana/$HOME/v", "\"/home/ana/\\\\$HOME/v\" --oculto"},
      {"/home/ana/`id`/v", "\"/home/ana/\\\\`id\\\\`/v\" --oculto"},
      {"/home/ana/a\\b/v", "\"/home/ana/a\\\\\\\\b/v\" --oculto"},
      // The desktop looks the first word up before it reads "%%" as '%'.
      {"/home/ana/100%/v", "env /home/ana/100%%/v --oculto"},
      // env would take it for a variable; sh's "$0" does not reach it through systemd.
      {"/home/ana/100%=x/v", "nice -n 0 /home/ana/100%%=x/v --oculto"},
      {"/home/ana/una\nlínea/v", "env \"/home/ana/una\\nlínea/v\" --oculto"},
      // systemd splits Exec at a carriage return, GLib does not: in quotes.
      {"/home/ana/a\rb/v", "env \"/home/ana/a\\rb/v\" --oculto"},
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
                               "/home/ana/a\\b/v", "/home/ana/100%/v", "/home/ana/100%=x/v", "/home/ana/una\nlínea/v",
                               "/home/ana/a;b&c/v", "/home/ñandú/v", "/home/ana/tab\tx/v",
                               "/home/ana/v ", "/home/ana/a\rb/v"}) {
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
  const HayArchivo hay = [&](const fs::path& x) { return x == p || x.string().starts_with("/usr/"); };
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
      // Another copy that is still there: it goes on starting, and only it.
      {"otra copia sin TryExec", "[Desktop Entry]\nName=V\nType=Application\nExec=env A=1 /usr/lib/v-1.0 --oculto\n",
       std::nullopt},
      // A TryExec naming this program while another copy's path is gone.
      {"TryExec de este y la otra copia ya no está",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=env A=1 /viejo/v-1.0 --oculto\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=env A=1 \"" + p + "\" --oculto\n"},
      // Not the old program: the user's own command stays.
      {"un Exec de otro programa del todo",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=/viejo/v\nExec=/usr/bin/otro --x\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=/usr/bin/otro --x\n"},
      {"el programa entre comillas del shell",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=sh -c \"exec \\\\\"" + p +
           "\\\\\" --oculto\"\n",
       std::nullopt},
      {"el programa dentro de otro argumento no cuenta",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=/viejo/v --log=" + p + ".log\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p + "\" --log=" + p +
           ".log\n"},
      // TryExec names a file that is there and is not this program: the
      // entry is the user's, whatever its Exec says, a path that is gone
      // included.
      {"TryExec de un programa que está", "[Desktop Entry]\nTryExec=/usr/bin/nice\nExec=nice -n 5 /viejo/v --oculto\n",
       std::nullopt},
      {"TryExec de un guion que está", "[Desktop Entry]\nTryExec=/usr/local/bin/vurmo\nExec=/usr/local/bin/vurmo\n",
       std::nullopt},
      // A bare name is what PATH finds; not this program there, or nothing.
      {"TryExec sin carpeta", "[Desktop Entry]\nTryExec=vurmosync\nExec=vurmosync --oculto\n", std::nullopt},
      // GLib reads the last Exec, systemd the first; GLib merges a second
      // group of the same name, systemd too, and keeps the first value.
      {"Exec dos veces", "[Desktop Entry]\nExec=/viejo/v --oculto\nExec=\"" + p + "\" --oculto\n", std::nullopt},
      {"Exec dos veces, el último ya no está",
       "[Desktop Entry]\nTryExec=" + p + "\nExec=\"" + p + "\" --oculto\nExec=/viejo/v --oculto\n", std::nullopt},
      {"TryExec dos veces", "[Desktop Entry]\nTryExec=/viejo/v\nTryExec=" + p + "\nExec=/viejo/v\n", std::nullopt},
      {"el grupo dos veces",
       "[Desktop Entry]\nName=V\nExec=/viejo/v\n[Desktop Action a]\nExec=/a\n[Desktop Entry]\nExec=/viejo/w\n",
       std::nullopt},
      // systemd drops the blanks at the end of a value and joins a line
      // that ends in a backslash to the next; GLib does neither.
      {"TryExec con un blanco al final", "[Desktop Entry]\nTryExec=/viejo/v \nExec=\"/viejo/v \"\n", std::nullopt},
      {"Exec que sigue en otra línea para systemd", "[Desktop Entry]\nExec=/viejo/v \\\n--oculto\n", std::nullopt},
      // systemd refuses an escape it does not know; GLib keeps it.
      {"un escape que systemd no lee", "[Desktop Entry]\nExec=/viejo/v \\q\n", std::nullopt},
      // Neither starts anything from an Exec that is not UTF-8.
      {"un Exec que no es UTF-8", "[Desktop Entry]\nName=V\nType=Application\nExec=/viejo/\xff\n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p + "\" --oculto\n"},
      // Blanks at the end of Exec split alike; a CRLF line ends alike.
      {"blancos al final de Exec", "[Desktop Entry]\nName=V\nType=Application\nExec=/viejo/v --oculto  \n",
       "[Desktop Entry]\nName=V\nType=Application\nTryExec=" + p + "\nExec=\"" + p + "\" --oculto  \n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    auto r = entrada_para_el_programa(c.entrada, "V", p, {"--oculto"}, es_p, hay);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, c.despues);
  }
}

// A path holding '=' after env, or after env's variable settings, would be
// one more variable: nice stands between, and an env that only started the
// old program gives way to the head the path needs.
TEST(EntradaAutoinicio, UnaRutaConIgualNuncaVaTrasEnv) {
  const std::string p = "/opt/a=b/V";
  const EsElPrograma es_p = [&](const fs::path& x) { return x == p; };
  const HayArchivo hay = [&](const fs::path& x) { return x == p || x.string().starts_with("/usr/"); };
  const std::string cabeza = "[Desktop Entry]\nName=V\nType=Application\n";
  const auto con = [&](const std::string& try_exec, const std::string& exec) {
    return cabeza + "TryExec=" + try_exec + "\nExec=" + exec + "\n";
  };
  struct Caso {
    std::string exec;
    std::optional<std::string> despues;  // none: the entry stays as it is
  };
  const Caso kCasos[] = {
      // This program's own entry from a folder that needed env.
      {"env /viejo/100%%/v --oculto", p + " --oculto"},
      {"env A=1 /viejo/v --oculto", "env A=1 nice -n 0 " + p + " --oculto"},
      {"/usr/bin/env -u X -i A=1 B=2 /viejo/v", "/usr/bin/env -u X -i A=1 B=2 nice -n 0 " + p},
      {"env -- /viejo/v", "env -- nice -n 0 " + p},
      {"env A=1 env /viejo/v", "env A=1 env nice -n 0 " + p},
      {"nice -n 5 env /viejo/v %U", "nice -n 5 env nice -n 0 " + p + " %U"},
      {"sh -c \"sleep 1; env A=1 /viejo/v --oculto\"", "sh -c \"sleep 1; env A=1 nice -n 0 '" + p + "' --oculto\""},
      // Where env does not read it as a variable.
      {"nice -n 5 /viejo/v", "nice -n 5 " + p},
      {"env A=1 vigilar --tras /viejo/v", "env A=1 vigilar --tras " + p},
      {"sh -c \"A=1 /viejo/v; env A=1 true\"", "sh -c \"A=1 '" + p + "'; env A=1 true\""},
      // An option of env's that may make more words of one.
      {"env --split-string=-i /viejo/v", std::nullopt},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.exec);
    const std::string viejo = c.exec.find("100%%") != std::string::npos ? "/viejo/100%/v" : "/viejo/v";
    const std::string entrada = con(viejo, c.exec);
    auto r = entrada_para_el_programa(entrada, "V", p, {"--oculto"}, es_p, hay);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, c.despues ? std::optional(con(p, *c.despues)) : std::nullopt);
  }
}

// The launch table's helpers: entries written as users write them, read and
// started by GLib itself.
namespace lanzamiento {

// A string for Exec as the desktop entry rules quote it.
std::string comillas_exec(std::string_view a) {
  std::string s = "\"";
  for (char c : a) {
    if (c == '%') s += "%%";
    else if (std::string_view("\"`$\\").find(c) != std::string_view::npos) s += {'\\', c};
    else s += c;
  }
  return s + "\"";
}

// A word for sh (and for GLib's split, which reads single quotes too), bare
// when nothing in it needs quotes, as users write it.
std::string comillas_sh(const std::string& a) {
  if (a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") == std::string::npos)
    return a;
  gchar* q = g_shell_quote(a.c_str());
  std::string r = q;
  g_free(q);
  return r;
}

// A word for sh as the program writes it: in single quotes, an apostrophe
// between double quotes.
std::string comillas_sh_sin_barras(const std::string& a) {
  std::string s = "'";
  for (char c : a) s += c == '\'' ? std::string(R"('"'"')") : std::string(1, c);
  return s + "'";
}

std::string duplicar_porcentajes(std::string s) {
  for (std::size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i + 2)) s.insert(i, "%");
  return s;
}

// A string value of a key file, as a desktop tool writes it: a space at its
// end escaped, since systemd's generator would drop it.
std::string escapar(std::string_view v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    s += c == '\\'                       ? std::string("\\\\")
         : c == '\n'                     ? std::string("\\n")
         : c == '\r'                     ? std::string("\\r")
         : c == ' ' && i + 1 == v.size() ? std::string("\\s")
                                         : std::string(1, c);
  }
  return s;
}

// What GLib reads as `clave` of the entry file, none when it cannot load it.
std::optional<std::string> clave_glib(const fs::path& archivo, const char* clave) {
  GKeyFile* k = g_key_file_new();
  std::optional<std::string> r;
  if (g_key_file_load_from_file(k, archivo.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* v = g_key_file_get_string(k, "Desktop Entry", clave, nullptr)) {
      r = v;
      g_free(v);
    }
  }
  g_key_file_unref(k);
  return r;
}

// The arguments a launch gives for an Exec (no files, so no field code but
// "%%" gives anything).
std::vector<std::string> argv_de(const std::string& exec) {
  std::string e;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%' && i + 1 < exec.size()) {
      if (exec[++i] == '%') e += '%';
      continue;
    }
    e += exec[i];
  }
  gint n = 0;
  gchar** v = nullptr;
  std::vector<std::string> r;
  if (g_shell_parse_argv(e.c_str(), &n, &v, nullptr)) r.assign(v, v + n);
  g_strfreev(v);
  return r;
}

// Lines of a text but those of the keys a start may write.
std::vector<std::string> otras_lineas(const std::string& texto) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t n = texto.find('\n', i);
    if (n == std::string::npos) n = texto.size();
    std::string l = texto.substr(i, n - i);
    if (!l.starts_with("Exec=") && !l.starts_with("TryExec=")) r.push_back(l);
    i = n + 1;
  }
  return r;
}

// What the stand-in at the program's path recorded (its arguments, then the
// variable A) after a start, or why nothing started.
std::string registrado(const std::string& fallo, const fs::path& registro) {
  if (!fallo.empty()) return "(" + fallo + ")";
  if (!fs::exists(registro)) return "(el suplente no corrió)";
  return prueba::leer_archivo(registro);
}

// GLib opens the entry and starts it.
std::string lanzar(const fs::path& archivo, const fs::path& registro) {
  fs::remove(registro);
  return registrado(prueba::lanzar_con_glib(archivo), registro);
}

// systemd's generator made `arranque` of an entry: the argv is started.
std::string lanzar(const prueba::ArranqueSystemd& arranque, const fs::path& registro) {
  fs::remove(registro);
  if (!arranque.fallo.empty()) return "(" + arranque.fallo + ")";
  return registrado(prueba::lanzar_argv(arranque.argv), registro);
}

// Whether desktop-file-validate accepts the file.
bool valida(const fs::path& archivo) {
  const std::string orden = "desktop-file-validate '" + archivo.string() + "' >/dev/null 2>&1";
  return std::system(orden.c_str()) == 0;
}

// The entry as it is once enabled again: the generator makes no unit of a
// disabled one.
std::string encendida(std::string t) {
  for (const std::string l : {"Hidden=true", "X-GNOME-Autostart-enabled=false"})
    for (std::size_t i = t.find(l); i != std::string::npos; i = t.find(l)) t.erase(i, t.find('\n', i) + 1 - i);
  return t;
}

// The head an Exec needs before this program's path: none, env, or nice
// where env would take the path for a variable.
std::vector<std::string> cabeza_para(const std::string& programa) {
  const bool cabe = std::none_of(programa.begin(), programa.end(), [](char c) {
    return c == '%' || c == '\'' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (cabe) return {};
  if (programa.find('=') == std::string::npos) return {"env"};
  return {"nice", "-n", "0"};
}

}  // namespace lanzamiento

// Entries as desktop tools and users write them, for program paths that hold
// what the shell, the desktop entry rules or Exec's field codes give a
// meaning to. After a start of the program, each entry is started by GLib and
// by systemd's autostart generator (GNOME's and Plasma's login), with a
// stand-in at the program's path: it gets exactly what the user's entry gives
// it, the wrapper and every other line stay, no other command runs, and a
// second start changes nothing. Each entry comes both for the program where
// it is and for the program moved from another folder. systemd must start
// every Exec the program wrote and every one the user wrote that it already
// started, for each path one form of which it reads as GLib does; no form
// carries a backslash, '$' or '`' through its generator.
struct CarpetaLanzada {
  const char* nombre;
  bool systemd;  // one form of Exec reads the same to systemd
  const char* archivo = "VurmoSync (1).AppImage";
};

void lanzar_tabla(const std::vector<CarpetaLanzada>& carpetas) {
  using namespace lanzamiento;
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  const fs::path registro = casa / "registro";
  const fs::path guion = casa / "bin/arrancar-vurmo.sh";
  // The stand-in writes here; and `$(touch PWNED)` would write in the folder
  // the launch runs in.
  const std::string antes_cwd = fs::current_path();
  fs::current_path(casa.ruta());
  g_setenv("REGISTRO_SUPLENTE", registro.c_str(), TRUE);
  const char* home_antes = g_getenv("HOME");
  const std::string home_guardado = home_antes ? home_antes : "";
  g_setenv("HOME", casa.ruta().c_str(), TRUE);
  g_unsetenv("A");

  struct Uso {
    const char* nombre;
    bool con_try_exec;
    // Exec as the user writes it (before key-file escapes) for the program at
    // `ruta`; or as the program writes it there, which quotes a script's word
    // in its own way.
    std::function<std::string(const std::string& ruta, const std::string& programa, bool del_programa)> exec;
    bool a_1;                 // the entry gives A=1
    bool programa_en_cabeza;  // after a start, Exec's first word is the program's path (or its head)
    std::string extra;
    bool crlf = false;
    bool env_delante = false;  // env reads the path, and takes one with '=' for a variable
    // Exec after a start, for the program where it is; none: `exec`.
    std::function<std::string(const std::string& ruta, const std::string& programa, bool del_programa)>
        exec_despues = nullptr;
  };
  const auto llano = [](const std::string& r, const std::string&, bool) { return comillas_exec(r) + " --oculto"; };
  const auto script = [](const std::string& r, bool del_programa) {
    return "sleep 0; exec " + (del_programa ? comillas_sh_sin_barras(r) : comillas_sh(r)) + " --oculto";
  };
  const auto env_a = [](const std::string& r, const std::string&, bool) {
    return "env A=1 " + comillas_exec(r) + " --oculto";
  };
  // Moved to a path with '=', which env would take for a variable: nice
  // stands between, and the bare env that only started the program gives
  // way to the head the new path needs.
  const auto con_igual = [](const std::string& r) { return r.find('=') != std::string::npos; };
  const auto env_a_despues = [&](const std::string& r, const std::string&, bool) {
    return "env A=1 " + std::string(con_igual(r) ? "nice -n 0 " : "") + comillas_exec(r) + " --oculto";
  };
  const auto env_solo = [](const std::string& r, const std::string&, bool) {
    return "env " + comillas_exec(r) + " --oculto";
  };
  const auto env_solo_despues = [&](const std::string& r, const std::string& p, bool m) {
    if (!con_igual(r)) return env_solo(r, p, m);
    std::string s;
    for (const auto& w : cabeza_para(r)) s += w + " ";
    return s + comillas_exec(r) + " --oculto";
  };
  const std::vector<Uso> kUsos = {
      {"llano", true, llano, false, true, ""},
      {"env A=1 con TryExec", true, env_a, true, false, "", false, true, env_a_despues},
      {"env A=1 sin TryExec", false, env_a, true, false, "", false, true, env_a_despues},
      {"env sin variables", true, env_solo, false, false, "", false, true, env_solo_despues},
      {"nice -n 0", true,
       [](const std::string& r, const std::string&, bool) { return "nice -n 0 " + comillas_exec(r) + " --oculto"; },
       false,
       false, ""},
      {"la cabeza sh de antes", true,
       [](const std::string& r, const std::string&, bool) {
         return "sh -c " + comillas_exec(R"(exec "$0" "$@")") + " " + comillas_exec(r) + " --oculto";
       },
       false, true, "", false, false, llano},
      {"sh -c \"…\" con TryExec", true,
       [&](const std::string& r, const std::string&, bool p) { return "sh -c " + comillas_exec(script(r, p)); },
       false, false, ""},
      {"sh -c \"…\" sin TryExec", false,
       [&](const std::string& r, const std::string&, bool p) { return "sh -c " + comillas_exec(script(r, p)); },
       false, false, ""},
      {"sh -c '…' con TryExec", true,
       [&](const std::string& r, const std::string&, bool p) {
         return "sh -c " + duplicar_porcentajes(comillas_sh(script(r, p)));
       },
       false, false, ""},
      {"sh -c '…' sin TryExec", false,
       [&](const std::string& r, const std::string&, bool p) {
         return "sh -c " + duplicar_porcentajes(comillas_sh(script(r, p)));
       },
       false, false, ""},
      {"el guion del usuario", true,
       [&](const std::string&, const std::string&, bool) { return comillas_exec(guion.string()); }, false, false, ""},
      {"~/… en sh -c", true,
       [&](const std::string&, const std::string& programa, bool) {
         const std::string rel = fs::path(programa).lexically_relative(casa.ruta()).string();
         return "sh -c " + comillas_exec("sleep 0; exec ~/" + comillas_sh(rel) + " --oculto");
       },
       false, false, ""},
      {"%U", true, [](const std::string& r, const std::string&, bool) { return comillas_exec(r) + " --oculto %U"; },
       false, true, ""},
      {"Hidden=true", true, llano, false, true, "Hidden=true\n"},
      {"apagada en GNOME", true, llano, false, true, "X-GNOME-Autostart-enabled=false\n"},
      {"saltos CRLF", true, llano, false, true, "Comment=Sincroniza los mods\n", true},
  };

  for (const CarpetaLanzada& carpeta : carpetas) {
    const fs::path programa = casa / "Apps" / carpeta.nombre / carpeta.archivo;
    // Moved from a plain path to one that means something to the shell;
    // the entries for the program where it is read hostile paths too.
    const fs::path viejo = casa / "Descargas/VurmoSync.AppImage";
    fs::remove_all(casa / "Apps");
    prueba::escribir_archivo(programa,
                             "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                             "printf 'A=%s\\n' \"${A-(sin A)}\"; } > \"$REGISTRO_SUPLENTE\"\n");
    fs::permissions(programa, fs::perms::owner_all);
    prueba::escribir_archivo(guion, "#!/bin/sh\nexec " + comillas_sh(programa.string()) + " --oculto\n");
    fs::permissions(guion, fs::perms::owner_all);
    Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", programa, {"--oculto"}});

    // What systemd's generator gets, each started together at the end: the
    // entries after a start, and the user's own for the program where it is.
    struct PorSystemd {
      std::string traza;
      std::string esperado;
      bool escrito;                      // the program wrote its Exec
      std::optional<std::string> usuario;  // the user's own entry's name among them
    };
    std::map<std::string, std::string> para_systemd;
    std::map<std::string, PorSystemd> por_systemd;
    const auto a_systemd = [&](const std::string& texto, PorSystemd p) {
      const std::string n = "e" + std::to_string(para_systemd.size());
      para_systemd[n] = encendida(texto);
      por_systemd[n] = std::move(p);
      return n;
    };

    // A first start writes the program's own entry.
    {
      const std::string traza = std::string(carpeta.nombre) + ": entrada nueva";
      SCOPED_TRACE(traza);
      fs::remove(archivo);
      sincronizar_autoinicio(a, true);
      EXPECT_EQ(lanzar(archivo, registro), "--oculto\nA=(sin A)\n");
      EXPECT_TRUE(valida(archivo));
      EXPECT_EQ(clave_glib(archivo, "TryExec"), programa.string());
      a_systemd(prueba::leer_archivo(archivo), {traza, "--oculto\nA=(sin A)\n", true, std::nullopt});
    }

    for (const Uso& u : kUsos) {
      const std::string esperado_registro = u.a_1 ? "--oculto\nA=1\n" : "--oculto\nA=(sin A)\n";
      std::optional<std::string> del_usuario;
      for (const bool movido : {false, true}) {
        // env takes a word with '=' for a variable: the user's own wrapper
        // cannot start such a path; the program's move to it must.
        if (u.env_delante && !movido && con_igual(programa.string())) continue;
        const std::string traza = std::string(carpeta.nombre) + ": " + u.nombre + (movido ? ", programa movido" : "");
        SCOPED_TRACE(traza);
        const std::string en_entrada = (movido ? viejo : programa).string();
        const std::string salto = u.crlf ? "\r\n" : "\n";
        std::string entrada = "[Desktop Entry]" + salto + "Type=Application" + salto + "Name=VurmoSync" + salto;
        if (u.con_try_exec) entrada += "TryExec=" + escapar(en_entrada) + salto;
        entrada += "Exec=" + escapar(u.exec(en_entrada, programa.string(), false)) + salto;
        if (!u.extra.empty()) entrada += u.extra.substr(0, u.extra.size() - 1) + salto;
        prueba::escribir_archivo(archivo, entrada);
        const bool valida_antes = valida(archivo);
        const auto exec_antes = clave_glib(archivo, "Exec");
        if (!movido)
          del_usuario = a_systemd(entrada, {traza + " (la del usuario)", esperado_registro, false, std::nullopt});

        sincronizar_autoinicio(a, true);
        const std::string despues = prueba::leer_archivo(archivo);
        EXPECT_EQ(lanzar(archivo, registro), esperado_registro) << despues;
        EXPECT_FALSE(fs::exists(casa / "PWNED")) << despues;
        fs::remove(casa / "PWNED");

        // The user's command, with the program where it is now.
        const auto& exec_despues = u.exec_despues ? u.exec_despues : u.exec;
        std::vector<std::string> esperado = argv_de(exec_despues(programa.string(), programa.string(), movido));
        if (u.programa_en_cabeza) {
          const auto cabeza = cabeza_para(programa.string());
          esperado.insert(esperado.begin(), cabeza.begin(), cabeza.end());
        }
        EXPECT_EQ(argv_de(clave_glib(archivo, "Exec").value_or("")), esperado) << despues;
        EXPECT_EQ(clave_glib(archivo, "TryExec"), programa.string()) << despues;
        EXPECT_EQ(otras_lineas(despues), otras_lineas(entrada)) << despues;
        if (valida_antes) {
          EXPECT_TRUE(valida(archivo)) << despues;
        }
        a_systemd(despues, {traza, esperado_registro, clave_glib(archivo, "Exec") != exec_antes, del_usuario});

        sincronizar_autoinicio(a, true);
        EXPECT_EQ(prueba::leer_archivo(archivo), despues);
      }
    }

    // systemd starts what the program wrote, and what the user wrote where
    // it started it already; and never another command.
    const auto arranques = prueba::arranques_systemd(para_systemd);
    std::map<std::string, std::string> recibido;
    for (const auto& [n, p] : por_systemd) {
      recibido[n] = lanzar(arranques.at(n), registro);
      EXPECT_FALSE(fs::exists(casa / "PWNED")) << p.traza << ", systemd:\n" << para_systemd[n];
      fs::remove(casa / "PWNED");
    }
    if (!carpeta.systemd) continue;
    for (const auto& [n, p] : por_systemd) {
      if (!p.escrito && !(p.usuario && recibido[*p.usuario] == p.esperado)) continue;
      EXPECT_EQ(recibido[n], p.esperado) << p.traza << ", systemd:\n" << para_systemd[n];
    }
  }
  fs::current_path(antes_cwd);
  if (home_antes) g_setenv("HOME", home_guardado.c_str(), TRUE);
}

// The launch table in three tests of its own, each within its time limit on
// a busy machine: plain folder names, names a shell would read as commands,
// and names with quotes, '%', letters beyond ASCII or a line break.
TEST(EntradaAutoinicio, LaEntradaSeLanzaComoLaLeeElEscritorio) {
  lanzar_tabla({
      {"Juegos", true},
      {"Mis juegos (1)", true},
      {"Pedro's Apps", true},
  });
}

TEST(EntradaAutoinicio, LaEntradaSeLanzaComoLaLeeElEscritorioSinOrdenesDelShell) {
  lanzar_tabla({
      {"x'$(touch${IFS}PWNED)'y", false},
      {"`touch PWNED`", false},
      {"barra\\invertida", false},
  });
}

TEST(EntradaAutoinicio, LaEntradaSeLanzaComoLaLeeElEscritorioConComillasPorcientoYLineas) {
  lanzar_tabla({
      {"comillas \"dobles\"", true},
      {"100% listo", true},
      {"100%=listo", true},
      {"ñandú Ärger", true},
      {"una\nlínea", true},
  });
}

// Paths that systemd's generator reads otherwise than GLib, or env: '=',
// which env takes for a variable; a carriage return, at which systemd splits
// Exec, and a space at the end of the file's name, which it drops from a
// value (file names that need no quotes for anything else).
TEST(EntradaAutoinicio, LaEntradaSeLanzaComoLaLeeElEscritorioConIgualRetornoYBlanco) {
  lanzar_tabla({
      {"a=b", true},
      {"retorno\rcarro", true, "VurmoSync.AppImage"},
      {"blanco", true, "VurmoSync "},
  });
}

// An earlier copy's wrapper without TryExec, met while that copy is still
// there: the entry goes on starting that copy, and gets no TryExec naming
// this program, which would let the desktop start it after the copy is gone.
// Then the copy goes: the next start brings the entry here, as for any moved
// program; and so it does for an entry to which an earlier build gave this
// program's TryExec. GLib and systemd's generator start what the entry says.
TEST(EntradaAutoinicio, OtraCopiaEnExecSeQuedaHastaQueSeVa) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  const fs::path registro = casa / "registro";
  const fs::path programa = casa / "Juegos/VurmoSync.AppImage";
  const fs::path copia = casa / "Descargas/vurmosync-1.0";
  const auto suplente = [&](const fs::path& ruta, const std::string& quien) {
    prueba::escribir_archivo(ruta, "#!/bin/sh\n{ echo " + quien +
                                       "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                                       "printf 'A=%s\\n' \"${A-(sin A)}\"; } > \"$REGISTRO_SUPLENTE\"\n");
    fs::permissions(ruta, fs::perms::owner_all);
  };
  suplente(programa, "esta");
  g_setenv("REGISTRO_SUPLENTE", registro.c_str(), TRUE);
  g_unsetenv("A");
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", programa, {"--oculto"}});
  // What GLib and systemd start from the entry as it is.
  const auto arranques = [&] {
    const std::string texto = prueba::leer_archivo(archivo);
    const auto systemd = prueba::arranques_systemd({{"vurmo", texto}});
    return std::pair{lanzamiento::lanzar(archivo, registro), lanzamiento::lanzar(systemd.at("vurmo"), registro)};
  };

  const std::string cabeza = "[Desktop Entry]\nType=Application\nName=VurmoSync\n";
  const std::string exec = "Exec=env A=1 " + copia.string() + " --oculto\n";
  const std::string con_esta = cabeza + "TryExec=" + programa.string() + "\n" + exec;
  for (const std::string& entrada : {cabeza + exec, con_esta}) {
    SCOPED_TRACE(entrada);
    suplente(copia, "la-copia");
    prueba::escribir_archivo(archivo, entrada);
    sincronizar_autoinicio(a, true);
    EXPECT_EQ(prueba::leer_archivo(archivo), entrada);
    const std::string por_la_copia = "la-copia\n--oculto\nA=1\n";
    EXPECT_EQ(arranques(), std::pair(por_la_copia, por_la_copia));

    fs::remove(copia);
    sincronizar_autoinicio(a, true);
    EXPECT_EQ(prueba::leer_archivo(archivo),
              con_esta.substr(0, con_esta.find("\nExec=") + 1) + "Exec=env A=1 " + programa.string() + " --oculto\n");
    const std::string por_esta = "esta\n--oculto\nA=1\n";
    EXPECT_EQ(arranques(), std::pair(por_esta, por_esta));
  }
}

// Entries that do not provably start this program, with every reader: a
// TryExec that names another file that is there (the user's wrapper, a
// program such as nice, a bare name PATH finds as another copy), and an Exec
// given twice, which GLib and systemd's generator read each in its own way.
// A start, and a second one, leave each exactly as written, and GLib and
// systemd start from it what they started before.
TEST(EntradaAutoinicio, LoQueNoEsDeEsteProgramaSeQuedaComoEsta) {
  prueba::CarpetaTemporal casa;
  const fs::path archivo = casa / ".config/autostart/VurmoSync.desktop";
  const fs::path registro = casa / "registro";
  const fs::path programa = casa / "Juegos/VurmoSync.AppImage";
  const fs::path copia = casa / "bin/vurmosync";
  const fs::path guion = casa / "bin/arrancar-vurmo";
  const fs::path ido = casa / "Descargas/VurmoSync.AppImage";
  const auto suplente = [&](const fs::path& ruta, const std::string& quien) {
    prueba::escribir_archivo(ruta, "#!/bin/sh\n{ echo " + quien +
                                       "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$REGISTRO_SUPLENTE\"\n");
    fs::permissions(ruta, fs::perms::owner_all);
  };
  suplente(programa, "esta");
  suplente(copia, "la-copia");
  prueba::escribir_archivo(guion, "#!/bin/sh\nsleep 0\nexec '" + programa.string() + "' --oculto\n");
  fs::permissions(guion, fs::perms::owner_all);
  g_setenv("REGISTRO_SUPLENTE", registro.c_str(), TRUE);
  const std::string path_antes = g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin";
  g_setenv("PATH", ((casa / "bin").string() + ":" + path_antes).c_str(), TRUE);
  Autoinicio a = autoinicio_xdg({archivo, "VurmoSync", programa, {"--oculto"}});

  const std::string cabeza = "[Desktop Entry]\nType=Application\nName=VurmoSync\n";
  const std::string p = programa.string();
  struct Caso {
    const char* nombre;
    std::string entrada;
    std::string por_glib, por_systemd;  // what each starts
  };
  const std::string sin_glib = "(GLib no abre la entrada)";
  const Caso kCasos[] = {
      {"el guion del usuario", cabeza + "TryExec=" + guion.string() + "\nExec=" + guion.string() + "\n",
       "esta\n--oculto\n", "esta\n--oculto\n"},
      {"nice", cabeza + "TryExec=/usr/bin/nice\nExec=/usr/bin/nice -n 5 " + p + " --oculto\n", "esta\n--oculto\n",
       "esta\n--oculto\n"},
      // Left as written though the program it starts is gone.
      {"nice y un programa que ya no está",
       cabeza + "TryExec=/usr/bin/nice\nExec=/usr/bin/nice -n 5 " + ido.string() + " --oculto\n",
       "(el suplente no corrió)", "(el suplente no corrió)"},
      {"un nombre que PATH encuentra en otra copia", cabeza + "TryExec=vurmosync\nExec=vurmosync --oculto\n",
       "la-copia\n--oculto\n", "la-copia\n--oculto\n"},
      {"Exec dos veces", cabeza + "Exec=" + p + " --oculto\nExec=" + ido.string() + " --oculto\n", sin_glib,
       "esta\n--oculto\n"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir_archivo(archivo, c.entrada);
    for (int vez = 0; vez < 2; ++vez) {
      sincronizar_autoinicio(a, true);
      EXPECT_EQ(prueba::leer_archivo(archivo), c.entrada);
    }
    const auto systemd = prueba::arranques_systemd({{"vurmo", c.entrada}});
    EXPECT_EQ(lanzamiento::lanzar(archivo, registro), c.por_glib);
    EXPECT_EQ(lanzamiento::lanzar(systemd.at("vurmo"), registro), c.por_systemd);
  }
  g_setenv("PATH", path_antes.c_str(), TRUE);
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
