#include "app/integracion/autoinicio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/archivo_atomico.h"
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

}  // namespace

Resultado<std::string> texto_entrada_autoinicio(std::string_view nombre,
                                                const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos) {
  std::string exec = argumento_exec(programa.native());
  for (const auto& a : argumentos) exec += ' ' + argumento_exec(a);
  VURMO_PROBAR(std::string linea_exec, valor_cadena(exec));
  VURMO_PROBAR(std::string linea_nombre, valor_cadena(nombre));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         linea_nombre +
         "\n"
         "Exec=" +
         linea_exec +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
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
