#include "catalogo/ajustes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/archivo_atomico.h"
#include "base/json_estricto.h"
#include "base/lectura.h"
#include "base/texto_unicode.h"

namespace vurmo {

static void leer_json(json::Lector& l, Ajustes& a) {
  // Every field has its default, in the object form and the array form alike.
  l.registro("Ajustes",
             {
                 json::con_defecto("servidor", a.servidor),
                 json::con_defecto("selecciones", a.selecciones),
                 json::con_defecto("ramMb", a.ramMb),
                 json::con_defecto("dirMinecraft", a.dirMinecraft),
                 json::con_defecto("segundoPlano", a.segundoPlano),
                 json::con_defecto("autoActualizar", a.autoActualizar),
                 json::con_defecto("anuncioVisto", a.anuncioVisto),
                 json::con_defecto("avisoBandejaMostrado", a.avisoBandejaMostrado),
                 json::con_defecto("entrarDirecto", a.entrarDirecto),
                 json::con_defecto("variantes", a.variantes),
                 json::con_defecto("avisosVariante", a.avisosVariante),
             },
             /*admite_lista=*/true);
}

namespace {

constexpr const char* kArchivo = "ajustes.json";

// Far above any real settings file (a few addresses, ids and option keys make
// a few kilobytes, a thousand profiles with a hundred options each some
// hundred kilobytes), and small enough that start-up never has to hold more.
constexpr std::size_t kTamanoMaximo = std::size_t{1} << 20;

// The failure `f` with the path it happened at in its sentence: the path it
// kept, else `ruta`. A sentence that names that path already stays as it is
// (the temporary folder's checks say which folder is not safe).
Fallo nombrado(Fallo f, const std::filesystem::path& ruta) {
  if (f.tipo() != TipoFallo::Archivos) return f;
  const std::filesystem::path donde = f.lugar().value_or(ruta);
  if (f.argumento().find(donde.string()) != std::string::npos) return f;
  return Fallo::archivos(donde.string() + ": " + f.argumento()).en(donde);
}

// The file's text; none when nothing a settings file could be read from
// stands there: no entry, a link to none, a link the shared temporary folder
// does not follow, anything but a regular file (a FIFO, a device, a folder),
// a file above kTamanoMaximo. Those give the defaults, and a save may replace
// them. Start-up reads it before the single-instance name is taken, so
// nothing here may wait or grow without end: the file is opened without
// waiting and read only while it stays within kTamanoMaximo. A file that is
// there and cannot be read (no permission on it or on a folder on the way, a
// loop of links, a folder on the way linked to a drive that is away, a read
// error) fails with Archivos naming it: it may hold the player's settings.
Resultado<std::optional<std::string>> leer_archivo(const std::filesystem::path& ruta, bool sin_enlaces) {
  auto entrada = mirar_entrada(ruta);
  if (!entrada) return nombrado(std::move(entrada).fallo(), ruta);
  if (*entrada == Entrada::Ninguna) return std::optional<std::string>();
  const int fd = abrir_sin_esperar(ruta, !sin_enlaces);
  if (fd < 0) {
    const int err = errno;
    // A link to nothing reads as a missing file; in the shared temporary
    // folder a link is not followed at all.
    if (err == ENOENT || (err == ELOOP && sin_enlaces && *entrada == Entrada::Enlace))
      return std::optional<std::string>();
    return nombrado(Fallo::archivos(err), ruta);
  }
  std::optional<std::string> datos;
  Resultado<void> leido;
  if (exigir_archivo_normal(fd, ruta.native()).ok()) {
    datos.emplace();
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0) {
        leido = nombrado(Fallo::archivos(errno), ruta);
        break;
      }
      if (datos->size() + static_cast<std::size_t>(n) > kTamanoMaximo) {
        datos.reset();
        break;
      }
      datos->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!leido) return std::move(leido).fallo();
  return datos;
}

nlohmann::ordered_json opcional(const auto& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

Resultado<std::filesystem::path> ruta_ajustes(const EntornoUsuario& entorno) {
  VURMO_PROBAR(auto carpeta, carpeta_configuracion(false, entorno));
  return carpeta.ruta / kArchivo;
}

Ajustes ajustes_por_defecto() { return Ajustes{}; }

Resultado<Ajustes> leer_ajustes_json(std::string_view texto) { return json::leer_como<Ajustes>(texto); }

Resultado<Ajustes> leer_ajustes_guardados(const EntornoUsuario& entorno) {
  VURMO_PROBAR(auto carpeta, carpeta_configuracion(false, entorno));
  VURMO_PROBAR(auto texto, leer_archivo(carpeta.ruta / kArchivo, carpeta.compartida));
  if (!texto || !es_utf8(*texto)) return ajustes_por_defecto();
  auto leidos = leer_ajustes_json(*texto);
  if (!leidos) return ajustes_por_defecto();
  return std::move(leidos).valor();
}

Ajustes cargar_ajustes(const EntornoUsuario& entorno) {
  auto leidos = leer_ajustes_guardados(entorno);
  if (!leidos) return ajustes_por_defecto();
  return std::move(leidos).valor();
}

std::string ajustes_json(const Ajustes& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["servidor"] = a.servidor;
  j["selecciones"] = nlohmann::ordered_json::object();
  for (const auto& [perfil, opciones] : a.selecciones) {
    auto& o = j["selecciones"][perfil] = nlohmann::ordered_json::object();
    for (const auto& [clave, valor] : opciones) o[clave] = valor;
  }
  j["ramMb"] = opcional(a.ramMb);
  j["dirMinecraft"] = opcional(a.dirMinecraft);
  j["segundoPlano"] = a.segundoPlano;
  j["autoActualizar"] = a.autoActualizar;
  j["anuncioVisto"] = opcional(a.anuncioVisto);
  j["avisoBandejaMostrado"] = a.avisoBandejaMostrado;
  j["entrarDirecto"] = nlohmann::ordered_json::object();
  for (const auto& [perfil, valor] : a.entrarDirecto) j["entrarDirecto"][perfil] = valor;
  j["variantes"] = nlohmann::ordered_json::object();
  for (const auto& [perfil, valor] : a.variantes) j["variantes"][perfil] = valor;
  j["avisosVariante"] = a.avisosVariante;
  // The texts came from valid UTF-8 (the file or the page), so replacing is
  // only a guard that keeps the writer from throwing.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Resultado<void> guardar(const Ajustes& a, const EntornoUsuario& entorno) {
  VURMO_PROBAR(auto donde, carpeta_configuracion(false, entorno));
  const std::filesystem::path ruta = donde.ruta / kArchivo;
  // What cannot be read may hold the player's settings: it stays, whole,
  // until it can be read again.
  VURMO_EXIGIR(leer_archivo(ruta, donde.compartida));
  auto carpeta = carpeta_configuracion(true, entorno);
  if (!carpeta) return nombrado(std::move(carpeta).fallo(), donde.ruta);
  OpcionesEscritura opciones;
  if (carpeta->compartida) {
    opciones.seguir_enlace = false;
    opciones.modo = 0600;
  }
  const std::string temporal = nombre_con_extension(ruta, "tmp");
  auto escrito = escribir_atomico(ruta, ajustes_json(a), temporal, opciones);
  if (escrito) return escrito;
  Fallo f = std::move(escrito).fallo();
  // Our temporary file means nothing to the player: what failed is the
  // folder that refuses new files, or else the settings file's write.
  if (f.lugar() && f.lugar()->filename() == temporal) {
    const bool cerrada = ::access(donde.ruta.c_str(), W_OK | X_OK) != 0;
    return nombrado(Fallo::archivos(f.argumento()), cerrada ? donde.ruta : ruta);
  }
  return nombrado(std::move(f), ruta);
}

Resultado<void> probar_guardado(const EntornoUsuario& entorno) {
  VURMO_PROBAR(auto donde, carpeta_configuracion(false, entorno));
  const std::filesystem::path ruta = donde.ruta / kArchivo;
  VURMO_EXIGIR(leer_archivo(ruta, donde.compartida));
  // A folder there reads as no file, and no file can be renamed onto it.
  if (const auto hay = mirar_entrada(ruta); hay && *hay == Entrada::Carpeta)
    return nombrado(Fallo::archivos(EISDIR), ruta);
  // The temporary file goes into the folder; a folder not there yet is made
  // in the nearest one on the way that is.
  std::filesystem::path carpeta = donde.ruta;
  struct stat st;
  while (::stat(carpeta.c_str(), &st) != 0 && errno == ENOENT && carpeta.has_relative_path())
    carpeta = carpeta.parent_path();
  if (const int err = error_de_escritura(carpeta); err != 0) return nombrado(Fallo::archivos(err), carpeta);
  return {};
}

Ajustes clonar_ajustes(const Ajustes& a) { return a; }

}  // namespace vurmo
