#include "instalador/aplicar.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/archivo_atomico.h"
#include "base/digestos.h"
#include "base/lectura.h"
#include "base/quitar_arbol.h"
#include "instalador/mayusculas.h"
#include "instalador/recuperacion.h"
#include "instalador/respaldos.h"
#include "instalador/sync.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// See crear_carpetas: a file that just went under another case may still
// show for a moment where its folder is to be made.
Resultado<void> crear_padre(const fs::path& ruta) { return crear_carpetas(ruta.parent_path()); }

// A rename, or across file systems (a folder the player linked to another
// disk) a copy put in place before the origin goes: see mover_archivo.
Resultado<void> renombrar(const fs::path& origen, const fs::path& destino) {
  if (&gancho_renombre_prueba != nullptr) VURMO_EXIGIR(gancho_renombre_prueba(origen, destino));
  return mover_archivo(origen, destino);
}

// An option file's new text goes to "<name>.vurmosync-tmp" beside it, is
// flushed, and is renamed over the file (a link there is replaced, never
// followed out of the game folder). A name too long to take that suffix
// within the folder's limit gives way to the digest form of the name.
Resultado<void> escribir_editado(const fs::path& destino, std::string_view texto) {
  std::string temporal = nombre_con_extension(destino, "vurmosync-tmp");
  if (temporal.size() > kLargoMaximoNombre) temporal = temporal_con_digesto(destino.filename().string());
  if (&gancho_renombre_prueba != nullptr) VURMO_EXIGIR(gancho_renombre_prueba(destino.parent_path() / temporal, destino));
  return escribir_atomico(destino, texto, temporal, OpcionesEscritura{.seguir_enlace = false});
}

// Errors are ignored; no link is followed (see quitar_arbol).
void quitar_todo(const fs::path& ruta) { (void)quitar_arbol(ruta); }

// What a step cut short (a kill at its rename) leaves beside a file the
// record lists: the temporary file of an option edit, under either name
// escribir_editado may give it, beside the option files (the only files
// ever written that way); and the one a move across disks writes first
// (temporal_de_copia), beside any of them: a download put in place on a
// folder linked to another disk, or a saved copy moved back there. Only
// those names are ours to remove; a plain unlink takes a link or a file
// there as it is.
void quitar_temporales(const fs::path& juego, const Respaldo& registro) {
  for (const auto* lista : {&registro.agregados, &registro.guardados}) {
    for (const std::string& ruta : *lista) {
      const auto destino = ruta_segura(juego, ruta);
      if (!destino) continue;
      (void)::unlink(temporal_de_copia(*destino).c_str());
      if (!tipo_archivo_ajustes(ruta)) continue;
      const std::string usual = nombre_con_extension(*destino, "vurmosync-tmp");
      if (usual.size() <= kLargoMaximoNombre) (void)::unlink((destino->parent_path() / usual).c_str());
      (void)::unlink((destino->parent_path() / temporal_con_digesto(destino->filename().string())).c_str());
    }
  }
}

