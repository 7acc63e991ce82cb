#include "configuracion/contexto.h"

#include <array>
#include <cstddef>

#include "base/despliegue.h"

namespace vurmo::incrustado {
extern const unsigned char icono_ventana[];
extern const std::size_t icono_ventana_tam;
}  // namespace vurmo::incrustado

namespace vurmo {

namespace {

constexpr std::string_view kVersion = VURMO_VERSION;

// "M.m.p" with decimal numbers and nothing else. Evaluated while compiling, so
// a version text of another form stops the build instead of the program.
consteval std::array<std::uint64_t, 3> partes_de_version(std::string_view v) {
  std::array<std::uint64_t, 3> partes{};
  size_t parte = 0;
  bool con_cifra = false;
  for (char c : v) {
    if (c == '.') {
      if (!con_cifra || ++parte == 3) throw "versión inválida";
      con_cifra = false;
    } else if (c >= '0' && c <= '9') {
      partes[parte] = partes[parte] * 10 + static_cast<std::uint64_t>(c - '0');
      con_cifra = true;
    } else {
      throw "versión inválida";
    }
  }
  if (parte != 2 || !con_cifra) throw "versión inválida";
  return partes;
}

constexpr auto kPartesVersion = partes_de_version(kVersion);

ConfigVentana ventana_principal() {
  ConfigVentana v;
  v.label = "main";
  v.url = "index.html";
  v.title = "VurmoSync";
  v.width = 980.0;
  v.height = 700.0;
  v.minWidth = 780.0;
  v.minHeight = 580.0;
  v.center = true;
  // Created hidden: start-up shows it unless launched with "--oculto".
  v.visible = false;
  return v;
}

}  // namespace

nlohmann::ordered_json ajustes_de_modulos(const Configuracion& configuracion) {
  const auto& a = configuracion.actualizador;
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = a.endpoints;
  updater["pubkey"] = a.pubkey;
  updater["windows"] = {{"installMode", a.windows.installMode}};
  return {{"updater", std::move(updater)}};
}

ContextoApp crear_contexto(TablaActivos activos) {
  ContextoApp c;
  auto& conf = c.configuracion;
  conf.identidad = {"VurmoSync", std::string(kVersion), "online.serversvurmo.vurmosync"};
  conf.app.ventanas = {ventana_principal()};
  conf.app.seguridad.csp = std::string(PoliticaCsp);
  conf.compilacion.carpeta_frontend = "../ui";
  conf.empaquetado.iconos = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                             "icons/icon.ico"};
  conf.actualizador.endpoints = {
      "https://" + std::string(host_principal()) + ":8443/vurmosync/app/latest.json",
      "https://" + std::string(host_respaldo()) + "/app/latest.json",
  };
  // With no release key configured this is the placeholder file, which never
  // verifies: every release is refused, none is installed unchecked.
  conf.actualizador.pubkey = std::string(llave_actualizacion());
  conf.actualizador.windows.installMode = "passive";

  c.activos = activos;
  c.icono = {32, 32, {incrustado::icono_ventana, incrustado::icono_ventana_tam}};
  c.paquete = {"VurmoSync",
               {kPartesVersion[0], kPartesVersion[1], kPartesVersion[2], "", ""},
               "",
               "Instalador y actualizador de mods del Servidor Vurmo",
               "vurmosync"};
  c.capacidad = capacidad_principal();
  return c;
}

}  // namespace vurmo
