/*
 * Builds the main page's model for the command cargar. It reads a copy of the settings and the
 * hardware, fetches the catalogue from the server list, and scans every local profile against its
 * freshly fetched pack. The result fills a Vista, which vista_json turns into ordered JSON, with
 * servidor_json for each server. Any catalogue, pack or scan failure ends the load with no model.
 */
#include "app/comandos/cargar.h"

#include <utility>

#include "base/texto_unicode.h"
#include "catalogo/pack.h"
#include "catalogo/remoto.h"
#include "instalador/carpetas.h"
#include "instalador/launcher.h"
#include "instalador/perfiles.h"

namespace vurmo {

namespace {

using J = nlohmann::ordered_json;

// Turns an empty optional into JSON null so that every member is always written.
template <class T>
J o_nulo(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// std::map keeps its keys in byte order, so both levels come out sorted
// whatever order the catalogue file used.
J mapa_ajustes_json(const MapaAjustes& mapa) {
  J j = J::object();
  for (const auto& [archivo, claves] : mapa) {
    J k = J::object();
    for (const auto& [clave, valor] : claves) k[clave] = valor;
    j[archivo] = std::move(k);
  }
  return j;
}

J variante_json(const VarianteCatalogo& v) {
  J j = J::object();
  j["id"] = v.id;
  j["nombre"] = v.nombre;
  j["descripcion"] = v.descripcion;
  j["pack"] = v.pack;
  j["minecraft"] = v.minecraft;
  // The loader is nested as {tipo, version} rather than flattened into the variant.
  j["loader"] = J{{"tipo", v.loader.tipo}, {"version", v.loader.version}};
  j["ramMB"] = v.ramMB;
  j["ajustes"] = mapa_ajustes_json(v.ajustes);
  j["ajustesNivelBajo"] = mapa_ajustes_json(v.ajustesNivelBajo);
  j["ajustesExtra"] = mapa_ajustes_json(v.ajustesExtra);
  j["ajustesAntes"] = mapa_ajustes_json(v.ajustesAntes);
  j["ajustesMods"] = mapa_ajustes_json(v.ajustesMods);
  return j;
}

}  // namespace

J servidor_json(const ServidorCatalogo& s) {
  J variantes = J::array();
  for (const VarianteCatalogo& v : s.variantes) variantes.push_back(variante_json(v));
  J j = J::object();
  j["id"] = s.id;
  j["nombre"] = s.nombre;
  j["direccion"] = s.direccion;
  j["descripcion"] = s.descripcion;
  j["perfiles"] = s.perfiles;
  j["carpeta"] = o_nulo(s.carpeta);
  j["variantes"] = std::move(variantes);
  return j;
}

J vista_json(const Vista& v) {
  J servidores = J::array();
  for (const ServidorCatalogo& s : v.servidores) servidores.push_back(servidor_json(s));
  J perfiles = J::array();
  for (const VistaPerfil& p : v.perfiles) perfiles.push_back(vista_perfil_json(p));
  J j = J::object();
  j["versionApp"] = v.versionApp;
  j["servidor"] = v.servidor;
  j["nombreServidor"] = v.nombreServidor;
  j["anuncio"] = o_nulo(v.anuncio);
  j["servidores"] = std::move(servidores);
  j["perfiles"] = std::move(perfiles);
  j["ramTotalMb"] = v.ramTotalMb;
  j["ramElegidaMb"] = o_nulo(v.ramElegidaMb);
  j["avisoRam"] = o_nulo(v.avisoRam);
  j["avisoMinecraft"] = o_nulo(v.avisoMinecraft);
  j["segundoPlano"] = v.segundoPlano;
  j["autoActualizar"] = v.autoActualizar;
  j["hardware"] = hardware_json(v.hardware);
  return j;
}

// The trimmed text is only tested; a visible announcement keeps its original spacing.
std::optional<std::string> anuncio_visible(const std::optional<std::string>& anuncio) {
  if (!anuncio || recortar(*anuncio).empty()) return std::nullopt;
  return anuncio;
}

std::optional<std::string> aviso_ram(std::uint64_t ram_total_mb) {
  // 6500 MB still gets the warning; 6501 gets none.
  if (ram_total_mb > 6500) return std::nullopt;
  // (MB + 512) / 1024 rounds to the nearest gigabyte, halves up: 3584 MB gives 4, 3583 MB gives 3.
  return "Tu PC tiene " + std::to_string((ram_total_mb + 512) / 1024) +
         " GB de RAM: Minecraft con mods va a ir justo. Cierra el navegador y otros programas antes de jugar.";
}

std::vector<ServidorCatalogo> servidores_vista(const Catalogo& catalogo) {
  std::vector<ServidorCatalogo> lista;
  // A non-empty server list wins outright; servers derived from profiles are only the fallback.
  if (!catalogo.servidores.empty()) {
    for (const ServidorCatalogo& s : catalogo.servidores) lista.push_back(clonar_servidor(s));
    return lista;
  }
  for (const PerfilCatalogo& p : catalogo.perfiles)
    if (auto s = servidor_de_perfil(p)) lista.push_back(std::move(*s));
  return lista;
}

Fallo con_servidor_propio(Fallo ultimo, const std::vector<std::string>& servidores,
                          const std::vector<Fallo>& fallos) {
  // The player's own server comes first, before the built-in ones.
  const bool hay_propio = servidores.size() > lista_servidores("").size();
  // No extra line when there is no own server, no failure was recorded, or the first server failed
  // with the same text as the last.
  if (!hay_propio || fallos.empty() || fallos.front().texto() == ultimo.texto()) return ultimo;
  return ultimo.con_linea("Tu servidor (" + servidores.front() + "): " + fallos.front().texto());
}

Resultado<Vista> cargar_vista(App& app, const PruebaComandos* prueba) {
  // One copy for the whole load, so a change saved meanwhile does not mix two settings records
  // into one model.
  const Ajustes ajustes = app.leer_ajustes();
  // May wait for a detection already running; later loads reuse its result.
  const InfoHardware hardware = app.obtener_hardware();
  const std::vector<std::string> servidores = lista_servidores(ajustes.servidor);
  std::vector<Fallo> fallos;
  // Collects one Fallo per server tried, in order, for con_servidor_propio.
  auto intento = obtener_catalogo_de(servidores, prueba, &fallos);
  if (!intento.ok()) return con_servidor_propio(std::move(intento).fallo(), servidores, fallos);
  const CatalogoObtenido obtenido = std::move(intento).valor();

  Vista v;
  std::optional<std::filesystem::path> minecraft;
  // A missing folder is only the warning: minecraft stays empty and each profile is still scanned
  // with no folder.
  if (auto encontrada = carpeta_minecraft(ajustes.dirMinecraft); encontrada.ok())
    minecraft = std::move(*encontrada);
  else
    v.avisoMinecraft = encontrada.fallo().texto();

  // One profile after the other: the first failure drops the whole model.
  for (const PerfilLocal& registro :
       perfiles_locales(obtenido.catalogo, ajustes, minecraft, hardware.variante)) {
    // A pack that cannot be fetched returns its Fallo from cargar_vista at once, dropping the
    // profiles already built.
    VURMO_PROBAR(const PlanPack plan, obtener_pack(obtenido.conexion, registro.perfil));
    VURMO_PROBAR(VistaPerfil vista,
                 vista_perfil(registro, plan.archivos, plan.version, ajustes, minecraft, hardware));
    v.perfiles.push_back(std::move(vista));
  }

  v.versionApp = std::string(version_app());
  // The address of the server that answered, which may differ from the one in the settings.
  v.servidor = obtenido.conexion.url.href();
  v.nombreServidor = obtenido.catalogo.nombre;
  v.anuncio = anuncio_visible(obtenido.catalogo.anuncio);
  v.servidores = servidores_vista(obtenido.catalogo);
  // Measured again on each load, unlike the hardware record.
  v.ramTotalMb = ram_total_mb();
  v.ramElegidaMb = ajustes.ramMb;
  v.avisoRam = aviso_ram(v.ramTotalMb);
  v.segundoPlano = ajustes.segundoPlano;
  v.autoActualizar = ajustes.autoActualizar;
  v.hardware = hardware;
  return v;
}

Resultado<nlohmann::ordered_json> cargar(App& app, const PruebaComandos* prueba) {
  // A failure passes through unchanged; only a complete model is converted.
  VURMO_PROBAR(const Vista v, cargar_vista(app, prueba));
  return vista_json(v);
}

}  // namespace vurmo
