/*
 * Builds the page's card for one profile. vista_perfil scans the game folder against the pack
 * plan. From the record, the settings and the hardware it then derives the status, the held pack,
 * the option and variant rows, the memory figure and the variant warning. vista_perfil_json turns
 * the finished card into the ordered JSON the page reads, with motivos and o_nulo as private
 * helpers for the warning text and for null values.
 */
#include "instalador/vista.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/lectura.h"
#include "base/texto_unicode.h"
#include "instalador/carpetas.h"
#include "instalador/launcher.h"
#include "instalador/respaldos.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// An empty optional becomes JSON null rather than a missing key, so every member of the card is
// present in the output.
template <class T>
nlohmann::ordered_json o_nulo(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The reasons of a recommendation: "Te recomendamos X: <reasons>." gives the
// reasons; a `motivo` of another shape is taken whole.
std::string motivos(std::string_view motivo) {
  // Only the first ": " counts, and the rest must end in ".": "Te recomendamos X: poca memoria,
  // disco lento." yields "poca memoria, disco lento", while "sin datos" is returned whole.
  const auto dos_puntos = motivo.find(": ");
  if (dos_puntos == std::string_view::npos) return std::string(motivo);
  std::string_view resto = motivo.substr(dos_puntos + 2);
  if (!resto.ends_with('.')) return std::string(motivo);
  resto.remove_suffix(1);
  return std::string(resto);
}

}  // namespace

std::string nombre_launcher(const PerfilCatalogo& perfil) { return "Vurmo – " + perfil.nombre; }

std::optional<FilaOpcion> fila_opcion(const ArchivoRemoto& archivo, const SeleccionOpcional& seleccion) {
  if (!archivo.opcion) return std::nullopt;
  const auto& o = *archivo.opcion;
  // marcado comes from archivo_incluido with the given selection, not from the option's own
  // fields.
  return FilaOpcion{o.clave, o.nombre, o.descripcion, o.categoria, archivo_incluido(archivo, seleccion)};
}

std::vector<FilaVariante> filas_variantes(const PerfilLocal& registro, const InfoHardware& hardware) {
  std::vector<FilaVariante> filas;
  if (!registro.servidor_variantes) return filas;
  for (const auto& v : registro.servidor_variantes->servidor.variantes)
    filas.push_back({v.id, v.nombre, v.descripcion, v.id == hardware.variante});
  return filas;
}

std::optional<AvisoVariante> aviso_variante(const PerfilLocal& registro, const InfoHardware& hardware) {
  // Neither a record without server variants nor a machine rated Alto gets a warning; Bajo gets
  // the grave text below and any other level the mild one.
  if (!registro.servidor_variantes || hardware.nivel == NivelHardware::Alto) return std::nullopt;
  const auto& sv = *registro.servidor_variantes;
  if (sv.elegida.id == hardware.variante) return std::nullopt;
  const auto& variantes = sv.servidor.variantes;
  const auto sugerida = std::find_if(variantes.begin(), variantes.end(),
                                     [&](const VarianteCatalogo& v) { return v.id == hardware.variante; });
  // When the server does not offer the id the hardware suggests, there is no alternative to name,
  // so no warning is given.
  if (sugerida == variantes.end()) return std::nullopt;

  const std::string razones = motivos(hardware.motivo);
  if (hardware.nivel == NivelHardware::Bajo)
    return AvisoVariante{true,
                         "Con " + sv.elegida.nombre + " este PC podría ir muy lento o cerrarse: " + razones +
                             ". Te recomendamos " + sugerida->nombre + ".",
                         sugerida->id};
  return AvisoVariante{false,
                       "Con " + sv.elegida.nombre + " este PC podría ir algo justo: " + razones +
                           ". Si notas tirones, prueba " + sugerida->nombre + ".",
                       sugerida->id};
}

std::optional<PaqueteRetenido> paquete_retenido(const Estado& leido, const Estado& nuevo) {
  if (!deshecho_por_el_jugador(leido, nuevo)) return std::nullopt;
  return PaqueteRetenido{nuevo.version, nuevo.variante};
}

std::uint64_t ram_juego_mb(std::optional<std::uint64_t> ajuste, std::uint64_t minima, std::uint64_t ram_total) {
  // The setting wins over the profile minimum, then tope_ram_mb caps it, and any result of 2048 or
  // less becomes 2048: a setting of 6000 under a cap of 4096 gives 4096; no setting with a minimum
  // of 1024 gives 2048.
  const std::uint64_t r = std::min(ajuste.value_or(minima), tope_ram_mb(ram_total));
  return r >= 2049 ? r : 2048;
}