// What a run or an undo cut short may leave that no record lists: the
// staging folder (a cut while downloading comes before any marker exists),
// and the temporary files the records are written through, those of the
// marker and the state file and that of each backup's record (an undo
// rewrites its record before it writes its marker). Every one is a file of
// ours that only a write cut short leaves, and the next write there
// replaces. Only real folders of the backups folder are looked into; a
// folder standing at a temporary name stays, for the write it blocks to
// name.
void quitar_restos(const fs::path& juego) {
  quitar_todo(carpeta_staging(juego));
  const fs::path marca = marca_aplicando(juego);
  (void)::unlink((marca.parent_path() / nombre_con_extension(marca, "tmp")).c_str());
  const fs::path estado = ruta_estado(juego);
  (void)::unlink((estado.parent_path() / nombre_con_extension(estado, "tmp")).c_str());
  const fs::path respaldos = carpeta_respaldos(juego);
  std::error_code ec;
  for (fs::directory_iterator it(respaldos, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path carpeta = respaldos / it->path().filename();
    struct stat st;
    if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const fs::path registro = carpeta / "respaldo.json";
    (void)::unlink((carpeta / nombre_con_extension(registro, "tmp")).c_str());
  }
}

// The marker goes, and its folder is flushed: a marker that a power cut
// brings back would have the next run look at this operation again.
Resultado<void> quitar_marca(const fs::path& juego) {
  const fs::path marca = marca_aplicando(juego);
  if (::unlink(marca.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fallo_en_ruta(juego, marca, Fallo::archivos(errno));
  }
  if (auto r = sincronizar_carpeta(marca.parent_path()); !r)
    return fallo_en_ruta(juego, marca.parent_path(), std::move(r).fallo());
  return {};
}

// The marker holds the backup folder's name on one line and the identifier
// of the operation under way on the next; it is written whole and flushed
// before the first rename of the apply or the undo.
Resultado<void> escribir_marca(const fs::path& juego, const std::string& fecha,
                               const std::string& operacion) {
  auto r = escribir_atomico(marca_aplicando(juego), fecha + "\n" + operacion + "\n", "aplicando.tmp",
                            OpcionesEscritura{.seguir_enlace = false});
  if (!r) return fallo_en_ruta(juego, marca_aplicando(juego), std::move(r).fallo());
  return r;
}

// The state a player's undo of `registro` writes back: its earlier state,
// naming as packs the player went back from those the state in place
// names, the pack in place itself, and the pack the update that made the
// backup installs. That last one is already in place once the update
// finished; an update cut short never wrote its state, and the undo that
// makes its rollback its own goes back from it all the same.
Estado estado_tras_deshacer(const Respaldo& registro, const Estado& en_su_lugar) {
  Estado estado = con_deshecho(registro.estadoAnterior, en_su_lugar);
  if (registro.paquete) estado = con_paquete_deshecho(std::move(estado), *registro.paquete);
  return estado;
}

// An identifier that no other update or undo shares: 128 random bits in
// hexadecimal. Should the system give no random bytes, the clock, the
// process and a counter still make it one of a kind.
std::string nueva_operacion() {
  unsigned char bytes[16] = {};
  std::size_t leidos = 0;
  while (leidos < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + leidos, sizeof bytes - leidos, 0);
    if (n > 0) {
      leidos += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (leidos < sizeof bytes) {
    static std::atomic<std::uint32_t> contador{0};
    const auto ahora = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const std::uint64_t otro = (static_cast<std::uint64_t>(::getpid()) << 32) | contador.fetch_add(1);
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(ahora >> (8 * i));
      bytes[8 + i] = static_cast<unsigned char>(otro >> (8 * i));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string texto;
  for (const unsigned char b : bytes) {
    texto += kHex[b >> 4];
    texto += kHex[b & 0xf];
  }
  return texto;
}

constexpr const char* kLineaAMedias =
    "Se está terminando lo que quedó a medias la última vez: una actualización o una vuelta a la "
    "versión anterior.";

// The line a failure of a run that finishes an earlier marker gets: what it
// is finishing, so that the player knows why every run stops there. Only a
// marker that stands for something cut short gets one: an undo not
// finished (its backup folder may be all that is left of it), an update to
// roll back, or a record that cannot be read, which may be either. A marker
// that left nothing half done (one of an update that finished, one whose
// backup has no record) gets none. An update is named only when its record
// says it was one: a record of an earlier release may be an undo's as well.
std::optional<std::string> linea_de_recuperacion(const DecisionTrasCorte& decision,
                                                 const HalladoTrasCorte& hallado) {
  if (decision.cortada == OperacionCortada::Deshacer)
    return "Se está terminando la última vuelta a la versión anterior, que quedó a medias.";
  if (decision.accion == AccionTrasCorte::RegistroIlegible) return kLineaAMedias;
  if (decision.accion != AccionTrasCorte::Terminar) return std::nullopt;
  if (decision.cortada == OperacionCortada::Actualizacion && hallado.registro_operacion)
    return "Se está deshaciendo la última actualización, que quedó a medias.";
  return kLineaAMedias;
}

// Puts the marker back as it was found, byte for byte, after an undo of the
// player's that stopped before it changed anything: the next run then does
// what it would have done without that undo, never the undo the player was
// told had failed.
void devolver_marca(const fs::path& juego, const std::string& texto) {
  (void)escribir_atomico(marca_aplicando(juego), texto, "aplicando.tmp",
                         OpcionesEscritura{.seguir_enlace = false});
}

// Puts the folder back as the backup `respaldo` recorded it, after a failed
// apply of this run, and leaves no temporary file of an option edit beside
// the files it lists (the record lists each edited file before its edit).
// What the run never changed is left alone (see deshacer_respaldo), so a
// file the player locked, whose edit is what failed, does not stop it. The
// marker goes once nothing is left half done: after a successful undo, or
// when no record was written (nothing had been renamed then, since every
// rename comes after a record write).
void revertir(const fs::path& juego, const fs::path& respaldo) {
  // A record that cannot be looked at keeps the marker: the next run stops
  // on it, named, until it can.
  const auto hay_registro = hay_entrada(respaldo / "respaldo.json");
  bool limpio = hay_registro.ok();
  if (hay_registro && *hay_registro) {
    const auto registro = leer_respaldo(respaldo);
    limpio = registro && deshacer_respaldo(juego, respaldo, *registro).ok();
    if (registro) quitar_temporales(juego, *registro);
  }
  quitar_todo(carpeta_staging(juego));
  if (limpio) (void)quitar_marca(juego);
}

// How the record tells the bytes an option edit writes.
std::string digesto_de_texto(std::string_view texto) {
  return "sha256:" + digesto_hex("sha256", texto).value();
}

bool contiene(const std::vector<std::string>& lista, const std::string& ruta) {
  return std::find(lista.begin(), lista.end(), ruta) != lista.end();
}

// Keeps a copy of an option file that is about to be rewritten in place: the
// file itself stays, so the game folder is whole at every moment.
Resultado<void> copiar_a_respaldo(const fs::path& origen, const fs::path& copia) {
  VURMO_EXIGIR(crear_padre(copia));
  return copiar_archivo(origen, copia);
}

// Whether the download target `ruta`, where `hay` stands, is a file that
// leaves the game folder before the download is put there: on a drive that
// ignores case, a file the pack names otherwise now (uno_de). The backup
// holds it once, under the name it had; the download then takes a free
// place and is an added file, which the undo removes before that copy comes
// back. Saved twice, the second move would find the file gone and fail,
// and the undo of that failure would take the first copy for the second.
Resultado<bool> sale_antes(const fs::path& juego, const std::string& ruta, Entrada hay,
                           const std::vector<std::string>& guardados) {
  if (hay == Entrada::Ninguna) return false;
  auto uno = uno_de(juego, ruta, guardados);
  if (!uno) return fallo_en_su_ruta(juego, std::move(uno).fallo());
  return uno;
}

// Whether this process may make, rename and remove entries in `carpeta`, as
// the apply will: its own user decides, as for the calls that follow (root
// passes any mode; a read-only mount stops everyone). While the folder is
// not there yet, the nearest folder above it that is takes the write (the
// apply makes the rest from there). A file where a pack's folder goes may
// be one the run removes first, and is passed over; where one of the
// program's own folders goes (`propia`), nothing moves it, and it is named.
// What cannot be looked at on the way passes: the looks that follow name it.
Resultado<void> exigir_escritura(const fs::path& juego, fs::path carpeta, bool propia) {
  for (;; carpeta = carpeta.parent_path()) {
    struct stat st;
    if (::stat(carpeta.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      if (propia) return fallo_en_ruta(juego, carpeta, Fallo::archivos(ENOTDIR).en(carpeta));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return {};
    }
    if (carpeta == juego || !carpeta.has_relative_path()) return {};
  }
  const int err = error_de_escritura(carpeta);
  if (err != EACCES && err != EPERM && err != EROFS) return {};
  return fallo_en_ruta(juego, carpeta, Fallo::archivos(err).en(carpeta));
}

// Before anything is downloaded, that the update can land: the backups can
// be listed as the backup's name and the prune list them, and every folder
// the apply writes lets this process write in it: the program's folder
// (the marker, the state file), the backups folder (the new backup), the
// folder of each file removed, replaced or added, and that of each option
// file the edits write. Otherwise every run would download the update only
// to stop before it moves anything, and the background check would do so at
// every check. The first that cannot is named. A run without file changes
// downloads nothing, and is not looked at here.
Resultado<void> mirar_antes_de_descargar(const fs::path& juego, const std::vector<ArchivoRemoto>& descargas,
                                         const std::vector<std::string>& quitar, const AjustesEfectivos& ajustes) {
  if (descargas.empty() && quitar.empty()) return {};
  const fs::path respaldos = carpeta_respaldos(juego);
  if (auto r = mirar_respaldos(respaldos); !r) return fallo_en_su_ruta(juego, std::move(r).fallo());
  VURMO_EXIGIR(exigir_escritura(juego, juego / ".vurmosync", true));
  VURMO_EXIGIR(exigir_escritura(juego, respaldos, true));
  // Each folder once, by the text of its path: a pack puts its thousands of
  // files into a few folders. A refused path stops the run where it did
  // before: nothing is written before that either.
  std::unordered_set<std::string_view> vistas;
  const auto mirar = [&](std::string_view ruta) -> Resultado<void> {
    const auto barra = ruta.rfind('/');
    const std::string_view padre = barra == std::string_view::npos ? std::string_view() : ruta.substr(0, barra);
    if (!vistas.insert(padre).second) return {};
    if (padre.empty()) return exigir_escritura(juego, juego, false);
    auto carpeta = ruta_segura(juego, padre);
    if (!carpeta) return {};
    return exigir_escritura(juego, *carpeta, false);
  };
  for (const auto& ruta : quitar) VURMO_EXIGIR(mirar(ruta));
  for (const auto& d : descargas) VURMO_EXIGIR(mirar(d.ruta));
  // The edits of the files the run does not download are the ones it will
  // write; those of the downloads go into folders already looked at.
  const ResultadoAjustes opciones = aplicar_ajustes_juego(juego, ajustes, ruta_segura);
  for (const auto& e : opciones.ediciones) VURMO_EXIGIR(mirar(e.ruta));
  return {};
}

}  // namespace

fs::path marca_aplicando(const fs::path& juego) { return juego / ".vurmosync" / "aplicando"; }

Resultado<void> aplicar_cambios(const std::vector<std::string>& guardados, const fs::path& juego,
                                const fs::path& respaldo, const std::vector<ArchivoRemoto>& descargas,
                                const fs::path& staging) {
  const fs::path archivos = respaldo / "archivos";
  for (const auto& ruta : guardados) {
    VURMO_PROBAR(const fs::path origen, ruta_segura(juego, ruta));
    VURMO_PROBAR(const fs::path destino, ruta_segura(archivos, ruta));
    VURMO_EXIGIR(en_ruta(juego, destino, crear_padre(destino)));
    VURMO_EXIGIR(en_ruta(juego, origen, renombrar(origen, destino)));
  }
  for (std::size_t i = 0; i < descargas.size(); ++i) {
    VURMO_PROBAR(const fs::path destino, ruta_segura(juego, descargas[i].ruta));
    VURMO_EXIGIR(en_ruta(juego, destino, crear_padre(destino)));
    VURMO_EXIGIR(en_ruta(juego, destino, renombrar(archivo_staging(staging, i), destino)));
  }
  return {};
}

Resultado<std::vector<std::string>> sincronizar_archivos(const ClienteHttp& cliente, const fs::path& juego,
                                                         std::vector<ArchivoRemoto> descargas,
                                                         std::vector<std::string> quitar, Estado estadoNuevo,
                                                         const Estado& estadoLeido, const AjustesEfectivos& ajustes,
                                                         const AlProgresar& progreso) {
  VURMO_EXIGIR(mirar_antes_de_descargar(juego, descargas, quitar, ajustes));
  VURMO_EXIGIR(descargar_pendientes(cliente, juego, descargas, progreso));
  avisar_progreso(progreso, Progreso{"aplicando", 0, 1, ""});

  const fs::path staging = carpeta_staging(juego);
  // A stop before anything moves takes the staged files with it: the next
  // run downloads what it needs again, and no staging folder is left.
  struct SinStaging {
    const fs::path& carpeta;
    bool activo = true;
    ~SinStaging() {
      if (activo) quitar_todo(carpeta);
    }
  } sin_staging{staging};
  const fs::path respaldos = carpeta_respaldos(juego);
  auto nuevo = nombre_respaldo(respaldos, std::chrono::system_clock::now());
  if (!nuevo) return fallo_en_su_ruta(juego, std::move(nuevo).fallo());
  const NombreRespaldo nombre = std::move(nuevo).valor();
  const fs::path& b = nombre.carpeta;
  const fs::path registro = b / "respaldo.json";

  // Only regular files and links are ever moved away. Whatever else stands
  // at a path to remove by now (a folder the player made there since the
  // scan) stays untouched; a download cannot take such a place, and the run
  // stops before anything moves.
  const std::string operacion = nueva_operacion();
  Respaldo respaldo{nombre.fecha, estadoLeido, {}, {}, nombre.orden, operacion, std::nullopt, {},
                    paquete_de(estadoNuevo)};
  // What cannot be looked at stops the run here, before anything is written.
  const auto mirar = [&](const fs::path& ruta) -> Resultado<Entrada> {
    auto e = mirar_entrada(ruta);
    if (!e) return fallo_en_ruta(juego, ruta, std::move(e).fallo());
    return e;
  };
  for (const auto& ruta : quitar) {
    VURMO_PROBAR(const fs::path origen, ruta_segura(juego, ruta));
    VURMO_PROBAR(const Entrada hay, mirar(origen));
    if (hay == Entrada::Archivo || hay == Entrada::Enlace) respaldo.guardados.push_back(ruta);
  }
  const bool hay_cambios = !descargas.empty() || !respaldo.guardados.empty();
  for (const auto& d : descargas) {
    VURMO_PROBAR(const fs::path destino, ruta_segura(juego, d.ruta));
    VURMO_PROBAR(const Entrada hay, mirar(destino));
    if (hay == Entrada::Carpeta || hay == Entrada::Otra) return Fallo::archivos(d.ruta + " no es un archivo normal");
    VURMO_PROBAR(const bool sale, sale_antes(juego, d.ruta, hay, respaldo.guardados));
    if (hay != Entrada::Ninguna && !sale) {
      respaldo.guardados.push_back(d.ruta);
    } else {
      respaldo.agregados.push_back(d.ruta);
    }
    // The staged copy was checked against this digest. At an undo an added
    // file goes, and the file a download replaced comes back, only while
    // this one is still there as the update wrote it.
    respaldo.escritos[d.ruta] = {d.formato + ":" + d.hash};
  }

  bool marca_escrita = false;
  auto marcar = [&]() -> Resultado<void> {
    if (marca_escrita) return {};
    VURMO_EXIGIR(escribir_marca(juego, nombre.fecha, operacion));
    marca_escrita = true;
    return {};
  };

  bool respaldo_hecho = false;
  if (hay_cambios) {
    VURMO_EXIGIR(marcar());
    if (auto r = escribir_respaldo(registro, respaldo); !r) {
      (void)quitar_marca(juego);
      return fallo_en_ruta(juego, registro, std::move(r).fallo());
    }
    // From here on the undo of a failure clears the staging folder.
    sin_staging.activo = false;
    if (auto r = aplicar_cambios(respaldo.guardados, juego, b, descargas, staging); !r) {
      revertir(juego, b);
      return std::move(r).fallo();
    }
    respaldo_hecho = true;
  }
  sin_staging.activo = false;

  // The downloads are the pack's copies: the player's own option values
  // are in the copies they replaced.
  ArchivosRenovados renovados;
  for (const auto& d : descargas) {
    std::optional<fs::path> anterior;
    if (contiene(respaldo.guardados, d.ruta)) {
      if (auto copia = ruta_segura(b / "archivos", d.ruta)) anterior = std::move(*copia);
    }
    renovados.emplace(d.ruta, std::move(anterior));
  }
  ResultadoAjustes opciones = aplicar_ajustes_juego(juego, ajustes, ruta_segura, renovados);
  if (!opciones.ediciones.empty()) {
    auto editar = [&]() -> Resultado<void> {
      VURMO_EXIGIR(marcar());
      for (const auto& e : opciones.ediciones) {
        // A file the edits make, a download they change (whether it replaced
        // a file or not), or a sectioned file they make where the run removed
        // one, holds their text once they are done, and what it held before
        // until then.
        if (contiene(respaldo.agregados, e.ruta) || contiene(respaldo.guardados, e.ruta)) {
          respaldo.escritos[e.ruta].push_back(digesto_de_texto(e.texto));
          continue;
        }
        VURMO_PROBAR(const fs::path destino, ruta_segura(juego, e.ruta));
        VURMO_PROBAR(const Entrada hay, mirar(destino));
        if (hay == Entrada::Ninguna) {
          respaldo.agregados.push_back(e.ruta);
          respaldo.escritos[e.ruta] = {digesto_de_texto(e.texto)};
          continue;
        }
        VURMO_PROBAR(const fs::path copia, ruta_segura(b / "archivos", e.ruta));
        VURMO_EXIGIR(en_ruta(juego, destino, copiar_a_respaldo(destino, copia)));
        respaldo.guardados.push_back(e.ruta);
        // The values the edit writes, for an undo that gives back only
        // those the file still holds.
        auto& escritos = respaldo.ajustesEscritos[e.ruta];
        const auto deseados = ajustes.deseados.find(e.ruta);
        if (auto antes = leer_archivo_completo(copia, false); antes && deseados != ajustes.deseados.end())
          escritos = valores_escritos(e.ruta, *antes, e.texto, deseados->second);
      }
      VURMO_EXIGIR(en_ruta(juego, registro, escribir_respaldo(registro, respaldo)));
      for (const auto& e : opciones.ediciones) {
        VURMO_PROBAR(const fs::path destino, ruta_segura(juego, e.ruta));
        VURMO_EXIGIR(en_ruta(juego, destino, crear_padre(destino)));
        VURMO_EXIGIR(en_ruta(juego, destino, escribir_editado(destino, e.texto)));
      }
      return {};
    };
    if (auto r = editar(); !r) {
      revertir(juego, b);
      return std::move(r).fallo();
    }
    respaldo_hecho = true;
  }

  // A value the writer refused was not written: the new state keeps what
  // the old one recorded for it (or nothing), so the next run still takes
  // the file's value for the program's and writes the wanted one once it
  // can, instead of taking it for the player's.
  for (const auto& [ruta, claves] : opciones.rechazados) {
    const auto leidos = estadoLeido.ajustes.find(ruta);
    auto& nuevos = estadoNuevo.ajustes[ruta];
    for (const std::string& clave : claves) {
      nuevos.erase(clave);
      if (leidos == estadoLeido.ajustes.end()) continue;
      if (const auto v = leidos->second.find(clave); v != leidos->second.end()) nuevos.emplace(clave, v->second);
    }
  }

  // A pack file that the option edits changed is recorded with the digest
  // they left it with, so that the next scan takes it for the pack's copy
  // instead of downloading it (and editing it) again on every run.
  for (const auto& e : opciones.ediciones) {
    const auto registrado = estadoNuevo.archivos.find(e.ruta);
    if (registrado == estadoNuevo.archivos.end()) continue;
    const std::string formato = registrado->second.substr(0, registrado->second.find(':'));
    auto hash = hash_nuevo(formato);
    if (!hash) continue;
    hash_agregar(*hash, e.texto);
    estadoNuevo.editados[e.ruta] = formato + ":" + hash_terminar(std::move(*hash));
  }

  estadoNuevo.operacion = operacion;
  if (auto r = escribir_estado(ruta_estado(juego), estadoNuevo); !r)
    return fallo_en_ruta(juego, ruta_estado(juego), std::move(r).fallo());
  // The update is in place from here on: the state carries its identifier,
  // so a marker that stays (its removal failed, or a kill or power cut came
  // first) is taken down by the next run without touching a file, and
  // failing the run for it would only tell the player an untruth.
  (void)quitar_marca(juego);
  quitar_todo(staging);
  if (respaldo_hecho)
    podar_respaldos(respaldos);
  else
    vaciar_papelera(respaldos);
  avisar_progreso(progreso, Progreso{"listo", 1, 1, ""});
  return std::move(opciones.respetados);
}

Resultado<bool> recuperar_aplicacion(const fs::path& juego, QuienRecupera quien, const AntesDeDeshacer& antes) {
  const fs::path marca = marca_aplicando(juego);
  const fs::path respaldos = carpeta_respaldos(juego);

  // What is on disk: the marker, the backup it names and its record, and
  // the identifier the state carries.
  HalladoTrasCorte hallado;
  fs::path carpeta;
  std::optional<Respaldo> registro;
  std::optional<Fallo> ilegible;
  // The marker's bytes, to put back should the player's undo that rewrites
  // it stop before it changed anything.
  std::string texto_marca;
  // What cannot be looked at is never taken for missing: a marker, or a
  // state, that cannot be seen stops everything, named; a backup folder or a
  // record that cannot be, counts as a record that cannot be read.
  auto hay_marca = hay_entrada(marca);
  if (!hay_marca) return fallo_en_ruta(juego, marca, std::move(hay_marca).fallo());
  if (*hay_marca) {
    auto texto = leer_archivo_completo(marca);
    if (!texto) return fallo_en_ruta(juego, marca, std::move(texto).fallo());
    texto_marca = *texto;
    hallado.marca = leer_marca(std::move(*texto));
    if (hallado.marca->nombre) {
      carpeta = respaldos / *hallado.marca->nombre;
      auto hay_carpeta = hay_entrada(carpeta);
      hallado.carpeta = hay_carpeta && *hay_carpeta;
      Resultado<bool> hay_registro = hay_carpeta ? hay_entrada(carpeta / "respaldo.json")
                                                 : Resultado<bool>(std::move(hay_carpeta).fallo());
      if (!hay_registro) {
        ilegible = std::move(hay_registro).fallo();
        hallado.registro = HayRegistro::Ilegible;
      } else if (*hay_registro) {
        auto leido = leer_respaldo(carpeta);
        if (leido) {
          registro = std::move(leido).valor();
          hallado.registro = HayRegistro::Si;
          hallado.registro_operacion = registro->operacion;
          hallado.registro_deshacer = registro->operacionDeshacer;
        } else {
          ilegible = std::move(leido).fallo();
          hallado.registro = HayRegistro::Ilegible;
        }
      }
    }
  }
  // The state's identifier decides between an update that finished and one
  // to roll back, and the state is what every run and undo goes on from: one
  // that is there but cannot be read stops them all, named, marker or not.
  // Behind a marker that names a record, something may be half done.
  auto en_su_lugar = cargar_estado(juego);
  if (!en_su_lugar) {
    Fallo f = fallo_en_ruta(juego, ruta_estado(juego), std::move(en_su_lugar).fallo());
    if (hallado.marca && hallado.registro != HayRegistro::No) f = std::move(f).con_linea(kLineaAMedias);
    return f;
  }
  hallado.estado_operacion = en_su_lugar->operacion;

  const DecisionTrasCorte decision =
      decidir_tras_corte(hallado, quien, quien == QuienRecupera::Deshacer ? nueva_operacion() : std::string());
  const auto con_linea = [&](Fallo f) {
    const auto linea = linea_de_recuperacion(decision, hallado);
    return linea ? std::move(f).con_linea(*linea) : f;
  };

  if (decision.accion == AccionTrasCorte::RegistroIlegible)
    return con_linea(fallo_de_registro(juego, carpeta / "respaldo.json", std::move(*ilegible)));
  // The player's undo looks before it touches anything: what it cannot
  // finish it refuses, the marker as it was found.
  std::optional<Respaldo> deshacer;
  if (decision.accion == AccionTrasCorte::Terminar) {
    deshacer = *registro;
    deshacer->operacionDeshacer = decision.operacion;
    // The player's undo, as deshacer_ultimo writes it: the state in place
    // is still the one it goes back from.
    if (decision.operacion) deshacer->estadoAnterior = estado_tras_deshacer(*deshacer, *en_su_lugar);
  }
  if (quien == QuienRecupera::Deshacer && decision.cuenta_como_deshacer) {
    if (deshacer)
      if (auto r = mirar_permisos_deshacer(juego, carpeta, *deshacer); !r) return con_linea(std::move(r).fallo());
    if (antes) VURMO_EXIGIR(antes(deshacer ? deshacer->estadoAnterior : *en_su_lugar));
  }
  // A kill at the rename of an option edit, or of a move across disks,
  // leaves its temporary file; the record may not outlive this call.
  if (registro) quitar_temporales(juego, *registro);
  if (decision.marca_nueva) {
    // A write that failed may have put the new marker in place all the same.
    if (auto r = escribir_marca(juego, *hallado.marca->nombre, *decision.marca_nueva); !r) {
      devolver_marca(juego, texto_marca);
      return con_linea(std::move(r).fallo());
    }
  }
  switch (decision.accion) {
    case AccionTrasCorte::QuitarCarpeta:
      if (registro) {
        // Its record last, as the undo itself removes it.
        if (auto r = quitar_arbol(carpeta, "respaldo.json"); !r)
          return con_linea(fallo_en_ruta(juego, carpeta, std::move(r).fallo()));
      } else {
        quitar_todo(carpeta);
      }
      break;
    case AccionTrasCorte::Terminar: {
      bool cambio = false;
      if (auto r = deshacer_respaldo(juego, carpeta, *deshacer, &cambio); !r) {
        // The player's undo that makes a cut update's rollback its own, and
        // stops before it changed anything, was not made: the marker says
        // again what it said (the update), so that the next run rolls that
        // update back and goes on as it would have without this undo.
        if (!cambio && decision.marca_nueva) devolver_marca(juego, texto_marca);
        return con_linea(std::move(r).fallo());
      }
      break;
    }
    default:
      break;
  }
  // Then, marker or not, what a run or an undo cut short leaves that no
  // record lists, and what a prune cut short left: at most three backups
  // and no trash stay after any run. The marker goes last: cut before, all
  // of this is looked at again and comes to the same.
  quitar_restos(juego);
  podar_respaldos(respaldos);
  if (hallado.marca) VURMO_EXIGIR(quitar_marca(juego));
  return decision.cuenta_como_deshacer;
}

Resultado<void> deshacer_ultimo(const fs::path& juego, const AntesDeDeshacer& antes) {
  VURMO_PROBAR(const bool terminado, recuperar_aplicacion(juego, QuienRecupera::Deshacer, antes));
  if (terminado) return {};
  auto buscados = buscar_respaldos(carpeta_respaldos(juego));
  if (!buscados) return fallo_en_su_ruta(juego, std::move(buscados).fallo());
  const auto lista = std::move(buscados).valor();
  if (lista.empty()) return Fallo::sin_respaldo();
  const fs::path& ultimo = lista.back();
  const fs::path archivo = ultimo / "respaldo.json";
  // A record that cannot be read stops the undo before anything is touched,
  // and leaves no marker behind.
  auto leido = leer_respaldo(ultimo);
  if (!leido) return fallo_de_registro(juego, archivo, std::move(leido).fallo());
  Respaldo registro = std::move(leido).valor();
  // The state written back names the pack in place as one the player went
  // back from, so that no automatic update brings it back. That state is
  // the undo's last write: cut before it, the pack in place is still this
  // one, and the recovery that finishes the undo names it the same.
  auto en_su_lugar = cargar_estado(juego);
  if (!en_su_lugar) return fallo_en_ruta(juego, ruta_estado(juego), std::move(en_su_lugar).fallo());
  registro.estadoAnterior = estado_tras_deshacer(registro, *en_su_lugar);
  // Everything the undo will change is looked at before the first change:
  // refused, it leaves no marker and no file moved.
  VURMO_EXIGIR(mirar_permisos_deshacer(juego, ultimo, registro));
  if (antes) VURMO_EXIGIR(antes(registro.estadoAnterior));
  // The undo's own identifier goes beside the backup's name into the
  // marker, and into the state the undo writes: a marker whose identifier
  // is not the record's stands for an undo, and one left once the state
  // carries it, for an undo that finished, even once the backup folder has
  // gone. An undo cut short leaves files of both versions and the newer
  // state; the marker has the next run or undo finish it first.
  registro.operacionDeshacer = nueva_operacion();
  if (auto r = escribir_marca(juego, ultimo.filename().string(), *registro.operacionDeshacer); !r) {
    // A write that failed once its marker was in place (the folder's flush)
    // leaves no marker of an undo that was never made.
    (void)quitar_marca(juego);
    return std::move(r).fallo();
  }
  bool cambio = false;
  if (auto r = deshacer_respaldo(juego, ultimo, registro, &cambio); !r) {
    // Nothing changed yet: the folder is the update's still, and no later
    // run may finish an undo the player may have given up on.
    if (!cambio) (void)quitar_marca(juego);
    return std::move(r).fallo();
  }
  // Done: the state carries the undo's identifier. A marker that stays is
  // reported, since the player would otherwise take the next undo for a
  // new one; that undo, or the next run, only takes it down. One that went
  // but whose folder could not be flushed is gone for this run all the
  // same.
  if (auto r = quitar_marca(juego); !r) {
    const auto queda = hay_entrada(marca_aplicando(juego));
    if (!queda || *queda) return std::move(r).fallo();
  }
  return {};
}

}  // namespace vurmo
