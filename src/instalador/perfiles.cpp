/*
 * Turns a fetched catalogue into profile records and loads one of them with its pack plan. For
 * each server with variants, a catalogue profile is built from the chosen variant, and the
 * installed variant is read from the state file in that record's game folder. Plain profiles whose
 * id no server took follow. cargar chains four steps: fetch the catalogue, find the Minecraft
 * folder, build the records, and resolve the pack of the record asked for. The two public
 * cargar_perfil overloads differ only in whether they pass a test setup.
 */
#include "instalador/perfiles.h"

#include <algorithm>
#include <set>
#include <utility>

#include "instalador/carpetas.h"
#include "instalador/estado.h"

namespace vurmo {

namespace {

// The reference points into `servidor` and lives only as long as it does. For example, a server
// with no carpeta and perfiles {"a","b"} gets the id "a".
const std::string& id_de_registro(const ServidorCatalogo& servidor) {
  if (servidor.carpeta) return *servidor.carpeta;
  if (!servidor.perfiles.empty()) return servidor.perfiles.front();
  return servidor.id;
}

// Returns the first profile with that id as a pointer into `catalogo`, or null when none has it.
const PerfilCatalogo* perfil_con_id(const Catalogo& catalogo, const std::string& id) {
  for (const PerfilCatalogo& p : catalogo.perfiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Returns null when the server lacks that id; perfiles_locales then falls back to the first
// variant.
const VarianteCatalogo* variante_con_id(const ServidorCatalogo& servidor, const std::string& id) {
  for (const VarianteCatalogo& v : servidor.variantes) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

std::optional<std::string> variante_instalada(const ServidorCatalogo& servidor, const Estado& estado,
                                              const PerfilCatalogo* mismo_id) {
  // A recorded variant wins even when the state lists no files; only without one does an empty
  // file list mean nothing is installed.
  if (estado.variante) return estado.variante;
  if (estado.archivos.empty()) return std::nullopt;
  // A folder installed from the plain profile before the server offered
  // variants holds the variant that uses the same pack.
  if (mismo_id == nullptr) return std::nullopt;
  for (const VarianteCatalogo& v : servidor.variantes) {
    // When several variants share the profile's pack, the first one in catalogue order is taken.
    if (v.pack == mismo_id->pack) return v.id;
  }
  return std::nullopt;
}

PerfilCatalogo perfil_de_variante(const std::string& id, const ServidorCatalogo& servidor,
                                  const VarianteCatalogo& elegida) {
  // Fields not set here keep their defaults. The name joins server and variant with a middle dot,
  // e.g. "Alfa · Lite".
  PerfilCatalogo p;
  p.id = id;
  p.nombre = servidor.nombre + " \u00b7 " + elegida.nombre;
  p.descripcion = elegida.descripcion;
  p.pack = elegida.pack;
  p.minecraft = elegida.minecraft;
  p.loader = elegida.loader;
  p.ramMinimaMB = elegida.ramMB;
  p.javaArgs.clear();
  p.servidor = ServidorMc{.nombre = servidor.nombre, .ip = servidor.direccion};
  return p;
}

Resultado<PerfilCargado> cargar(const Ajustes& ajustes, const InfoHardware& hardware, std::string_view id,
                                const PruebaCatalogo* prueba) {
  const std::vector<std::string> servidores = lista_servidores(ajustes.servidor);
  VURMO_PROBAR(CatalogoObtenido obtenido,
               prueba ? obtener_catalogo(servidores, *prueba) : obtener_catalogo(servidores));

  // Without a Minecraft folder the game folders still have their fallback
  // place, so the profile can be loaded all the same.
  std::optional<std::filesystem::path> minecraft;
  // A folder that cannot be found is dropped silently, leaving `minecraft` empty so the game
  // folders use their fallback base.
  if (auto encontrada = carpeta_minecraft(ajustes.dirMinecraft); encontrada.ok())
    minecraft = std::move(*encontrada);

  std::vector<PerfilLocal> lista = perfiles_locales(obtenido.catalogo, ajustes, minecraft, hardware.variante);
  auto elegido =
      std::find_if(lista.begin(), lista.end(), [&](const PerfilLocal& p) { return p.perfil.id == id; });
  if (elegido == lista.end()) {
    return Fallo::mensaje("El perfil " + std::string(id) + " ya no está en el servidor.");
  }
  // The record is moved out of the local list, which is discarded afterwards.
  PerfilLocal perfil = std::move(*elegido);

  // The pack is resolved on the same connection that answered the catalogue request.
  VURMO_PROBAR(PlanPack plan, obtener_pack(obtenido.conexion, perfil.perfil));
  return PerfilCargado{
      .conexion = std::move(obtenido.conexion),
      .perfil = std::move(perfil),
      .archivos = std::move(plan.archivos),
      .version = std::move(plan.version),
  };
}

}  // namespace

std::vector<PerfilLocal> perfiles_locales(const Catalogo& catalogo, const Ajustes& ajustes,
                                          const std::optional<std::filesystem::path>& minecraft,
                                          std::string_view recomendada) {
  std::vector<PerfilLocal> lista;
  // Holds the ids taken by server records, so that a plain profile with one of those ids is hidden
  // behind the record.
  std::set<std::string, std::less<>> tomados;

  for (const ServidorCatalogo& servidor : catalogo.servidores) {
    // A server without variants gives no record, and its profiles then show up as plain ones.
    if (servidor.variantes.empty()) continue;
    const std::string& id = id_de_registro(servidor);
    tomados.insert(id);
    const PerfilCatalogo* mismo_id = perfil_con_id(catalogo, id);

    // A record id that is no valid folder name has no game folder, so
    // nothing is installed for it.
    const std::optional<std::string> instalada =
        variante_instalada(servidor, leer_estado(carpeta_juego_de(minecraft, id)), mismo_id);

    // Each source decides alone: an id it names that the server does not
    // offer gives the first variant, not the next source's choice.
    std::string elegida_id;
    if (const auto guardada = ajustes.variantes.find(id); guardada != ajustes.variantes.end()) {
      elegida_id = guardada->second;
    } else if (instalada) {
      elegida_id = *instalada;
    } else {
      elegida_id = recomendada;
    }
    const VarianteCatalogo* elegida = variante_con_id(servidor, elegida_id);
    // `front()` is safe here because servers with an empty variant list were skipped above.
    if (elegida == nullptr) elegida = &servidor.variantes.front();

    lista.push_back(PerfilLocal{
        .perfil = perfil_de_variante(id, servidor, *elegida),
        .servidor_variantes = ServidorVariantes{.servidor = clonar_servidor(servidor),
                                                .elegida = clonar_variante(*elegida),
                                                .instalada = instalada},
    });
  }

  for (const PerfilCatalogo& p : catalogo.perfiles) {
    // Plain profiles keep their catalogue order, after every server record.
    if (!tomados.contains(p.id))
      lista.push_back(PerfilLocal{.perfil = p, .servidor_variantes = std::nullopt});
  }
  return lista;
}

std::optional<PerfilLocal> con_variante(const PerfilLocal& perfil, std::string_view variante) {
  if (!perfil.servidor_variantes) return std::nullopt;
  const ServidorCatalogo& servidor = perfil.servidor_variantes->servidor;
  const VarianteCatalogo* v = variante_con_id(servidor, std::string(variante));
  if (v == nullptr) return std::nullopt;
  // The copy keeps `instalada`, since what is installed on disk does not change with the choice.
  PerfilLocal otro = perfil;
  otro.perfil = perfil_de_variante(perfil.perfil.id, servidor, *v);
  otro.servidor_variantes->elegida = clonar_variante(*v);
  return otro;
}

Resultado<PerfilCargado> cargar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                       std::string_view id) {
  return cargar(ajustes, hardware, id, nullptr);
}

Resultado<PerfilCargado> cargar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                       std::string_view id, const PruebaCatalogo& prueba) {
  return cargar(ajustes, hardware, id, &prueba);
}

std::optional<ServidorCatalogo> servidor_de_perfil(const PerfilCatalogo& perfil) {
  if (!perfil.servidor) return std::nullopt;
  // The profile's id serves as both the server id and its only profile, so id_de_registro on this
  // entry (no carpeta) gives the profile's id back.
  return ServidorCatalogo{
      .id = perfil.id,
      .nombre = perfil.servidor->nombre,
      .direccion = perfil.servidor->ip,
      .descripcion = perfil.descripcion,
      .perfiles = {perfil.id},
      .carpeta = std::nullopt,
      .variantes = {},
  };
}

// The records own every text and map by value, so a copy is already deep.
ServidorCatalogo clonar_servidor(const ServidorCatalogo& servidor) { return servidor; }
VarianteCatalogo clonar_variante(const VarianteCatalogo& variante) { return variante; }

}  // namespace vurmo