Resultado<VistaPerfil> vista_perfil(const PerfilLocal& registro, const std::vector<ArchivoRemoto>& plan,
                                    const std::optional<std::string>& version, const Ajustes& ajustes,
                                    const std::optional<fs::path>& minecraft, const InfoHardware& hardware) {
  const PerfilCatalogo& perfil = registro.perfil;
  SeleccionOpcional seleccion;
  // A profile with no stored selection keeps a default SeleccionOpcional.
  if (auto it = ajustes.selecciones.find(perfil.id); it != ajustes.selecciones.end()) seleccion = it->second;

  // The folder is resolved first because the scan reads it; a failure of either leaves the
  // function through VURMO_PROBAR with no card.
  VURMO_PROBAR(const fs::path juego, carpeta_juego_de(minecraft, perfil.id));
  VURMO_PROBAR(RevisionLocal revision,
               escanear_local(perfil.id, plan, version, seleccion, juego, UsoEscaneo::Vista));

  VistaPerfil v;
  v.id = perfil.id;
  v.nombre = perfil.nombre;
  v.nombreLauncher = nombre_launcher(perfil);
  v.descripcion = perfil.descripcion;
  v.minecraft = perfil.minecraft;
  v.loader = "Fabric " + perfil.loader.version;
  v.descargar = revision.descargas.size();
  v.quitar = revision.quitar.size();
  // Built from the state the scan read, these effective settings are reused below to derive the
  // state a sync would write.
  const AjustesEfectivos efectivos = ajustes_efectivos(registro, revision.estadoLeido, hardware.nivel);
  v.ajustesPendientes = contar_ajustes_pendientes(efectivos);

  const std::uint64_t ram_total = ram_total_mb();
  bool launcher_al_dia = false;
  // Without a `minecraft` folder launcher_al_dia stays false, so the card can then be no better
  // than actualizar.
  if (minecraft) {
    const std::string version_id = version_launcher(registro, ajustes);
    const EntradaLauncher entrada =
        argumentos_java(registro, v.nombreLauncher, version_id, juego, ajustes.ramMb, ram_total);
    // The entry is rebuilt from the current settings and compared with the launcher's own; the
    // version's files must also be present.
    launcher_al_dia = entrada_launcher_al_dia(*minecraft, entrada) && existe_version(*minecraft, version_id);
  }
  const bool variante_al_dia =
      !registro.servidor_variantes ||
      registro.servidor_variantes->instalada == std::optional<std::string>(registro.servidor_variantes->elegida.id);

  // A game folder that exists with no recorded files is not no_instalado and goes on to the al_dia
  // test.
  if (revision.estadoLeido.archivos.empty() && !existe(juego))
    v.estado = "no_instalado";
  else if (v.descargar == 0 && v.quitar == 0 && launcher_al_dia && variante_al_dia && v.ajustesPendientes == 0)
    v.estado = "al_dia";
  else
    v.estado = "actualizar";
  // The same test the automatic update makes before it installs anything.
  if (v.estado == "actualizar")
    v.retenida = paquete_retenido(
        revision.estadoLeido, estado_de_la_corrida(registro, std::move(revision.estadoNuevo), efectivos));

  for (const auto& archivo : plan)
    if (auto fila = fila_opcion(archivo, seleccion)) v.opciones.push_back(std::move(*fila));
  v.variantes = filas_variantes(registro, hardware);
  v.carpeta = utf8_con_reemplazo(juego.string());
  // The last entry listar_respaldos returns is taken; its file name is made valid UTF-8 before it
  // goes into JSON.
  if (const auto respaldos = listar_respaldos(carpeta_respaldos(juego)); !respaldos.empty())
    v.respaldo = utf8_con_reemplazo(respaldos.back().filename().string());
  v.ramMb = ram_juego_mb(ajustes.ramMb, perfil.ramMinimaMB, ram_total);
  v.ramMinimaMb = perfil.ramMinimaMB;
  v.servidor = perfil.servidor;
  // entradaDirecta stays empty for a profile without a server, which the JSON shows as null.
  if (perfil.servidor) v.entradaDirecta = entrada_directa_activa(registro, ajustes);
  if (registro.servidor_variantes) {
    v.variante = registro.servidor_variantes->elegida.id;
    v.varianteInstalada = registro.servidor_variantes->instalada;
  }
  v.avisoVariante = aviso_variante(registro, hardware);
  return v;
}

nlohmann::ordered_json vista_perfil_json(const VistaPerfil& v) {
  using J = nlohmann::ordered_json;
  J opciones = J::array();
  for (const auto& o : v.opciones)
    opciones.push_back(J{{"clave", o.clave},
                         {"nombre", o.nombre},
                         {"descripcion", o.descripcion},
                         {"categoria", o.categoria},
                         {"marcado", o.marcado}});
  J variantes = J::array();
  for (const auto& f : v.variantes)
    variantes.push_back(
        J{{"id", f.id}, {"nombre", f.nombre}, {"descripcion", f.descripcion}, {"recomendada", f.recomendada}});
  J servidor = v.servidor ? J{{"nombre", v.servidor->nombre}, {"ip", v.servidor->ip}} : J(nullptr);
  J aviso = v.avisoVariante
                ? J{{"grave", v.avisoVariante->grave}, {"texto", v.avisoVariante->texto}, {"sugerida", v.avisoVariante->sugerida}}
                : J(nullptr);

  // ordered_json keeps insertion order, so the page receives these keys in exactly the order
  // written here.
  J j = J::object();
  j["id"] = v.id;
  j["nombre"] = v.nombre;
  j["nombreLauncher"] = v.nombreLauncher;
  j["descripcion"] = v.descripcion;
  j["minecraft"] = v.minecraft;
  j["loader"] = v.loader;
  j["estado"] = v.estado;
  j["descargar"] = v.descargar;
  j["quitar"] = v.quitar;
  j["ajustesPendientes"] = v.ajustesPendientes;
  j["opciones"] = std::move(opciones);
  j["carpeta"] = v.carpeta;
  j["respaldo"] = o_nulo(v.respaldo);
  j["ramMb"] = v.ramMb;
  j["ramMinimaMb"] = v.ramMinimaMb;
  j["servidor"] = std::move(servidor);
  j["entradaDirecta"] = o_nulo(v.entradaDirecta);
  j["variantes"] = std::move(variantes);
  j["variante"] = o_nulo(v.variante);
  j["varianteInstalada"] = o_nulo(v.varianteInstalada);
  j["avisoVariante"] = std::move(aviso);
  j["respetados"] = v.respetados;
  // The held pack is the last key, and its version and variante may each be null.
  j["retenida"] = v.retenida ? J{{"version", o_nulo(v.retenida->version)}, {"variante", o_nulo(v.retenida->variante)}}
                             : J(nullptr);
  return j;
}

}  // namespace vurmo
