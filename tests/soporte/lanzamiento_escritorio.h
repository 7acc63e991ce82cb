// Desktop entries started as the desktops start them: by GLib (the menu, and
// the session starters that read the entry themselves) and by systemd's
// autostart generator (GNOME's and Plasma's login), each with its own reading
// of Exec. Header only: the GLib and Gio of the binary that includes it.
#pragma once

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vurmo::prueba {

// GLib opens the entry and launches it (without files); the start is waited
// for. Empty when it started, else why not.
inline std::string lanzar_con_glib(const std::filesystem::path& archivo) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(archivo.c_str());
  if (!info) return "GLib no abre la entrada";
  GPid pid = 0;
  GError* error = nullptr;
  const GDesktopAppLaunchCallback al_empezar = [](GDesktopAppInfo*, GPid p, gpointer d) {
    *static_cast<GPid*>(d) = p;
  };
  const bool ok = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr, al_empezar, &pid, &error);
  g_object_unref(info);
  if (!ok) {
    std::string r = std::string("GLib no la lanzó: ") + error->message;
    g_error_free(error);
    return r;
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  return "";
}

namespace detalle {

// Runs a command with these variables added; its exit status, standard
// output and standard error.
struct Salida {
  bool ok = false;
  std::string salida, errores;
};

inline Salida correr(const std::vector<std::string>& orden, const std::map<std::string, std::string>& variables) {
  std::vector<char*> argv;
  for (const auto& a : orden) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** entorno = g_get_environ();
  for (const auto& [k, v] : variables) entorno = g_environ_setenv(entorno, k.c_str(), v.c_str(), TRUE);
  gchar* salida = nullptr;
  gchar* errores = nullptr;
  gint estado = 0;
  GError* error = nullptr;
  Salida r;
  if (g_spawn_sync(nullptr, argv.data(), entorno, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &salida, &errores, &estado,
                   &error)) {
    r.ok = g_spawn_check_wait_status(estado, nullptr);
    r.salida = salida;
    r.errores = errores;
  } else {
    r.errores = error->message;
    g_error_free(error);
  }
  g_free(salida);
  g_free(errores);
  g_strfreev(entorno);
  return r;
}

// One argument as systemd prints a command line: bare, or in double quotes
// with '\' before '"', '\', '`' and '$' and C escapes for control characters.
inline std::vector<std::string> argv_impreso(std::string_view linea) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < linea.size()) {
    if (linea[i] == ' ') {
      ++i;
      continue;
    }
    std::string a;
    if (linea[i] != '"') {
      while (i < linea.size() && linea[i] != ' ') a += linea[i++];
      r.push_back(std::move(a));
      continue;
    }
    for (++i; i < linea.size() && linea[i] != '"'; ++i) {
      if (linea[i] != '\\' || i + 1 == linea.size()) {
        a += linea[i];
        continue;
      }
      const char c = linea[++i];
      const std::string_view c_escapes = "a\ab\bf\fn\nr\rt\tv\v";
      if (const auto k = c_escapes.find(c); k != std::string_view::npos && k % 2 == 0) {
        a += c_escapes[k + 1];
      } else if (c == 'x' && i + 2 < linea.size()) {
        a += static_cast<char>(std::stoi(std::string(linea.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        a += c;
      }
    }
    ++i;
    r.push_back(std::move(a));
  }
  return r;
}

}  // namespace detalle

// What systemd's autostart generator makes of an entry.
struct ArranqueSystemd {
  std::vector<std::string> argv;  // ExecStart as systemd's own parser reads it
  std::string fallo;              // why it starts nothing; empty when it starts argv
};

// The generator and systemd's parser, as a user manager runs them at login,
// but without one: the entries (file name without ".desktop", of letters and
// digits only, to text) go in an autostart folder of their own that the
// generator reads into a folder of units, and `systemd-analyze --user verify`
// loads every unit as the manager does and, at debug level, prints what it
// read. The generator writes ExecStart with ':', so no variable is expanded
// when the unit starts: the printed argv is the one started.
inline std::map<std::string, ArranqueSystemd> arranques_systemd(const std::map<std::string, std::string>& entradas) {
  namespace fs = std::filesystem;
  std::map<std::string, ArranqueSystemd> r;
  gchar* tmp = g_dir_make_tmp("vurmo-systemd-XXXXXX", nullptr);
  if (!tmp) {
    for (const auto& [n, t] : entradas) r[n].fallo = "sin carpeta temporal";
    return r;
  }
  const fs::path carpeta = tmp;
  g_free(tmp);
  fs::create_directories(carpeta / "config/autostart");
  fs::create_directories(carpeta / "unidades");
  fs::create_directories(carpeta / "runtime");
  fs::permissions(carpeta / "runtime", fs::perms::owner_all);
  for (const auto& [n, texto] : entradas) std::ofstream(carpeta / "config/autostart" / (n + ".desktop")) << texto;

  const std::string unidades = (carpeta / "unidades").string();
  const auto generador = detalle::correr(
      {"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator", unidades, unidades, unidades},
      {{"XDG_CONFIG_HOME", (carpeta / "config").string()},
       {"XDG_CONFIG_DIRS", (carpeta / "nada").string()},
       {"SYSTEMD_LOG_LEVEL", "info"}});
  std::vector<std::string> verificar = {"systemd-analyze", "--user", "--man=no", "verify"};
  for (const auto& [n, t] : entradas) {
    const fs::path unidad = carpeta / "unidades" / ("app-" + n + "@autostart.service");
    if (fs::exists(unidad)) {
      verificar.push_back(unidad.string());
      continue;
    }
    // The generator says why, naming the entry's file.
    std::istringstream lineas(generador.errores);
    std::string l;
    while (std::getline(lineas, l))
      if (l.find("/" + n + ".desktop") != std::string::npos) r[n].fallo += l + "\n";
    if (r[n].fallo.empty()) r[n].fallo = "el generador no hizo unidad: " + generador.errores;
  }
  if (verificar.size() > 4) {
    const auto v = detalle::correr(
        verificar, {{"XDG_RUNTIME_DIR", (carpeta / "runtime").string()}, {"SYSTEMD_LOG_LEVEL", "debug"}});
    for (const auto& [n, t] : entradas) {
      if (!r[n].fallo.empty()) continue;
      const std::string unidad = "app-" + n + "@autostart.service";
      std::ifstream archivo(carpeta / "unidades" / unidad);
      const std::string texto{std::istreambuf_iterator<char>(archivo), {}};
      const std::size_t cabeza = v.salida.find("-> Unit " + unidad + ":\n");
      const std::size_t exec = v.salida.find("-> ExecStart:\n", cabeza);
      const std::size_t linea = v.salida.find("Command Line: ", exec);
      const std::size_t otra = v.salida.find("-> Unit ", cabeza + 1);
      if (texto.find("\nExecStart=:") == std::string::npos) {
        r[n].fallo = "ExecStart sin ':':\n" + texto;
      } else if (cabeza == std::string::npos || linea == std::string::npos || linea > otra) {
        std::istringstream lineas(v.errores);
        std::string l;
        // Its lines but those of the search for unit files.
        while (std::getline(lineas, l))
          if (l.find(unidad) != std::string::npos && !l.starts_with("Handling ") && !l.starts_with("unit_file_"))
            r[n].fallo += l + "\n";
        if (r[n].fallo.empty()) r[n].fallo = "systemd no cargó la unidad: " + v.errores;
      } else {
        const std::size_t ini = linea + 14;
        r[n].argv = detalle::argv_impreso(std::string_view(v.salida).substr(ini, v.salida.find('\n', ini) - ini));
      }
    }
  }
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  return r;
}

// Starts an argv as systemd starts ExecStart (its first argument is the
// program's path) and waits for it. Empty when it ran, else why not.
inline std::string lanzar_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) return "sin argumentos";
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, v.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    std::string r = std::string("no se lanzó: ") + error->message;
    g_error_free(error);
    return r;
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  return "";
}

}  // namespace vurmo::prueba
