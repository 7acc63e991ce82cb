#include "app/actualizacion/revision.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/actualizacion/actualizacion.h"
#include "base/texto_unicode.h"
#include "catalogo/remoto.h"
#include "instalador/carpetas.h"
#include "instalador/estado.h"
#include "instalador/perfiles.h"
#include "instalador/vista.h"

namespace vurmo {

namespace {

using nlohmann::ordered_json;

// Best effort: an event nobody can receive is dropped.
void emitir(const Aplicacion& a, std::string_view evento, const ordered_json& payload) {
  if (a.emitir) a.emitir(std::string(evento), payload);
}

// One whole line, so it never interleaves with another thread's output.
void linea_error(const std::string& texto) { std::fputs((texto + "\n").c_str(), stderr); }

// No window, or a window that cannot answer, counts as hidden.
bool ventana_visible(const Aplicacion& a) {
  if (!a.ventana_visible) return false;
  auto r = a.ventana_visible();
  return r.ok() && *r;
}

// Step 1 for a program that cannot install the release itself: the page's
// banner says so, and the user is told once.
void avisar_version(const Aplicacion& a, const Actualizacion& u) {
  emitir(a, kEventoActualizacionApp, datos_actualizacion(u, false));
  bool nueva = false;
  {
    std::lock_guard lk(a.app.versiones_avisadas.candado);
    nueva = a.app.versiones_avisadas.versiones.insert(u.version).second;
  }
  if (nueva)
    notificar(
        a, "Hay una versión nueva de VurmoSync",
        "VurmoSync " + u.version + " ya está disponible. Instálala con el gestor de paquetes de tu sistema.");
}

// Step 1: the program's own update.
void revisar_programa(const Aplicacion& a) {
  auto consulta = consultar_actualizacion(a);
  if (!consulta || !*consulta) return;
  const Actualizacion& u = **consulta;
  // Only an AppImage can be replaced; asked before anything is downloaded.
  if (!actualizacion_instalable(a)) {
    avisar_version(a, u);
    return;
  }
  if (ventana_visible(a)) {
    // The page offers it; installing under the user's eyes would close the
    // window without asking.
    emitir(a, kEventoActualizacionApp, datos_actualizacion(u, true));
    return;
  }
  // Only a probe: a sync or an undo at work now holds the install back until
  // the next check. The guard dies with the condition, so the lock is not
  // kept during the install.
  if (!a.app.sincronizacion.intentar()) return;
  notificar(a, "Actualizando VurmoSync", "Se está instalando la versión " + u.version + ".");
  if (!instalar_paquete(a, u)) return;
  // Returns only when the new program could not be started; the installed
  // file then waits for the next start and this check goes on.
  if (a.reiniciar) (void)a.reiniciar();
}

// Step 2: a new announcement, once.
void revisar_anuncio(const Aplicacion& a, const Ajustes& copia, const Catalogo& catalogo) {
  if (!catalogo.anuncio || recortar(*catalogo.anuncio).empty()) return;
  const std::string& anuncio = *catalogo.anuncio;
  if (copia.anuncioVisto == anuncio) return;
  notificar(a, "Aviso de " + catalogo.nombre, anuncio);
  (void)a.app.cambiar_ajustes([&anuncio](Ajustes& x) { x.anuncioVisto = anuncio; });
  emitir(a, kEventoAnuncio, ordered_json(anuncio));
}

// The records whose game folder's state file records at least one file, in
// catalogue order. A state file that is there but cannot be read may record
// files as well: its profile is kept, and its run stops, naming it.
std::vector<PerfilLocal> perfiles_instalados(const Catalogo& catalogo, const Ajustes& copia,
                                             const std::filesystem::path& minecraft, const InfoHardware& hw) {
  std::vector<PerfilLocal> instalados;
  for (auto& registro : perfiles_locales(catalogo, copia, minecraft, hw.variante)) {
    const auto juego = carpeta_juego(minecraft, registro.perfil.id);
    if (!juego) continue;
    const auto estado = cargar_estado(*juego);
    if (!estado || !estado->archivos.empty()) instalados.push_back(std::move(registro));
  }
  return instalados;
}

// Step 3: a serious variant warning, once per profile and settings file.
void revisar_variantes(const Aplicacion& a, const Ajustes& copia, const std::vector<PerfilLocal>& instalados,
                       const InfoHardware& hw) {
  for (const auto& registro : instalados) {
    const std::string& id = registro.perfil.id;
    const auto aviso = aviso_variante(registro, hw);
    if (!aviso || !aviso->grave) continue;
    if (std::ranges::find(copia.avisosVariante, id) != copia.avisosVariante.end()) continue;
    notificar(a, "Te recomendamos cambiar de variante", aviso->texto);
    // A check running beside this one may have saved the id meanwhile.
    (void)a.app.cambiar_ajustes([&id](Ajustes& x) {
      if (std::ranges::find(x.avisosVariante, id) == x.avisosVariante.end()) x.avisosVariante.push_back(id);
    });
  }
}

std::string texto_cambios(std::uint64_t n) {
  return n == 1 ? std::string("1 cambio") : std::to_string(n) + " cambios";
}

// Step 4 for one profile, the sync lock held. Answers whether the profile
// was blocked by the game or the launcher.
bool actualizar_perfil(const Aplicacion& a, const Ajustes& copia, const PerfilLocal& registro,
                       const InfoHardware& hw, const PruebaRevision* prueba) {
  const std::string& id = registro.perfil.id;
  SeleccionOpcional seleccion;
  if (auto it = copia.selecciones.find(id); it != copia.selecciones.end()) seleccion = it->second;
  // The page follows a run it did not start only if it wants to; the events
  // go out all the same, as for any run.
  const AlProgresar progreso = [&a, &id](Progreso p) { emitir(a, "progreso", progreso_json(id, p)); };
  auto r = sincronizar_perfil(copia, hw, id, seleccion, true, progreso,
                              prueba != nullptr ? &prueba->sincronizacion : nullptr);
  const std::string nombre = nombre_launcher(registro.perfil);
  if (r) {
    if (r->cambios == 0) return false;
    {
      std::lock_guard lk(a.app.avisados.candado);
      a.app.avisados.ids.erase(id);
    }
    notificar(a, "Perfil actualizado",
              "«" + nombre + "» quedó al día (" + texto_cambios(r->cambios) + "). Ya puedes jugar.");
    emitir(a, kEventoPerfilActualizado, ordered_json(id));
    return false;
  }
  const Fallo& f = r.fallo();
  if (f.tipo() == TipoFallo::JuegoAbierto || f.tipo() == TipoFallo::LauncherAbierto) {
    bool nuevo = false;
    {
      std::lock_guard lk(a.app.avisados.candado);
      nuevo = a.app.avisados.ids.insert(id).second;
    }
    if (nuevo)
      notificar(a, "Hay una actualización",
                "«" + nombre + "» se actualizará solo cuando " +
                    (f.tipo() == TipoFallo::JuegoAbierto ? "cierres Minecraft" : "cierres el launcher") + ".");
    return true;
  }
  linea_error("revisión automática de " + id + ": " + f.texto());
  return false;
}

// Step 4: the automatic updates, one profile at a time.
bool actualizar_perfiles(const Aplicacion& a, const Ajustes& copia, const std::vector<PerfilLocal>& instalados,
                         const InfoHardware& hw, const PruebaRevision* prueba) {
  if (!copia.autoActualizar) return false;
  bool pronto = false;
  for (const auto& registro : instalados) {
    // Never wait: a page command at work keeps the rest for the next check.
    auto candado = a.app.sincronizacion.intentar();
    if (!candado) return true;
    if (actualizar_perfil(a, copia, registro, hw, prueba)) pronto = true;
  }
  return pronto;
}

bool dormir_de_verdad(std::chrono::seconds s) {
  std::this_thread::sleep_for(s);
  return true;
}

}  // namespace

bool revision_automatica(const Aplicacion& a, const PruebaRevision* prueba) {
  revisar_programa(a);

  const Ajustes copia = a.app.leer_ajustes();
  auto obtenido = prueba != nullptr
                      ? obtener_catalogo(lista_servidores(copia.servidor), prueba->sincronizacion.catalogo)
                      : obtener_catalogo(lista_servidores(copia.servidor));
  // The fetch has written its own line for every server that failed.
  if (!obtenido) return false;
  const Catalogo& catalogo = obtenido->catalogo;
  revisar_anuncio(a, copia, catalogo);

  auto minecraft = carpeta_minecraft(copia.dirMinecraft);
  if (!minecraft) return false;
  const InfoHardware hw = a.app.obtener_hardware();
  const auto instalados = perfiles_instalados(catalogo, copia, *minecraft, hw);
  revisar_variantes(a, copia, instalados, hw);
  return actualizar_perfiles(a, copia, instalados, hw, prueba);
}

void tarea_fondo(const Aplicacion& a, const PruebaRevision* prueba) {
  const std::function<bool(std::chrono::seconds)> dormir =
      prueba != nullptr && prueba->dormir ? prueba->dormir : dormir_de_verdad;
  if (!dormir(kPrimeraEspera)) return;
  for (;;) {
    const bool pronto = revision_automatica(a, prueba);
    if (!dormir(pronto ? kEsperaPronto : kEsperaNormal)) return;
  }
}

void tarea_revisar(const Aplicacion& a, const PruebaRevision* prueba) {
  (void)revision_automatica(a, prueba);
  emitir(a, kEventoPerfilActualizado, ordered_json(nullptr));
}

}  // namespace vurmo
