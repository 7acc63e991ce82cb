#include "app/integracion/autoinicio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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
  a.activar = [e]() -> Resultado<void> {
    VURMO_PROBAR(std::string texto, texto_entrada_autoinicio(e->nombre, e->programa, e->argumentos));
    std::error_code ec;
    std::filesystem::create_directories(e->archivo.parent_path(), ec);
    if (ec) return Fallo::archivos(ec);
    return escribir_atomico(e->archivo, texto, "." + e->archivo.filename().string() + ".tmp");
  };
  a.desactivar = [e]() -> Resultado<void> {
    if (::unlink(e->archivo.c_str()) != 0 && errno != ENOENT) return Fallo::archivos(errno);
    return {};
  };
  a.apunta_al_programa = [e]() -> Resultado<bool> {
    VURMO_PROBAR(std::string texto, leer_archivo_completo(e->archivo));
    // Another name for the same file (a link, another spelling of the path)
    // is this program too.
    auto es_el_programa = [&](const std::optional<std::filesystem::path>& p) {
      if (!p) return false;
      if (*p == e->programa) return true;
      std::error_code ec;
      return std::filesystem::equivalent(*p, e->programa, ec) && !ec;
    };
    // Without TryExec (as earlier releases wrote it) the desktop would still
    // start the entry at every login once the program is gone.
    return es_el_programa(programa_de_entrada(texto)) && es_el_programa(try_exec_de_entrada(texto));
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
