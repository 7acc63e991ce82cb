#include "app/integracion/autoinicio.h"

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

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReservados = " \t\n\"'\\><~|&;$*?#()`";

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

// A string value of a desktop entry: backslash, line feed, tab and carriage
// return written as escapes; other control characters cannot be written.
Resultado<std::string> valor_cadena(std::string_view v) {
  if (!es_utf8(v)) return Fallo::formato("la entrada de inicio no admite textos que no son UTF-8");
  std::string s;
  for (char c : v) {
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

// A string value with its escapes undone: \s, \n, \t, \r and \\. Any other
// backslash stays as it is.
std::string valor_sin_escapes(std::string_view v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      s += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        s += ' ';
        break;
      case 'n':
        s += '\n';
        break;
      case 't':
        s += '\t';
        break;
      case 'r':
        s += '\r';
        break;
      case '\\':
        s += '\\';
        break;
      default:
        s += {'\\', v[i]};
    }
  }
  return s;
}

// The first argument of an Exec value (string escapes already undone): a
// quoted one ends at its closing quote, where a backslash takes the next
// quote, backquote, dollar sign or backslash literally; a plain one ends at a
// blank. "%%" is one '%'.
std::optional<std::string> primer_argumento_exec(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  std::string a;
  const bool comillas = exec[i] == '"';
  if (comillas) ++i;
  for (; i < exec.size(); ++i) {
    const char c = exec[i];
    if (comillas && c == '"') return a;
    if (!comillas && (c == ' ' || c == '\t')) break;
    if (comillas && c == '\\' && i + 1 < exec.size() &&
        std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
      a += exec[++i];
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      a += '%';
      ++i;
    } else {
      a += c;
    }
  }
  if (comillas) return std::nullopt;  // no closing quote
  return a;
}

}  // namespace

Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos) {
  std::string exec = argumento_exec(programa.native());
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

namespace {

// The value of `clave` in the entry's "[Desktop Entry]" group, as written
// (string escapes not undone). None when the group or the key is missing.
std::optional<std::string_view> valor_de_entrada(std::string_view texto, std::string_view clave) {
  bool en_grupo = false;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view() : texto.substr(fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.starts_with('[')) {
      // Only the first group is the entry; the ones after it are actions.
      if (en_grupo) return std::nullopt;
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
    return valor;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> programa_de_entrada(std::string_view texto) {
  const auto valor = valor_de_entrada(texto, "Exec");
  if (!valor) return std::nullopt;
  auto programa = primer_argumento_exec(valor_sin_escapes(*valor));
  if (!programa || programa->empty()) return std::nullopt;
  return std::filesystem::path(std::move(*programa));
}

std::optional<std::filesystem::path> try_exec_de_entrada(std::string_view texto) {
  const auto valor = valor_de_entrada(texto, "TryExec");
  if (!valor || valor->empty()) return std::nullopt;
  return std::filesystem::path(valor_sin_escapes(*valor));
}

namespace {

// One argument of an Exec value: where it stands in the value as written
// (string escapes and quotes included) and what it says.
struct ArgumentoExec {
  std::size_t ini = 0;
  std::size_t fin = 0;
  std::string texto;
};

// The arguments of an Exec value as written, each with its span, read as
// primer_argumento_exec reads the first one. None when a quote is left open.
std::optional<std::vector<ArgumentoExec>> argumentos_exec(std::string_view valor) {
  // The string escapes first, remembering where each character came from.
  std::string dec;
  std::vector<std::size_t> origen;
  for (std::size_t i = 0; i < valor.size(); ++i) {
    origen.push_back(i);
    if (valor[i] != '\\' || i + 1 == valor.size()) {
      dec += valor[i];
      continue;
    }
    switch (valor[i + 1]) {
      case 's':
        dec += ' ';
        break;
      case 'n':
        dec += '\n';
        break;
      case 't':
        dec += '\t';
        break;
      case 'r':
        dec += '\r';
        break;
      case '\\':
        dec += '\\';
        break;
      default:
        // Kept as it is, two characters.
        dec += '\\';
        origen.push_back(i + 1);
        dec += valor[i + 1];
    }
    ++i;
  }
  origen.push_back(valor.size());

  std::vector<ArgumentoExec> args;
  std::size_t i = 0;
  for (;;) {
    while (i < dec.size() && (dec[i] == ' ' || dec[i] == '\t')) ++i;
    if (i == dec.size()) return args;
    ArgumentoExec a;
    a.ini = origen[i];
    const bool comillas = dec[i] == '"';
    if (comillas) ++i;
    bool cerrado = !comillas;
    for (; i < dec.size(); ++i) {
      const char c = dec[i];
      if (comillas && c == '"') {
        cerrado = true;
        ++i;
        break;
      }
      if (!comillas && (c == ' ' || c == '\t')) break;
      if (comillas && c == '\\' && i + 1 < dec.size() &&
          std::string_view("\"`$\\").find(dec[i + 1]) != std::string_view::npos) {
        a.texto += dec[++i];
      } else if (c == '%' && i + 1 < dec.size() && dec[i + 1] == '%') {
        a.texto += '%';
        ++i;
      } else {
        a.texto += c;
      }
    }
    if (!cerrado) return std::nullopt;
    a.fin = origen[i];
    args.push_back(std::move(a));
  }
}

// One word of a shell command, with its span in the command.
struct PalabraShell {
  std::size_t ini = 0;
  std::size_t fin = 0;
  std::string texto;
};

// The words of a shell command line as sh splits them, enough to find a
// program path in a wrapper such as `sh -c "sleep 15; exec /ruta --oculto"`:
// blanks and the operators ; & | ( ) < > ` separate words; single quotes keep
// everything, double quotes all but \ before $ ` " \, and a backslash outside
// quotes takes the next character.
std::vector<PalabraShell> palabras_shell(std::string_view s) {
  constexpr std::string_view kSeparadores = " \t\n;&|()<>`";
  std::vector<PalabraShell> palabras;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && kSeparadores.find(s[i]) != std::string_view::npos) ++i;
    if (i == s.size()) return palabras;
    PalabraShell p;
    p.ini = i;
    while (i < s.size() && kSeparadores.find(s[i]) == std::string_view::npos) {
      const char c = s[i++];
      if (c == '\'') {
        while (i < s.size() && s[i] != '\'') p.texto += s[i++];
        if (i < s.size()) ++i;
      } else if (c == '"') {
        while (i < s.size() && s[i] != '"') {
          if (s[i] == '\\' && i + 1 < s.size() &&
              std::string_view("$`\"\\").find(s[i + 1]) != std::string_view::npos)
            ++i;
          p.texto += s[i++];
        }
        if (i < s.size()) ++i;
      } else if (c == '\\' && i < s.size()) {
        p.texto += s[i++];
      } else {
        p.texto += c;
      }
    }
    p.fin = i;
    palabras.push_back(std::move(p));
  }
}

// A path as one shell word: as it is when no character of it means anything
// to the shell, else in single quotes.
std::string palabra_para_shell(std::string_view ruta) {
  const bool llana = !ruta.empty() && std::all_of(ruta.begin(), ruta.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (llana) return std::string(ruta);
  std::string s = "'";
  for (char c : ruta) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

// Whether the Exec value names the program anywhere: as one of its
// arguments, or as a word of a shell command held in one.
bool exec_nombra(std::string_view valor, const EsElPrograma& es_el_programa) {
  const auto args = argumentos_exec(valor);
  if (!args) return false;
  for (const auto& a : *args) {
    if (es_el_programa(a.texto)) return true;
    for (const auto& p : palabras_shell(a.texto))
      if (es_el_programa(p.texto)) return true;
  }
  return false;
}

// The Exec value with every place where it names `viejo` (an argument, or a
// word of a shell command in one) naming `nuevo` instead; the rest stays as
// written. None when it does not name `viejo`.
Resultado<std::optional<std::string>> exec_con_otro_programa(std::string_view valor, std::string_view viejo,
                                                             std::string_view nuevo) {
  const auto args = argumentos_exec(valor);
  if (!args) return std::optional<std::string>();
  std::string resultado(valor);
  bool cambiado = false;
  for (auto a = args->rbegin(); a != args->rend(); ++a) {
    std::string texto;
    if (a->texto == viejo) {
      texto = std::string(nuevo);
    } else {
      const auto palabras = palabras_shell(a->texto);
      if (std::none_of(palabras.begin(), palabras.end(),
                       [&](const PalabraShell& p) { return p.texto == viejo; }))
        continue;
      texto = a->texto;
      for (auto p = palabras.rbegin(); p != palabras.rend(); ++p)
        if (p->texto == viejo) texto.replace(p->ini, p->fin - p->ini, palabra_para_shell(nuevo));
    }
    VURMO_PROBAR(std::string escrito, valor_cadena(argumento_exec(texto)));
    resultado.replace(a->ini, a->fin - a->ini, escrito);
    cambiado = true;
  }
  if (!cambiado) return std::optional<std::string>();
  return std::optional<std::string>(std::move(resultado));
}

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
                                                               const EsElPrograma& es_el_programa) {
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

  // The first line of each key this entry needs, and its value as written.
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
      if (c->first != k->nombre || k->linea) continue;
      k->linea = i;
      k->valor = std::string_view(lineas[i].texto).substr(c->second);
    }
  }

  const bool exec_bien = exec.linea && exec_nombra(exec.valor, es_el_programa);
  const std::string try_exec_leido = try_exec.linea ? valor_sin_escapes(try_exec.valor) : std::string();
  const bool try_exec_bien = !try_exec_leido.empty() && es_el_programa(try_exec_leido);
  if (exec_bien && try_exec_bien && !sin_grupo) return std::optional<std::string>();

  VURMO_PROBAR(const std::string valor_programa, valor_cadena(programa.native()));
  std::string exec_propio = argumento_exec(programa.native());
  for (const auto& a : argumentos) exec_propio += ' ' + argumento_exec(a);
  VURMO_PROBAR(const std::string valor_exec_propio, valor_cadena(exec_propio));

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
  if (!exec_bien) {
    if (exec.linea) {
      // The program that the entry started from where it was before: the one
      // TryExec names, else the first argument of Exec.
      const std::optional<std::string> viejo = !try_exec_leido.empty() && !try_exec_bien
                                                   ? std::optional<std::string>(try_exec_leido)
                                                   : primer_argumento_exec(valor_sin_escapes(exec.valor));
      std::optional<std::string> cambiado;
      if (viejo && !viejo->empty()) {
        VURMO_PROBAR(cambiado, exec_con_otro_programa(exec.valor, *viejo, programa.native()));
      }
      // An Exec that names neither program cannot be told apart from the
      // rest of its line: it becomes the program's own.
      poner_valor(exec, cambiado ? *cambiado : valor_exec_propio);
    }
  }
  if (try_exec.linea) {
    if (!try_exec_bien) poner_valor(try_exec, valor_programa);
  } else if (exec.linea) {
    // Where this program's own entries have it: just before Exec.
    lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(*exec.linea),
                  Linea{"TryExec=" + valor_programa, salto});
    ++fin_grupo;
  } else {
    nuevas.push_back({"TryExec=" + valor_programa, salto});
  }
  if (!exec.linea) nuevas.push_back({"Exec=" + valor_exec_propio, salto});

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
  // Links and other spellings of the path name this program too.
  auto es_el_programa = [e](const std::filesystem::path& p) {
    if (p == e->programa) return true;
    std::error_code ec;
    return p.is_absolute() && std::filesystem::equivalent(p, e->programa, ec) && !ec;
  };
  a.activar = [e, es_el_programa]() -> Resultado<void> {
    std::string texto;
    if (existe(e->archivo)) {
      // What the user changed in the entry stays: only where it starts the
      // program from changes.
      VURMO_PROBAR(std::string actual, leer_archivo_completo(e->archivo));
      VURMO_PROBAR(auto cambiado,
                   entrada_para_el_programa(actual, e->nombre, e->programa, e->argumentos, es_el_programa));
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
  a.apunta_al_programa = [e, es_el_programa]() -> Resultado<bool> {
    VURMO_PROBAR(std::string texto, leer_archivo_completo(e->archivo));
    VURMO_PROBAR(auto cambiado,
                 entrada_para_el_programa(texto, e->nombre, e->programa, e->argumentos, es_el_programa));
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
