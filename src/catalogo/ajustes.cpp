#include "catalogo/ajustes.h"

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

// The file's text, or none when it cannot be read. Start-up reads it before
// the single-instance name is taken, so nothing here may wait or grow without
// end: only a regular file is read (a FIFO, a device, a folder count as
// unreadable; a link to a regular file is followed), it is opened without
// waiting, and a file above kTamanoMaximo counts as unreadable too.
std::optional<std::string> leer_archivo(const std::filesystem::path& ruta, bool sin_enlaces) {
  const int fd = abrir_sin_esperar(ruta, !sin_enlaces);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> datos;
  if (exigir_archivo_normal(fd, ruta.native()).ok()) {
    datos.emplace();
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || datos->size() + static_cast<std::size_t>(n) > kTamanoMaximo) {
        datos.reset();
        break;
      }
      datos->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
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

Ajustes cargar_ajustes(const EntornoUsuario& entorno) {
  auto carpeta = carpeta_configuracion(false, entorno);
  if (!carpeta) return ajustes_por_defecto();
  auto texto = leer_archivo(carpeta->ruta / kArchivo, carpeta->compartida);
  if (!texto || !es_utf8(*texto)) return ajustes_por_defecto();
  auto leidos = leer_ajustes_json(*texto);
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
  VURMO_PROBAR(auto carpeta, carpeta_configuracion(true, entorno));
  OpcionesEscritura opciones;
  if (carpeta.compartida) {
    opciones.seguir_enlace = false;
    opciones.modo = 0600;
  }
  const std::filesystem::path ruta = carpeta.ruta / kArchivo;
  return escribir_atomico(ruta, ajustes_json(a), nombre_con_extension(ruta, "tmp"), opciones);
}

Ajustes clonar_ajustes(const Ajustes& a) { return a; }

}  // namespace vurmo
