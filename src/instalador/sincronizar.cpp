#include "instalador/sincronizar.h"

#include <sys/stat.h>

#include "base/lectura.h"
#include "instalador/ajustes_juego.h"
#include "instalador/aplicar.h"
#include "instalador/carpetas.h"
#include "instalador/launcher.h"
#include "instalador/perfiles.h"
#include "instalador/sync.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// A failure of the work outside the game folder (the version files, the
// launcher's file) names the path it happened at, in full.
template <class T>
Resultado<T> nombrada(const fs::path& juego, Resultado<T> r) {
  if (r) return r;
  return fallo_en_su_ruta(juego, std::move(r).fallo());
}

// The version files the launcher entry of `registro` starts: the Fabric
// version, fetched when missing, and, with direct entry on, the version
// that joins the profile's server.
Resultado<void> instalar_versiones(const ClienteHttp& cliente, const fs::path& minecraft,
                                   const fs::path& juego, const PerfilLocal& registro, const Ajustes& ajustes,
                                   const PruebaSincronizacion* prueba) {
  const PerfilCatalogo& perfil = registro.perfil;
  VURMO_PROBAR(
      const std::string fabric,
      nombrada(juego, prueba ? instalar_fabric(cliente, minecraft, perfil.minecraft, perfil.loader.version,
                                               prueba->servicio_fabric)
                             : instalar_fabric(cliente, minecraft, perfil.minecraft, perfil.loader.version)));
  if (entrada_directa_activa(registro, ajustes) && perfil.servidor)
    VURMO_EXIGIR(
        nombrada(juego, escribir_version_directa(minecraft, perfil.id, fabric, perfil.servidor->ip)));
  return {};
}

// The automatic run of a pack the player went back from. The game folder,
// its state and its backups stay as the undo left them; what the check
// keeps up for every installed profile is still made, for the pack in
// place: the launcher entry (its game folder, memory and version) and the
// version files it starts. The pack in place is the installed variant's,
// which may not be the chosen one; one the catalogue no longer offers is
// left as it is. Only the launcher's files change, so only a running
// launcher stops it, and only when the entry must change.
Resultado<void> cuidar_lo_que_esta(const Ajustes& ajustes, const fs::path& minecraft, const fs::path& juego,
                                   const PerfilCargado& cargado, const fs::path& raiz_procesos,
                                   const PruebaSincronizacion* prueba) {
  PerfilLocal registro = cargado.perfil;
  if (registro.servidor_variantes && registro.servidor_variantes->instalada &&
      *registro.servidor_variantes->instalada != registro.servidor_variantes->elegida.id) {
    auto en_su_lugar = con_variante(registro, *registro.servidor_variantes->instalada);
    if (!en_su_lugar) return {};
    registro = std::move(*en_su_lugar);
  }
  const PerfilCatalogo& perfil = registro.perfil;
  const std::string version_id = version_launcher(registro, ajustes);
  const EntradaLauncher entrada =
      argumentos_java(registro, nombre_launcher(perfil), version_id, juego, ajustes.ramMb, ram_total_mb());
  const bool escribir_entrada = !entrada_launcher_al_dia(minecraft, entrada);
  if (!escribir_entrada && existe_version(minecraft, version_id)) return {};
  if (escribir_entrada && launcher_en_marcha(raiz_procesos)) return Fallo::launcher_abierto();
  if (perfil.loader.tipo != "fabric")
    return Fallo::mensaje("Loader no soportado todavía: " + perfil.loader.tipo);
  VURMO_EXIGIR(instalar_versiones(cargado.conexion.cliente, minecraft, juego, registro, ajustes, prueba));
  if (escribir_entrada) VURMO_EXIGIR(nombrada(juego, escribir_entrada_launcher(minecraft, entrada)));
  return {};
}

}  // namespace

