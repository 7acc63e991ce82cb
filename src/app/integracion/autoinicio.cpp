#include "app/integracion/autoinicio.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/archivo_atomico.h"
#include "base/lectura.h"
#include "base/texto_unicode.h"

namespace vurmo {

namespace {

// Characters that make an Exec argument need quotes. A carriage return
// splits Exec for systemd's autostart generator, though not for GLib.
constexpr std::string_view kReservados = " \t\n\r\"'\\><~|&;$*?#()`";

// One Exec argument: quoted when it holds a reserved character or is empty;
// inside quotes '"', '`', '$' and '\' take a backslash. '%' is doubled in
// any case, since Exec gives it a meaning of its own.
std::string argumento_exec(std::string_view a) {
  const bool comillas = a.empty() || a.find_first_of(kReservados) != std::string_view::npos;
  std::string s;
  if (comillas) s += '"';
  for (char c : a) {
    if (c == '%')
      s += "%%";
    else if (comillas && (c == '"' || c == '`' || c == '$' || c == '\\'))
      s += {'\\', c};
    else
      s += c;
  }
  if (comillas) s += '"';
  return s;
}

// Whether a program's path can stand as Exec's first word. The desktop
// (GLib, systemd's autostart generator) looks that word up before it turns
// "%%" into '%'; and systemd refuses a unit whose program's name holds a
// quote or a control character, which an argument may hold.
bool cabe_en_cabeza(std::string_view programa) {
  return std::none_of(programa.begin(), programa.end(), [](char c) {
    return c == '%' || c == '\'' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// What goes before a program's path at the head of Exec when the path cannot
// be that word: env, or nice (by nothing) where env would take the path for a
// variable (it holds '='). Neither needs a '$', which systemd's generator
// does not pass on as written (a shell's "$0" would be one).
std::string prefijo_exec(std::string_view programa) {
  if (cabe_en_cabeza(programa)) return "";
  if (programa.find('=') == std::string_view::npos) return "env ";
  return "nice -n 0 ";
}

// Exec's head for `programa`: the word, or words, that start it.
std::string cabeza_exec(std::string_view programa) { return prefijo_exec(programa) + argumento_exec(programa); }

// A string value of a desktop entry: backslash, line feed, tab and carriage
// return written as escapes, and a space at either end too (systemd's
// generator drops blanks there, GLib only at the start) unless `v` is only
// a piece of the value; other control characters cannot be written.
Resultado<std::string> valor_cadena(std::string_view v, bool entero = true) {
  if (!es_utf8(v)) return Fallo::formato("la entrada de inicio no admite textos que no son UTF-8");
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == ' ' && entero && (i == 0 || i + 1 == v.size())) {
      s += "\\s";
      continue;
    }
    switch (c) {
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return Fallo::formato("la entrada de inicio no admite caracteres de control");
        s += c;
    }
  }
  return s;
}

Resultado<void> sin_entrada(std::string texto) { return Fallo::archivos(std::move(texto)); }

struct LiberarGLib {
  void operator()(char* p) const { g_free(p); }
  void operator()(char** v) const { g_strfreev(v); }
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};

// A string value as written in a key-file line, read by GLib's key-file
// reader (the desktop's own): escapes undone, an unknown one kept as it is.
// None when GLib gives nothing for it (it is not UTF-8).
std::optional<std::string> cadena_glib(std::string_view valor) {
  const std::string archivo = "[e]\nv=" + std::string(valor) + "\n";
  std::unique_ptr<GKeyFile, LiberarGLib> k(g_key_file_new());
  if (!g_key_file_load_from_data(k.get(), archivo.data(), archivo.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  std::unique_ptr<char, LiberarGLib> v(g_key_file_get_string(k.get(), "e", "v", nullptr));
  if (!v) return std::nullopt;
  return std::string(v.get());
}

// The arguments GLib makes of a command line (g_shell_parse_argv, as it reads
// Exec); none when it cannot read it or it is blank.
std::optional<std::vector<std::string>> argv_glib(const std::string& linea) {
  gint n = 0;
  gchar** v = nullptr;
  if (!g_shell_parse_argv(linea.c_str(), &n, &v, nullptr)) return std::nullopt;
  std::unique_ptr<gchar*, LiberarGLib> guarda(v);
  return std::vector<std::string>(v, v + n);
}

// The one argument GLib makes of a word; none when it makes another number.
std::optional<std::string> palabra_glib(std::string_view palabra) {
  auto v = argv_glib(std::string(palabra));
  if (!v || v->size() != 1) return std::nullopt;
  return std::move(v->front());
}

// Where each word of a command line starts and ends. GLib's split decides
// what a word says; this only finds where it stands, so that one word can be
// written anew and the rest left as it is: words end at an unquoted
// character of `separadores`; single quotes, double quotes (with a backslash
// taking the next character) and a backslash outside quotes hold them
// together; a '#' that starts a word comments out the rest of the line. None
// when a quote is left open.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> trozos(std::string_view s,
                                                                        std::string_view separadores) {
  std::vector<std::pair<std::size_t, std::size_t>> r;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && separadores.find(s[i]) != std::string_view::npos) ++i;
    if (i == s.size()) return r;
    if (s[i] == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    const std::size_t ini = i;
    while (i < s.size() && separadores.find(s[i]) == std::string_view::npos) {
      const char c = s[i++];
      if (c == '\'') {
        while (i < s.size() && s[i] != '\'') ++i;
        if (i++ == s.size()) return std::nullopt;
      } else if (c == '"') {
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        if (i >= s.size()) return std::nullopt;
        ++i;
      } else if (c == '\\') {
        if (i == s.size()) return std::nullopt;
        ++i;
      }
    }
    r.emplace_back(ini, i);
  }
}

// One word of Exec.
struct PalabraExec {
  std::size_t ini = 0;  // where it stands in the value as written
  std::size_t fin = 0;
  std::string tal_cual;              // as GLib reads it before the field codes: how the head is looked up
  std::optional<std::string> valor;  // the argument it gives; none when it holds a field code (%U, %i, …)
};

// An Exec value as the desktop reads it.
struct ExecLeido {
  enum { Ilegible, Ajeno, Leido } estado = Ilegible;
  std::vector<PalabraExec> palabras;  // Leido: every word, in order
};

// Ilegible: the desktop starts nothing from it (empty, not UTF-8, a quote
// left open). Ajeno: GLib reads it, but not word by word as found here, so it
// is left as it is.
ExecLeido leer_exec(std::string_view valor) {
  ExecLeido r;
  const auto glib = cadena_glib(valor);
  if (!glib) return r;
  const auto todo = argv_glib(*glib);
  if (!todo || todo->empty()) return r;
  r.estado = ExecLeido::Ajeno;

  // The escapes undone here too, remembering where each character came from.
  std::string texto;
  std::vector<std::size_t> origen;
  for (std::size_t i = 0; i < valor.size(); ++i) {
    origen.push_back(i);
    char c = valor[i];
    if (c == '\\' && i + 1 < valor.size()) {
      switch (valor[i + 1]) {
        case 's':
          c = ' ';
          break;
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case 'r':
          c = '\r';
          break;
        case '\\':
          break;
        default:
          c = '\0';  // kept as written, both characters
      }
      if (c != '\0') ++i;
      else c = '\\';
    }
    texto += c;
  }
  origen.push_back(valor.size());
  if (texto != *glib) return r;

  // Field codes as a launch expands them, from the left: "%%" is one '%';
  // any other code (%U, %f, %i, %c, %k…) is not a path, and its word stays
  // as written.
  enum : char { Nada, Porcentaje, Codigo, Segundo };
  std::vector<char> codigo(texto.size(), Nada);
  for (std::size_t i = 0; i + 1 < texto.size(); ++i) {
    if (texto[i] != '%') continue;
    codigo[i] = texto[i + 1] == '%' ? Porcentaje : Codigo;
    codigo[++i] = Segundo;
  }

  const auto spans = trozos(texto, " \t\n");
  if (!spans || spans->size() != todo->size()) return r;
  for (std::size_t k = 0; k < spans->size(); ++k) {
    const auto [ini, fin] = (*spans)[k];
    PalabraExec p{origen[ini], origen[fin], {}, {}};
    auto tal_cual = palabra_glib(std::string_view(texto).substr(ini, fin - ini));
    if (!tal_cual || *tal_cual != (*todo)[k]) return r;
    p.tal_cual = std::move(*tal_cual);
    std::string expandido;
    bool con_codigo = false;
    for (std::size_t i = ini; i < fin; ++i) {
      // A code cut by the word's edge would join two words in a launch.
      if (codigo[i] == Segundo || (codigo[i] != Nada && i + 1 == fin)) return r;
      if (codigo[i] == Nada) {
        expandido += texto[i];
        continue;
      }
      con_codigo = con_codigo || codigo[i] == Codigo;
      expandido += '%';
      ++i;
    }
    if (!con_codigo) p.valor = palabra_glib(expandido);
    r.palabras.push_back(std::move(p));
  }
  r.estado = ExecLeido::Leido;
  return r;
}

// Whether Exec begins with the shell that only starts the word after it:
// sh -c 'exec "$0" "$@"', the head earlier releases put before a path
// holding '%' and '='. GLib starts it, but systemd's generator hands sh a
// "\$0" for its "$0", and the start fails.
bool cabeza_sh(const std::vector<PalabraExec>& ps) {
  return ps.size() > 3 && ps[0].valor == "sh" && ps[1].valor == "-c" && ps[2].valor == R"(exec "$0" "$@")";
}

// Where a program's path stands in Exec: a whole word, or a word of the
// script that a shell's -c takes.
struct Lugar {
  std::size_t palabra = 0;
  std::optional<std::pair<std::size_t, std::size_t>> en_script;  // its span in the script
  std::string ruta;
};

// Whether an argument is a shell's -c, alone or among other one-letter
// options (-c, -ec, -lc).
bool es_opcion_c(std::string_view a) {
  return a.size() >= 2 && a[0] == '-' && a.find('c') != std::string_view::npos &&
         std::all_of(a.begin() + 1, a.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Whether a word of a script says the same to sh as to GLib: nothing in it
// that sh expands (a variable, a command, a pattern, a leading '~') outside
// single quotes.
bool palabra_llana(std::string_view w) {
  if (w.starts_with('~')) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    if (c == '\'') {
      i = w.find('\'', i + 1);
      if (i == std::string_view::npos) return false;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      for (++i; i < w.size() && w[i] != '"'; ++i) {
        if (w[i] == '$' || w[i] == '`') return false;
        if (w[i] == '\\') ++i;
      }
    } else if (std::string_view("$`*?[").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::vector<Lugar> lugares(const std::vector<PalabraExec>& palabras) {
  std::vector<Lugar> r;
  for (std::size_t k = 0; k < palabras.size(); ++k) {
    if (!palabras[k].valor) continue;
    const std::string& v = *palabras[k].valor;
    r.push_back({k, std::nullopt, v});
    if (k == 0 || !palabras[k - 1].valor || !es_opcion_c(*palabras[k - 1].valor)) continue;
    const auto spans = trozos(v, " \t\n;&|()<>`");
    if (!spans) continue;
    for (const auto& [ini, fin] : *spans) {
      const std::string_view w = std::string_view(v).substr(ini, fin - ini);
      if (!palabra_llana(w)) continue;
      if (auto ruta = palabra_glib(w)) r.push_back({k, std::pair{ini, fin}, std::move(*ruta)});
    }
  }
  return r;
}

// A path for sh: one word whatever it holds, in single quotes, an
// apostrophe standing between double quotes ('a'"'"'b'). No backslash:
// systemd's generator reads one more time than sh does.
std::string palabra_para_shell(const std::string& ruta) {
  std::string s = "'";
  for (char c : ruta) s += c == '\'' ? std::string(R"('"'"')") : std::string(1, c);
  return s + "'";
}

// Whether the word `k` of a command (each word's value; none where it is not
// known) is the program that an env before it starts, past env's options and
// its variable settings: there env takes a word holding '=' for one more
// variable. Dudoso where that cannot be told: an option of env's that this
// does not follow (-S splits a string into more words), or a word whose value
// is not known.
enum class TrasEnv { No, Si, Dudoso };

TrasEnv tras_env(const std::vector<std::optional<std::string>>& ws, std::size_t k) {
  TrasEnv r = TrasEnv::No;
  for (std::size_t j = 0; j < k; ++j) {
    if (!ws[j] || std::filesystem::path(*ws[j]).filename() != "env") continue;
    std::size_t i = j + 1;
    bool dudoso = false;
    while (i < k && !dudoso) {
      if (!ws[i]) {
        dudoso = true;
        break;
      }
      const std::string& w = *ws[i];
      if (w == "--") {
        ++i;
        break;
      }
      if (w.empty() || w[0] != '-') break;
      if (w == "-" || w == "-i" || w == "-0" || w == "-v" || w == "--ignore-environment" || w == "--null" ||
          w == "--debug") {
        ++i;
      } else if (w == "-u" || w == "-C") {
        i += 2;
      } else if (w.starts_with("--unset=") || w.starts_with("--chdir=")) {
        ++i;
      } else {
        dudoso = true;
      }
    }
    while (!dudoso && i < k && ws[i] && ws[i]->find('=') != std::string::npos) ++i;
    if (!dudoso && i < k && !ws[i]) dudoso = true;
    if (dudoso) r = TrasEnv::Dudoso;
    else if (i == k) return TrasEnv::Si;
  }
  return r;
}

// The words of a -c script, command by command (as lugares finds them): each
// word's span in the script and its value, none where sh may read it
// otherwise than GLib.
struct PalabraScript {
  std::pair<std::size_t, std::size_t> donde;
  std::optional<std::string> valor;
};

std::vector<std::vector<PalabraScript>> ordenes_de_script(std::string_view script) {
  std::vector<std::vector<PalabraScript>> r(1);
  const auto spans = trozos(script, " \t\n;&|()<>`");
  if (!spans) return {};
  std::size_t fin = 0;
  for (const auto& [ini, f] : *spans) {
    if (script.substr(fin, ini - fin).find_first_of("\n;&|()<>`#") != std::string_view::npos && !r.back().empty())
      r.emplace_back();
    const std::string_view w = script.substr(ini, f - ini);
    r.back().push_back({{ini, f}, palabra_llana(w) ? palabra_glib(w) : std::nullopt});
    fin = f;
  }
  return r;
}

// The Exec value (as written) with `viejo` naming `nuevo` wherever it stands
// as a whole word or as a word of a -c script; the rest stays as written.
// Where env would read `nuevo` as a variable (it holds '='), nice stands
// between; the env alone that started `viejo` gives way to the head `nuevo`
// needs. None when it does not stand anywhere; dudoso where it stands after
// an env that cannot be followed.
struct ExecNuevo {
  std::optional<std::string> valor;
  bool dudoso = false;
};

Resultado<ExecNuevo> exec_con_otro_programa(std::string_view valor, const ExecLeido& exec,
                                                             const std::string& viejo,
                                                             const std::filesystem::path& nuevo) {
  const auto todos = lugares(exec.palabras);
  std::string resultado(valor);
  bool cambiado = false;
  const bool con_igual = nuevo.native().find('=') != std::string::npos;
  std::vector<std::optional<std::string>> valores;
  for (const PalabraExec& p : exec.palabras) valores.push_back(p.valor);
  // Behind the shell of earlier releases, the program takes the head its
  // own path needs, as at the first word.
  const std::size_t primera = cabeza_sh(exec.palabras) && exec.palabras[3].valor == viejo ? 3 : 0;
  for (std::size_t k = exec.palabras.size(); k-- > primera;) {
    const PalabraExec& p = exec.palabras[k];
    std::size_t ini = p.ini;
    std::string texto;
    if (k == primera && p.valor == viejo) {
      texto = cabeza_exec(nuevo.native());
      ini = exec.palabras.front().ini;
    } else if (p.valor == viejo) {
      texto = argumento_exec(nuevo.native());
      const TrasEnv env = con_igual ? tras_env(valores, k) : TrasEnv::No;
      if (env == TrasEnv::Dudoso) return ExecNuevo{std::nullopt, true};
      if (env == TrasEnv::Si && k == 1) {
        texto = cabeza_exec(nuevo.native());
        ini = exec.palabras.front().ini;
      } else if (env == TrasEnv::Si) {
        texto = "nice -n 0 " + texto;
      }
    } else {
      std::string script = p.valor.value_or("");
      const auto ordenes = ordenes_de_script(script);
      bool en_script = false;
      for (auto l = todos.rbegin(); l != todos.rend(); ++l) {
        if (l->palabra != k || !l->en_script || l->ruta != viejo) continue;
        std::string w = palabra_para_shell(nuevo.native());
        for (const auto& orden : ordenes) {
          std::vector<std::optional<std::string>> vs;
          for (const auto& ps : orden) vs.push_back(ps.valor);
          for (std::size_t i = 0; i < orden.size() && con_igual; ++i) {
            if (orden[i].donde != *l->en_script) continue;
            const TrasEnv env = tras_env(vs, i);
            if (env == TrasEnv::Dudoso) return ExecNuevo{std::nullopt, true};
            if (env == TrasEnv::Si) w = "nice -n 0 " + w;
          }
        }
        script.replace(l->en_script->first, l->en_script->second - l->en_script->first, w);
        en_script = true;
      }
      if (!en_script) continue;
      texto = argumento_exec(script);
    }
    VURMO_PROBAR(std::string escrito, valor_cadena(texto, false));
    resultado.replace(ini, p.fin - ini, escrito);
    cambiado = true;
  }
  if (!cambiado) return ExecNuevo{};
  return ExecNuevo{std::move(resultado)};
}

// The value of `clave` in the entry's "[Desktop Entry]" group, as written
// (string escapes not undone); its last line, as the desktop reads it. None
// when the group or the key is missing.
std::optional<std::string_view> valor_de_entrada(std::string_view texto, std::string_view clave) {
  bool en_grupo = false;
  std::optional<std::string_view> r;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view() : texto.substr(fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.starts_with('[')) {
      // Only the first group is the entry; the ones after it are actions.
      if (en_grupo) return r;
      en_grupo = linea == "[Desktop Entry]";
      continue;
    }
    if (!en_grupo) continue;
    const std::size_t igual = linea.find('=');
    if (igual == std::string_view::npos) continue;
    std::string_view k = linea.substr(0, igual);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
    if (k != clave) continue;
    std::string_view valor = linea.substr(igual + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    r = valor;
  }
  return r;
}

}  // namespace

Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos) {
  std::string exec = cabeza_exec(programa.native());
  for (const auto& a : argumentos) exec += ' ' + argumento_exec(a);
  VURMO_PROBAR(std::string linea_exec, valor_cadena(exec));
  VURMO_PROBAR(std::string linea_try_exec, valor_cadena(programa.native()));
  VURMO_PROBAR(std::string linea_nombre, valor_cadena(nombre));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         linea_nombre +
         "\n"
         "TryExec=" +
         linea_try_exec +
         "\n"
         "Exec=" +
         linea_exec +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> programa_de_entrada(std::string_view texto) {
  const auto valor = valor_de_entrada(texto, "Exec");
  if (!valor) return std::nullopt;
  const ExecLeido exec = leer_exec(*valor);
  if (exec.estado != ExecLeido::Leido) return std::nullopt;
  const auto& ps = exec.palabras;
  std::size_t k = 0;
  // Past the head that goes before a path that cannot be the first word
  // (and the one earlier releases put there).
  if (ps.size() > 1 && ps[0].valor == "env") {
    k = 1;
    while (k + 1 < ps.size() && ps[k].valor && ps[k].valor->find('=') != std::string::npos) ++k;
  } else if (ps.size() > 3 && ps[0].valor == "nice" && ps[1].valor == "-n" && ps[2].valor == "0") {
    k = 3;
  } else if (cabeza_sh(ps)) {
    k = 3;
  }
  if (!ps[k].valor || ps[k].valor->empty()) return std::nullopt;
  return std::filesystem::path(*ps[k].valor);
}

std::optional<std::filesystem::path> try_exec_de_entrada(std::string_view texto) {
  const auto valor = valor_de_entrada(texto, "TryExec");
  if (!valor) return std::nullopt;
  const auto leido = cadena_glib(*valor);
  if (!leido || leido->empty()) return std::nullopt;
  return std::filesystem::path(*leido);
}

namespace {

// A line of the file: its text and the line break after it ("" for a last
// line without one).
struct Linea {
  std::string texto;
  std::string fin;
};

std::vector<Linea> lineas_de(std::string_view texto) {
  std::vector<Linea> lineas;
  while (!texto.empty()) {
    const std::size_t n = texto.find('\n');
    Linea l;
    l.texto = std::string(texto.substr(0, n));
    if (n == std::string_view::npos) {
      texto = {};
    } else {
      l.fin = "\n";
      texto.remove_prefix(n + 1);
    }
    if (!l.texto.empty() && l.texto.back() == '\r') {
      l.texto.pop_back();
      l.fin.insert(0, "\r");
    }
    lineas.push_back(std::move(l));
  }
  return lineas;
}

// Exec and TryExec of the entry as one reader reads them: none where it has
// no value (the key is missing, or the reader cannot read the file or the
// key).
struct ClavesLeidas {
  std::optional<std::string> exec;
  std::optional<std::string> try_exec;
};

// As GLib reads them: the whole file, every "[Desktop Entry]" group, the
// last line of a key.
ClavesLeidas claves_glib(std::string_view texto) {
  ClavesLeidas r;
  std::unique_ptr<GKeyFile, LiberarGLib> k(g_key_file_new());
  if (!g_key_file_load_from_data(k.get(), texto.data(), texto.size(), G_KEY_FILE_NONE, nullptr)) return r;
  for (auto [clave, valor] : {std::pair{"Exec", &r.exec}, std::pair{"TryExec", &r.try_exec}}) {
    std::unique_ptr<char, LiberarGLib> v(g_key_file_get_string(k.get(), "Desktop Entry", clave, nullptr));
    if (v) *valor = std::string(v.get());
  }
  return r;
}

// As systemd's autostart generator reads them (its unit-file parser): a line
// ends at "\n", "\r\n" or "\r"; a line that ends in an unescaped backslash
// goes on in the next one; '#' and ';' start comments; blanks around keys
// and values are dropped; the first line of a key counts, in every
// "[Desktop Entry]" group. None where it refuses the file and starts nothing
// from it: an escape other than \s, \n, \t, \r, \\ and \;, a value that is
// not UTF-8, a broken group line.
std::optional<ClavesLeidas> claves_systemd(std::string_view texto) {
  constexpr std::string_view kBlancos = " \t\n\r";
  const auto recortar = [&](std::string_view v) {
    const std::size_t ini = v.find_first_not_of(kBlancos);
    if (ini == std::string_view::npos) return std::string_view();
    return v.substr(ini, v.find_last_not_of(kBlancos) + 1 - ini);
  };
  ClavesLeidas r;
  std::string seccion;
  std::string sigue;  // a line that goes on in the next one
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t fin = texto.find_first_of("\n\r", i);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = texto.substr(i, fin - i);
    i = fin + (texto.substr(fin, 2) == "\r\n" ? 2 : 1);
    const std::string_view sin_blancos = recortar(linea);
    if (!sin_blancos.empty() && (sin_blancos.front() == '#' || sin_blancos.front() == ';')) continue;
    std::string l = sigue + std::string(linea);
    bool escapado = false;
    for (char c : l) escapado = !escapado && c == '\\';
    if (escapado) {
      l.back() = ' ';
      sigue = std::move(l);
      continue;
    }
    sigue.clear();
    const std::string_view v = recortar(l);
    if (v.empty()) continue;
    if (v.front() == '[') {
      if (v.back() != ']') return std::nullopt;
      seccion = v.substr(1, v.size() - 2);
      continue;
    }
    const std::size_t igual = v.find('=');
    if (seccion != "Desktop Entry" || igual == std::string_view::npos) continue;
    const std::string_view clave = recortar(v.substr(0, igual));
    std::optional<std::string>* destino = clave == "Exec" ? &r.exec : clave == "TryExec" ? &r.try_exec : nullptr;
    if (!destino || *destino) continue;
    const std::string_view crudo = recortar(v.substr(igual + 1));
    if (!es_utf8(crudo)) return std::nullopt;
    std::string valor;
    for (std::size_t k = 0; k < crudo.size(); ++k) {
      if (crudo[k] != '\\') {
        valor += crudo[k];
        continue;
      }
      const char e = ++k < crudo.size() ? crudo[k] : '\0';
      if (e == ';') {
        valor += "\\;";
      } else if (e != '\0' && std::string_view("sntr\\").find(e) != std::string_view::npos) {
        valor += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : '\\';
      } else {
        return std::nullopt;
      }
    }
    *destino = std::move(valor);
  }
  return r;
}

// Whether two readings of Exec start the same: blanks at its end split
// nothing off, unless a backslash before them holds one.
bool mismo_exec(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const auto sin_cola = [](const std::optional<std::string>& e) -> std::optional<std::string> {
    if (!e) return e;
    const std::size_t fin = e->find_last_not_of(" \t");
    if (fin == std::string::npos) return std::string();
    if ((*e)[fin] == '\\') return e;
    return e->substr(0, fin + 1);
  };
  return sin_cola(a) == sin_cola(b);
}

// Where the value of a "clave=valor" line begins, and its key; none for any
// other line.
std::optional<std::pair<std::string_view, std::size_t>> clave_de(std::string_view linea) {
  const std::size_t igual = linea.find('=');
  if (igual == std::string_view::npos || linea.starts_with('#') || linea.starts_with('['))
    return std::nullopt;
  std::string_view k = linea.substr(0, igual);
  while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
  std::size_t ini = igual + 1;
  while (ini < linea.size() && (linea[ini] == ' ' || linea[ini] == '\t')) ++ini;
  return std::pair{k, ini};
}

}  // namespace

Resultado<std::optional<std::string>> entrada_para_el_programa(std::string_view texto,
                                                               std::string_view nombre,
                                                               const std::filesystem::path& programa,
                                                               const std::vector<std::string>& argumentos,
                                                               const EsElPrograma& es_el_programa,
                                                               const HayArchivo& hay_archivo) {
  std::vector<Linea> lineas = lineas_de(texto);
  std::size_t grupo = lineas.size();
  for (std::size_t i = 0; i < lineas.size() && grupo == lineas.size(); ++i)
    if (lineas[i].texto == "[Desktop Entry]") grupo = i;
  const bool sin_grupo = grupo == lineas.size();
  const std::string salto = !lineas.empty() && lineas.front().fin == "\r\n" ? "\r\n" : "\n";
  if (sin_grupo) {
    // Lines before any group are the entry's in the user's mind (a file that
    // only holds "Hidden=true"); the group's name makes them so for the
    // desktop too.
    lineas.insert(lineas.begin(), Linea{"[Desktop Entry]", salto});
    grupo = 0;
  }
  std::size_t fin_grupo = grupo + 1;
  while (fin_grupo < lineas.size() && !lineas[fin_grupo].texto.starts_with('[')) ++fin_grupo;

  // The line of each key this entry needs that the desktop reads (the last
  // one), and its value as written.
  struct Clave {
    std::string_view nombre;
    std::optional<std::size_t> linea;
    std::string_view valor;
  };
  Clave exec{"Exec", std::nullopt, {}}, try_exec{"TryExec", std::nullopt, {}}, tipo{"Type", std::nullopt, {}},
      nombre_clave{"Name", std::nullopt, {}};
  for (std::size_t i = grupo + 1; i < fin_grupo; ++i) {
    const auto c = clave_de(lineas[i].texto);
    if (!c) continue;
    for (Clave* k : {&exec, &try_exec, &tipo, &nombre_clave}) {
      if (c->first != k->nombre) continue;
      k->linea = i;
      k->valor = std::string_view(lineas[i].texto).substr(c->second);
    }
  }

  // What is changed below is what these lines say; GLib and systemd's
  // generator must read the same in them, or the entry is left as it is: a
  // key given twice (each takes another line), a line systemd goes on with,
  // blanks at the end of TryExec, an escape only GLib reads.
  const ClavesLeidas propias{exec.linea ? cadena_glib(exec.valor) : std::nullopt,
                             try_exec.linea ? cadena_glib(try_exec.valor) : std::nullopt};
  // A file systemd refuses starts nothing, as for GLib an Exec it cannot
  // read.
  const auto de_systemd = claves_systemd(texto);
  const auto de_glib = claves_glib(texto);
  for (const ClavesLeidas& otra : {de_glib, de_systemd.value_or(ClavesLeidas{propias.exec, propias.try_exec})})
    if (!mismo_exec(otra.exec, propias.exec) || otra.try_exec != propias.try_exec)
      return std::optional<std::string>();
  if (!de_systemd && propias.exec) return std::optional<std::string>();

  const ExecLeido leido = exec.linea ? leer_exec(exec.valor) : ExecLeido{};
  const std::vector<Lugar> donde_exec =
      leido.estado == ExecLeido::Leido ? lugares(leido.palabras) : std::vector<Lugar>{};
  const bool exec_nombra = std::any_of(donde_exec.begin(), donde_exec.end(),
                                       [&](const Lugar& l) { return es_el_programa(l.ruta); });
  const std::string try_exec_leido =
      try_exec.linea ? cadena_glib(try_exec.valor).value_or(std::string()) : std::string();
  const bool try_exec_bien = !try_exec_leido.empty() && es_el_programa(try_exec_leido);
  const auto sin_archivo = [&](const std::string& ruta) {
    return !ruta.empty() && ruta.front() == '/' && !hay_archivo(ruta);
  };

  // The program the entry started before, to be replaced where it stands:
  // the file TryExec names when that is not this program and nothing is
  // there now; else the first absolute path in Exec at which nothing is now.
  // A TryExec that names another file that is there (the user's wrapper, a
  // program such as nice, a name PATH finds as another copy) makes the entry
  // the user's, and so does a name PATH finds nowhere: it is left as it is.
  // A TryExec that names this program does not vouch for an Exec that does
  // not: an earlier build added it to entries that started another copy.
  std::optional<std::string> viejo;
  if (!try_exec_leido.empty() && !try_exec_bien) {
    if (!sin_archivo(try_exec_leido)) return std::optional<std::string>();
    viejo = try_exec_leido;
  } else {
    for (const Lugar& l : donde_exec)
      if (sin_archivo(l.ruta)) {
        viejo = l.ruta;
        break;
      }
  }

  // Exec's new value, when it changes.
  std::optional<std::string> exec_nuevo;
  std::string exec_propio = cabeza_exec(programa.native());
  for (const auto& a : argumentos) exec_propio += ' ' + argumento_exec(a);
  if (exec.linea && leido.estado == ExecLeido::Ilegible) {
    // The desktop starts nothing from it: nothing of the user's to keep.
    VURMO_PROBAR(exec_nuevo, valor_cadena(exec_propio));
  } else if (exec_nombra) {
    // The program at the head, written so that both desktops start it: with
    // the head its path needs, in place of the shell of earlier releases.
    const auto& ps = leido.palabras;
    const PalabraExec& cabeza = ps.front();
    if (cabeza.valor && es_el_programa(*cabeza.valor) && !cabe_en_cabeza(*cabeza.valor)) {
      VURMO_PROBAR(std::string prefijo, valor_cadena(prefijo_exec(*cabeza.valor), false));
      exec_nuevo = std::string(exec.valor).insert(cabeza.ini, prefijo);
    } else if (cabeza_sh(ps) && ps[3].valor && es_el_programa(*ps[3].valor)) {
      VURMO_PROBAR(std::string prefijo, valor_cadena(prefijo_exec(*ps[3].valor), false));
      exec_nuevo = std::string(exec.valor).replace(cabeza.ini, ps[3].ini - cabeza.ini, prefijo);
    }
  } else if (viejo) {
    VURMO_PROBAR(ExecNuevo e, exec_con_otro_programa(exec.valor, leido, *viejo, programa));
    if (e.dudoso) return std::optional<std::string>();
    exec_nuevo = std::move(e.valor);
  }

  // TryExec names this program only where Exec starts it (or where it named
  // the program the entry started before): an Exec that starts another copy
  // never gets it, so that once that copy is gone the desktop's own check
  // does not pass, and the next start finds its path free and brings the
  // entry here.
  const bool exec_lo_inicia = !exec.linea || leido.estado == ExecLeido::Ilegible || exec_nombra || exec_nuevo;
  const bool poner_try_exec = try_exec_leido.empty() ? exec_lo_inicia : !try_exec_bien;
  if (exec.linea && !exec_nuevo && !poner_try_exec && !sin_grupo) return std::optional<std::string>();

  VURMO_PROBAR(const std::string valor_programa, valor_cadena(programa.native()));
  const auto poner_valor = [&](const Clave& k, const std::string& valor) {
    std::string& l = lineas[*k.linea].texto;
    l = l.substr(0, static_cast<std::size_t>(k.valor.data() - l.data())) + valor;
  };
  std::vector<Linea> nuevas;
  if (!tipo.linea) nuevas.push_back({"Type=Application", salto});
  if (!nombre_clave.linea) {
    VURMO_PROBAR(std::string n, valor_cadena(nombre));
    nuevas.push_back({"Name=" + n, salto});
  }
  if (exec_nuevo) poner_valor(exec, *exec_nuevo);
  if (poner_try_exec && try_exec.linea) {
    poner_valor(try_exec, valor_programa);
  } else if (poner_try_exec && exec.linea) {
    // Where this program's own entries have it: just before Exec.
    lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(*exec.linea),
                  Linea{"TryExec=" + valor_programa, salto});
    ++fin_grupo;
  } else if (poner_try_exec) {
    nuevas.push_back({"TryExec=" + valor_programa, salto});
  }
  if (!exec.linea) {
    VURMO_PROBAR(std::string valor_exec_propio, valor_cadena(exec_propio));
    nuevas.push_back({"Exec=" + valor_exec_propio, salto});
  }

  // What was missing goes after the group's last line that is not blank.
  std::size_t donde = fin_grupo;
  while (donde > grupo + 1 && lineas[donde - 1].texto.empty()) --donde;
  if (!nuevas.empty() && lineas[donde - 1].fin.empty()) lineas[donde - 1].fin = salto;
  lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(donde), nuevas.begin(), nuevas.end());

  std::string resultado;
  for (const auto& l : lineas) resultado += l.texto + l.fin;
  return std::optional<std::string>(std::move(resultado));
}

Resultado<std::filesystem::path> carpeta_autoinicio(const EntornoUsuario& entorno) {
  auto base = base_configuracion_usuario(entorno);
  if (!base) return Fallo::archivos("no se encontró la carpeta personal del usuario");
  return *base / "autostart";
}

Autoinicio autoinicio_xdg(EntradaAutoinicio entrada) {
  auto e = std::make_shared<const EntradaAutoinicio>(std::move(entrada));
  Autoinicio a;
  a.activo = [e]() -> Resultado<bool> {
    struct stat st;
    if (::lstat(e->archivo.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return Fallo::archivos(errno);
  };
  // Links and other spellings of the path name this program too, and a
  // name without a folder where PATH finds it, as the desktop looks it up.
  auto es_el_programa = [e](const std::filesystem::path& p) {
    if (p == e->programa) return true;
    std::filesystem::path ruta = p;
    if (!p.empty() && p.native().find('/') == std::string::npos) {
      std::unique_ptr<char, LiberarGLib> hallado(g_find_program_in_path(p.c_str()));
      if (!hallado) return false;
      ruta = hallado.get();
    }
    std::error_code ec;
    return ruta.is_absolute() && std::filesystem::equivalent(ruta, e->programa, ec) && !ec;
  };
  // Only a path that is certainly free counts: one behind a folder that
  // cannot be read may well hold the program still.
  const HayArchivo hay_archivo = [](const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
  };
  a.activar = [e, es_el_programa, hay_archivo]() -> Resultado<void> {
    std::string texto;
    if (existe(e->archivo)) {
      // What the user changed in the entry stays: only where it starts the
      // program from changes.
      VURMO_PROBAR(std::string actual, leer_archivo_completo(e->archivo));
      VURMO_PROBAR(auto cambiado, entrada_para_el_programa(actual, e->nombre, e->programa, e->argumentos,
                                                           es_el_programa, hay_archivo));
      if (!cambiado) return {};
      texto = std::move(*cambiado);
    } else {
      VURMO_PROBAR(texto, texto_entrada_autoinicio(e->nombre, e->programa, e->argumentos));
    }
    std::error_code ec;
    std::filesystem::create_directories(e->archivo.parent_path(), ec);
    if (ec) return Fallo::archivos(ec);
    return escribir_atomico(e->archivo, texto, "." + e->archivo.filename().string() + ".tmp");
  };
  a.desactivar = [e]() -> Resultado<void> {
    if (::unlink(e->archivo.c_str()) != 0 && errno != ENOENT) return Fallo::archivos(errno);
    return {};
  };
  a.apunta_al_programa = [e, es_el_programa, hay_archivo]() -> Resultado<bool> {
    VURMO_PROBAR(std::string texto, leer_archivo_completo(e->archivo));
    VURMO_PROBAR(auto cambiado, entrada_para_el_programa(texto, e->nombre, e->programa, e->argumentos,
                                                         es_el_programa, hay_archivo));
    return !cambiado.has_value();
  };
  return a;
}

Autoinicio autoinicio_del_usuario(std::string nombre, std::vector<std::string> argumentos) {
  auto carpeta = carpeta_autoinicio(entorno_usuario());
  auto programa = programa_en_ejecucion();
  if (!carpeta.ok() || !programa.ok()) {
    const std::string texto = (carpeta.ok() ? programa.fallo() : carpeta.fallo()).argumento();
    return {[texto]() -> Resultado<bool> { return Fallo::archivos(texto); },
            [texto] { return sin_entrada(texto); }, [texto] { return sin_entrada(texto); }};
  }
  std::filesystem::path archivo = *carpeta / (nombre + ".desktop");
  return autoinicio_xdg(
      {std::move(archivo), std::move(nombre), std::move(programa).valor(), std::move(argumentos)});
}

}  // namespace vurmo
