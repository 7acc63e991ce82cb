// Staged downloads: every file of a sync run is fetched into the game
// folder's private staging folder and checked against its digest before the
// apply phase moves anything into place; and the progress record the run
// reports to the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/resultado.h"
#include "base/tareas.h"
#include "catalogo/pack.h"

namespace vurmo {

// The payload of one "progreso" event.
struct Progreso {
  std::string fase;          // "descargando", "aplicando" or "listo"
  std::uint64_t hecho = 0;   // steps finished
  std::uint64_t total = 0;   // steps in this phase
  std::string detalle;       // the finished file's name; "" in every other event
  bool operator==(const Progreso&) const = default;
};

// {"fase", "hecho", "total", "detalle", "perfil"} in that order: the event
// of the run of profile `perfil`; `detalle` is always a string.
nlohmann::ordered_json progreso_json(std::string_view perfil, const Progreso& progreso);

// Receives the run's progress events, on the thread that runs the sync.
// Whatever it does with them (the shell emits them to the pages) must not
// fail the run, so it returns nothing.
using AlProgresar = std::function<void(Progreso)>;

// Hands one event to `progreso`; an empty callback or one that throws is
// ignored, so delivery never stops a run.
void avisar_progreso(const AlProgresar& progreso, Progreso p);

// At most this many downloads of one run are in flight at once.
inline constexpr std::size_t kDescargasSimultaneas = 4;

// "<juego>/.vurmosync/staging".
std::filesystem::path carpeta_staging(const std::filesystem::path& juego);

// The staged file of the i-th download: "<staging>/<i>".
std::filesystem::path archivo_staging(const std::filesystem::path& staging, std::size_t indice);

// The `detalle` of a finished download: the text of `ruta` after its last
// "/", all of it when it has none.
std::string nombre_detalle(std::string_view ruta);

// GETs the entry's address into `destino` (created or truncated), feeding
// every chunk to a digest of the entry's `formato` and to the file as it
// arrives, then writes out what is buffered, starts the file's way to the
// disk without waiting for it, closes the file and compares the digest with
// the entry's `hash`. Fails with Red (transport, status 400-599, a body that
// breaks off or stalls past the client's window, cancellation), Archivos
// (create, write, close), Formato "formato de hash no soportado: <name>", or
// Hash with the entry's `ruta` (the file is then deleted).
Resultado<void> descargar_archivo(const ClienteHttp& cliente, const ArchivoRemoto& archivo,
                                  const std::filesystem::path& destino, const Cancelacion* cancelar = nullptr);

// Fetches every entry of `descargas` into the staging folder of `juego`: the
// staging folder is emptied (made anew), then {"descargando", 0, N, ""} is
// sent, then the downloads run at most kDescargasSimultaneas at once, the
// next one starting as soon as one finishes; each verified file sends
// {"descargando", k, N, <file name>} in completion order, k counting 1..N.
// The i-th entry lands in archivo_staging(staging, i). Each verified file
// is flushed to the disk while the others still download; once all are in,
// the run waits until the disk holds every staged file (a failure there is
// Archivos). The first failure cancels the downloads in flight, starts no
// more, removes the staging folder and is returned (after it no event is
// sent); an Archivos failure names the staged file or the staging folder it
// happened at, relative to `juego` (fallo_en_ruta). On success the staged
// files stay for the apply phase. The progress callback runs on the calling
// thread; the downloads run on threads of their own.
Resultado<void> descargar_pendientes(const ClienteHttp& cliente, const std::filesystem::path& juego,
                                     const std::vector<ArchivoRemoto>& descargas, const AlProgresar& progreso);

}  // namespace vurmo