Resultado<ResultadoSincronizacion> sincronizar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                                      std::string_view perfil_id, const SeleccionOpcional& seleccion,
                                                      bool automatico, const AlProgresar& progreso,
                                                      const PruebaSincronizacion* prueba) {
  const fs::path raiz_procesos = prueba ? prueba->raiz_procesos : fs::path("/");
  VURMO_PROBAR(const fs::path minecraft, carpeta_minecraft(ajustes.dirMinecraft));

  // An apply or an undo cut short leaves files that no state records; the
  // backup is undone to the end before the folder is looked at at all, and
  // never under a running game. Without a marker only leftovers of ours in
  // the program's folder go, which no game reads.
  if (auto juego = carpeta_juego(minecraft, perfil_id)) {
    // A marker that cannot be looked at is left to the recovery to name.
    const auto marcado = hay_entrada(marca_aplicando(*juego));
    if ((!marcado || *marcado) && juego_en_marcha(*juego, raiz_procesos)) return Fallo::juego_abierto();
    VURMO_EXIGIR(recuperar_aplicacion(*juego));
  }

  VURMO_PROBAR(PerfilCargado cargado, prueba ? cargar_perfil(ajustes, hardware, perfil_id, prueba->catalogo)
                                             : cargar_perfil(ajustes, hardware, perfil_id));
  PerfilLocal& registro = cargado.perfil;
  const PerfilCatalogo& perfil = registro.perfil;
  VURMO_PROBAR(const fs::path juego, carpeta_juego(minecraft, perfil.id));

  VURMO_PROBAR(RevisionLocal revision,
               escanear_local(perfil.id, cargado.archivos, cargado.version, seleccion, juego));
  const AjustesEfectivos efectivos = ajustes_efectivos(registro, revision.estadoLeido, hardware.nivel);
  revision.estadoNuevo = estado_de_la_corrida(registro, std::move(revision.estadoNuevo), efectivos);

  const std::string version_id = version_launcher(registro, ajustes);
  const EntradaLauncher entrada =
      argumentos_java(registro, nombre_launcher(perfil), version_id, juego, ajustes.ramMb, ram_total_mb());
  const bool escribir_entrada = !entrada_launcher_al_dia(minecraft, entrada);
  const bool version_presente = existe_version(minecraft, version_id);
  const std::uint64_t cambios = revision.descargas.size() + revision.quitar.size();
  const bool variante_cambiada =
      registro.servidor_variantes &&
      registro.servidor_variantes->instalada != std::optional<std::string>(registro.servidor_variantes->elegida.id);

  const bool nada_que_hacer = cambios == 0 && version_presente && !escribir_entrada &&
                              contar_ajustes_pendientes(efectivos) == 0 && !variante_cambiada;
  // The player went back from this very pack: it is not brought back on its
  // own, only by a sync by hand or once the catalogue offers another pack.
  const bool retenido =
      automatico && !nada_que_hacer && deshecho_por_el_jugador(revision.estadoLeido, revision.estadoNuevo);
  if (retenido) VURMO_EXIGIR(cuidar_lo_que_esta(ajustes, minecraft, juego, cargado, raiz_procesos, prueba));
  if (automatico && (nada_que_hacer || retenido)) {
    VURMO_PROBAR(VistaPerfil vista,
                 vista_perfil(registro, cargado.archivos, cargado.version, ajustes, minecraft, hardware));
    return ResultadoSincronizacion{std::move(vista), 0};
  }

  if (juego_en_marcha(juego, raiz_procesos)) return Fallo::juego_abierto();
  if (escribir_entrada && launcher_en_marcha(raiz_procesos)) return Fallo::launcher_abierto();
  if (perfil.loader.tipo != "fabric") return Fallo::mensaje("Loader no soportado todavía: " + perfil.loader.tipo);

  const ClienteHttp& cliente = cargado.conexion.cliente;
  VURMO_EXIGIR(instalar_versiones(cliente, minecraft, juego, registro, ajustes, prueba));

  std::error_code ec;
  fs::create_directories(juego, ec);
  if (ec) return fallo_en_ruta(juego, juego, Fallo::archivos(ec));

  VURMO_PROBAR(std::vector<std::string> respetados,
               sincronizar_archivos(cliente, juego, std::move(revision.descargas), std::move(revision.quitar),
                                    std::move(revision.estadoNuevo), revision.estadoLeido, efectivos, progreso));
  if (escribir_entrada) VURMO_EXIGIR(nombrada(juego, escribir_entrada_launcher(minecraft, entrada)));

  if (registro.servidor_variantes) registro.servidor_variantes->instalada = registro.servidor_variantes->elegida.id;
  VURMO_PROBAR(VistaPerfil vista,
               vista_perfil(registro, cargado.archivos, cargado.version, ajustes, minecraft, hardware));
  vista.respetados = std::move(respetados);
  return ResultadoSincronizacion{std::move(vista), cambios};
}

}  // namespace vurmo
