#include "instalador/respaldos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/archivo_atomico.h"
#include "base/json_estricto.h"
#include "base/lectura.h"
#include "base/quitar_arbol.h"
#include "base/texto_unicode.h"
#include "instalador/ajustes_juego.h"
#include "instalador/mayusculas.h"
#include "instalador/sync.h"

namespace vurmo {

void leer_json(json::Lector& l, Respaldo& respaldo) {
  l.registro("Respaldo", {json::campo("fecha", respaldo.fecha), json::campo("estadoAnterior", respaldo.estadoAnterior),
                          json::campo("agregados", respaldo.agregados),
                          json::campo("guardados", respaldo.guardados), json::campo("orden", respaldo.orden),
                          json::campo("operacion", respaldo.operacion),
                          json::campo("operacionDeshacer", respaldo.operacionDeshacer),
                          json::con_defecto("escritos", respaldo.escritos),
                          json::campo("paquete", respaldo.paquete),
                          json::con_defecto("ajustesEscritos", respaldo.ajustesEscritos)});
}

namespace {

// The trash is an entry of the backups folder itself, under a name that no
// backup is given and that the listing skips: moving a backup into it is
// one rename on the same file system, wherever the player put that folder
// (a link to another disk included).
constexpr const char* kPapelera = ".papelera";

// Just the order of a record; the rest of it is skipped, not built.
struct SoloOrden {
  std::optional<std::uint64_t> orden;
};

void leer_json(json::Lector& l, SoloOrden& r) { l.registro("Respaldo", {json::campo("orden", r.orden)}); }

// The backup's place in the order backups were made; none for a record
// without one (an earlier release's) or one that cannot be read.
std::optional<std::uint64_t> orden_de(const std::filesystem::path& carpeta) {
  const auto datos = leer_archivo_completo(carpeta / "respaldo.json");
  if (!datos) return std::nullopt;
  const auto r = json::leer_como<SoloOrden>(*datos);
  return r ? r->orden : std::nullopt;
}

// "%Y%m%d-%H%M%S", or the same with "-NN" for a second shared by several.
bool nombre_con_fecha(std::string_view nombre) {
  const auto digitos = [&](std::size_t desde, std::size_t cuantos) {
    return std::all_of(nombre.begin() + static_cast<std::ptrdiff_t>(desde),
                       nombre.begin() + static_cast<std::ptrdiff_t>(desde + cuantos),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (nombre.size() != 15 && nombre.size() != 18) return false;
  if (!digitos(0, 8) || nombre[8] != '-' || !digitos(9, 6)) return false;
  return nombre.size() == 15 || (nombre[15] == '-' && digitos(16, 2));
}

struct RespaldoListado {
  std::filesystem::path carpeta;
  std::optional<std::uint64_t> orden;
};

// The entries of `respaldos` that hold a record, in the order the folder
// gives them. With `estricto`, a folder that cannot be listed, or an entry
// whose record cannot be looked at, fails; else it lists nothing, or is
// skipped.
Resultado<std::vector<RespaldoListado>> listar_carpetas(const std::filesystem::path& respaldos, bool estricto) {
  std::vector<RespaldoListado> lista;
  std::error_code ec;
  std::filesystem::directory_iterator it(respaldos, ec), fin;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return lista;
  for (; !ec && it != fin; it.increment(ec)) {
    if (it->path().filename() == kPapelera) continue;
    auto carpeta = respaldos / it->path().filename();
    auto registro = hay_entrada(carpeta / "respaldo.json");
    if (!registro && estricto) return std::move(registro).fallo();
    if (registro && *registro) lista.push_back({std::move(carpeta), std::nullopt});
  }
  if (ec && estricto) return Fallo::archivos(ec).en(respaldos);
  return lista;
}

// listar_carpetas, in the order the backups were made (see buscar_respaldos).
Resultado<std::vector<RespaldoListado>> listar_con_orden(const std::filesystem::path& respaldos,
                                                         bool estricto) {
  VURMO_PROBAR(std::vector<RespaldoListado> lista, listar_carpetas(respaldos, estricto));
  std::sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) {
    return a.carpeta.filename().native() < b.carpeta.filename().native();
  });
  // The time-stamped names are local time, which runs backwards when the
  // clocks go back: the places of the records that know their order are
  // refilled in that order. A record without one (an earlier release may
  // write one after ours, in the same folder) or one that cannot be read
  // tells nothing better than its name, and keeps the place the name gives
  // it: taken for the oldest, it would be undone last and pruned first.
  std::vector<std::size_t> lugares;
  std::vector<RespaldoListado> ordenados;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (!nombre_con_fecha(lista[i].carpeta.filename().native())) continue;
    lista[i].orden = orden_de(lista[i].carpeta);
    if (!lista[i].orden) continue;
    lugares.push_back(i);
    ordenados.push_back(std::move(lista[i]));
  }
  std::stable_sort(ordenados.begin(), ordenados.end(),
                   [](const auto& a, const auto& b) { return *a.orden < *b.orden; });
  for (std::size_t k = 0; k < lugares.size(); ++k) lista[lugares[k]] = std::move(ordenados[k]);
  return lista;
}

Resultado<void> borrar_archivo(const std::filesystem::path& ruta) {
  if (::unlink(ruta.c_str()) != 0) return Fallo::archivos(errno);
  return {};
}

// Clears the place a saved copy goes back to: the run's file there, or the
// folder the run made when the pack turned this file into a folder ("x" into
// "x/y"), empty by then since its files were added ones. A folder that still
// holds anything stays, and the undo fails.
Resultado<void> despejar(const std::filesystem::path& dada) {
  // Under the name it is listed by (como_se_lista): the folder the update
  // made for a file that became a folder under another case.
  const std::filesystem::path ruta = como_se_lista(dada);
  // Gone already: a driver may show for a moment a name whose file has
  // just gone under another one (a drive that ignores case).
  if (::unlink(ruta.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR && ::rmdir(ruta.c_str()) == 0) return {};
  return Fallo::archivos(errno);
}

// Reads up to `n` bytes, fewer only at the end of the file. -1 on an error.
ssize_t leer_lleno(int fd, char* datos, std::size_t n) {
  std::size_t hecho = 0;
  while (hecho < n) {
    const ssize_t r = ::read(fd, datos + hecho, n - hecho);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    hecho += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(hecho);
}

// Whether the entry `ruta`, where `hay` stands, is really there. On a drive
// that ignores case a driver may show for a moment a name whose file has
// just gone, or gone on under another case (a file the pack renamed only
// in case; one file saved twice, by an earlier release); only opening it
// tells. A saved copy taken for there would have its place cleared,
// deleting the file just put back, and the move would then fail; a place
// taken for occupied would keep the saved copy from coming back at all. An
// entry that opens, or fails to open for any other reason (no permission to
// read it, which a move does not need), is there.
bool presente(const std::filesystem::path& ruta, Entrada hay) {
  if (hay != Entrada::Archivo) return hay != Entrada::Ninguna;
  const int fd = abrir_sin_esperar(ruta, false);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != ENOENT && errno != ENOTDIR;
}

// Whether `a` and `b` are both regular files (a link is not followed) that
// hold the same bytes. Whatever cannot be opened or read counts as not the
// same.
bool mismos_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int fa = abrir_sin_esperar(a, false);
  if (fa < 0) return false;
  const int fb = abrir_sin_esperar(b, false);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  struct stat sa, sb;
  bool iguales = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
                 sa.st_size == sb.st_size;
  std::vector<char> da, db;
  if (iguales) {
    da.resize(65536);
    db.resize(65536);
  }
  while (iguales) {
    const ssize_t na = leer_lleno(fa, da.data(), da.size());
    const ssize_t nb = leer_lleno(fb, db.data(), db.size());
    if (na < 0 || na != nb || std::memcmp(da.data(), db.data(), static_cast<std::size_t>(na)) != 0)
      iguales = false;
    else if (na == 0)
      break;
  }
  ::close(fa);
  ::close(fb);
  return iguales;
}

// Whether the regular file `archivo` (a link is not followed) holds bytes
// with one of `digestos` ("<format>:<hex digest>"); not when there are none
// or the file is no regular file. A file that cannot be read fails with
// Archivos naming it: what it holds cannot be told.
Resultado<bool> tiene_digesto(const std::filesystem::path& archivo,
                              const std::vector<std::string>& digestos) {
  std::map<std::string, HashParcial> por_formato;
  for (const std::string& d : digestos) {
    const std::string formato = d.substr(0, d.find(':'));
    if (por_formato.contains(formato)) continue;
    if (auto hash = hash_nuevo(formato)) por_formato.emplace(formato, std::move(*hash));
  }
  if (por_formato.empty()) return false;
  const int fd = abrir_sin_esperar(archivo, false);
  if (fd < 0) {
    if (errno == ELOOP) return false;
    return Fallo::archivos(errno).en(archivo);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  auto leido = leer_en_partes(fd, archivo, [&](std::string_view pieza) {
    for (auto& [formato, hash] : por_formato) hash_agregar(hash, pieza);
  });
  ::close(fd);
  if (!leido) return std::move(leido).fallo();
  std::set<std::string> leidos;
  for (auto& [formato, hash] : por_formato) leidos.insert(formato + ":" + hash_terminar(std::move(hash)));
  return std::any_of(digestos.begin(), digestos.end(),
                     [&](const std::string& d) { return leidos.contains(d); });
}

// An added file of a record, and whether it still holds what the update
// wrote there (none until it has been looked at).
struct Agregado {
  std::filesystem::path destino;
  std::vector<std::string> digestos;
  std::optional<Resultado<bool>> suyo;
};

// Fills in `suyo` (tiene_digesto) wherever it is missing, with up to four
// threads at once: reading every added file is nearly all an undo of a
// large update costs, and a disk serves several reads at a time. Fewer
// threads where there are few files, or where no thread can be started.
void mirar_digestos(std::vector<Agregado>& lista) {
  std::atomic<std::size_t> siguiente{0};
  const auto trabajar = [&] {
    for (std::size_t i; (i = siguiente.fetch_add(1)) < lista.size();)
      if (!lista[i].suyo) lista[i].suyo = tiene_digesto(lista[i].destino, lista[i].digestos);
  };
  const std::size_t hilos = std::clamp<std::size_t>(lista.size() / 8, 1, 4);
  std::vector<std::thread> otros;
  for (std::size_t h = 1; h < hilos; ++h) {
    try {
      otros.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;
    }
  }
  trabajar();
  for (std::thread& t : otros) t.join();
}

// Whether the file `archivo` holds `estado` byte for byte as
// escribir_estado writes it; not when it cannot be read (a link is not
// followed) or `estado` cannot be written.
bool estado_ya_escrito(const std::filesystem::path& archivo, const Estado& estado) {
  const auto datos = leer_archivo_completo(archivo, false);
  if (!datos) return false;
  try {
    return *datos == estado_json(estado).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return false;
  }
}

// An option file's reverted text goes in as the update's edits did:
// through "<name>.vurmosync-tmp" beside it (the digest form of the name
// when that one is too long), flushed and renamed, no link followed, so a
// cut leaves the file whole, and the temporary file is one the recovery
// knows to remove.
Resultado<void> escribir_revertido(const std::filesystem::path& destino, std::string_view texto) {
  std::string temporal = nombre_con_extension(destino, "vurmosync-tmp");
  if (temporal.size() > kLargoMaximoNombre) temporal = temporal_con_digesto(destino.filename().string());
  return escribir_atomico(destino, texto, temporal, OpcionesEscritura{.seguir_enlace = false});
}

std::filesystem::path papelera_de(const std::filesystem::path& respaldos) { return respaldos / kPapelera; }

// Where earlier releases kept it, beside "respaldos": what a prune of theirs
// cut short left there is still removed.
std::filesystem::path papelera_anterior(const std::filesystem::path& respaldos) {
  return respaldos.parent_path() / "papelera";
}

// Moves the backup folder `carpeta` into the trash in one rename, under its
// own name or, when a leftover of an earlier prune holds that name, with
// ".1", ".2", ... added. False when it cannot be moved: the backup then
// stays whole where it is.
bool a_la_papelera(const std::filesystem::path& carpeta, const std::filesystem::path& papelera) {
  // Only a folder of our own: through a link there the backup would land
  // where emptying the trash (which removes the link) never reaches.
  struct stat st;
  if (::lstat(papelera.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    (void)quitar_arbol(papelera);
    if (::mkdir(papelera.c_str(), 0777) != 0) return false;
  }
  const std::string nombre = carpeta.filename().string();
  for (int n = 0; n < 100; ++n) {
    const auto destino = papelera / (n == 0 ? nombre : nombre + "." + std::to_string(n));
    if (::rename(carpeta.c_str(), destino.c_str()) == 0) return true;
    // Taken: a folder with something in it, or another kind of entry.
    if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR) return false;
  }
  return false;
}

}  // namespace

std::filesystem::path carpeta_respaldos(const std::filesystem::path& juego) {
  return juego / ".vurmosync" / "respaldos";
}

Resultado<NombreRespaldo> nombre_respaldo(const std::filesystem::path& respaldos,
                                          std::chrono::system_clock::time_point ahora) {
  const std::time_t t = std::chrono::system_clock::to_time_t(ahora);
  std::tm local{};
  ::localtime_r(&t, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y%m%d-%H%M%S", &local);
  // Two runs within one second would otherwise share a folder, and the second
  // would overwrite the first one's record and saved copies. The new name
  // also sorts after every name of that second still there, so that even by
  // name (records without `orden`, or an earlier release reading these) a
  // gap left by a pruned or undone backup is never reused.
  const std::string base = texto;
  auto con_sufijo = [&](int n) {
    if (n == 0) return base;
    char sufijo[8];
    std::snprintf(sufijo, sizeof sufijo, "-%02d", n);
    return base + sufijo;
  };
  int siguiente = 0;
  for (int n = 0; n < 100; ++n) {
    VURMO_PROBAR(const bool tomado, hay_entrada(respaldos / con_sufijo(n)));
    if (tomado) siguiente = n + 1;
  }
  if (siguiente < 100) {
    std::string fecha = con_sufijo(siguiente);
    auto carpeta = respaldos / fecha;
    VURMO_PROBAR(const auto lista, listar_con_orden(respaldos, true));
    std::uint64_t mayor = 0;
    for (const auto& r : lista) mayor = std::max(mayor, r.orden.value_or(0));
    const std::uint64_t orden = mayor == std::numeric_limits<std::uint64_t>::max() ? mayor : mayor + 1;
    return NombreRespaldo{std::move(fecha), std::move(carpeta), orden};
  }
  return Fallo::archivos(EEXIST).en(respaldos / con_sufijo(99));
}

Resultado<void> escribir_respaldo(const std::filesystem::path& archivo, const Respaldo& respaldo) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Room for every member first, the optional ones included, so that the
  // previous state is never copied as the list of members grows (see
  // estado_json).
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(10);
  j["fecha"] = respaldo.fecha;
  j["estadoAnterior"] = estado_json(respaldo.estadoAnterior);
  j["agregados"] = respaldo.agregados;
  j["guardados"] = respaldo.guardados;
  if (respaldo.orden) j["orden"] = *respaldo.orden;
  if (respaldo.operacion) j["operacion"] = *respaldo.operacion;
  if (respaldo.operacionDeshacer) j["operacionDeshacer"] = *respaldo.operacionDeshacer;
  if (!respaldo.escritos.empty()) j["escritos"] = respaldo.escritos;
  if (respaldo.paquete) j["paquete"] = paquete_json(*respaldo.paquete);
  if (!respaldo.ajustesEscritos.empty()) j["ajustesEscritos"] = respaldo.ajustesEscritos;
  return escribir_registro_json(archivo, j);
}

std::vector<std::filesystem::path> listar_respaldos(const std::filesystem::path& respaldos) {
  std::vector<std::filesystem::path> lista;
  auto listados = listar_con_orden(respaldos, false);
  if (listados)
    for (auto& r : *listados) lista.push_back(std::move(r.carpeta));
  return lista;
}

Resultado<std::vector<std::filesystem::path>> buscar_respaldos(const std::filesystem::path& respaldos) {
  VURMO_PROBAR(auto listados, listar_con_orden(respaldos, true));
  std::vector<std::filesystem::path> lista;
  for (auto& r : listados) lista.push_back(std::move(r.carpeta));
  return lista;
}

Resultado<void> mirar_respaldos(const std::filesystem::path& respaldos) {
  VURMO_EXIGIR(listar_carpetas(respaldos, true));
  return {};
}

std::vector<std::filesystem::path> listar_respaldos_de_juego(const Resultado<std::filesystem::path>& juego) {
  if (!juego) return {};
  return listar_respaldos(carpeta_respaldos(*juego));
}

std::filesystem::path carpeta_papelera(const std::filesystem::path& juego) {
  return papelera_de(carpeta_respaldos(juego));
}

void podar_respaldos(const std::filesystem::path& respaldos) {
  // What cannot be looked at could be the newest backup: nothing goes then.
  auto buscados = buscar_respaldos(respaldos);
  const std::vector<std::filesystem::path> lista =
      buscados ? std::move(buscados).valor() : std::vector<std::filesystem::path>{};
  bool movidos = false;
  for (std::size_t i = 0; i + 3 < lista.size(); ++i)
    if (a_la_papelera(lista[i], papelera_de(respaldos))) movidos = true;
  // The moves reach the disk before any removal in the trash does, whatever
  // order the file system would write them in.
  if (movidos) (void)sincronizar_carpeta(respaldos);
  vaciar_papelera(respaldos);
}

void vaciar_papelera(const std::filesystem::path& respaldos) {
  // Entry by entry, so that one that cannot go keeps no other; a trash that
  // is a link, or anything but a folder, is removed as it stands.
  (void)quitar_arbol(papelera_de(respaldos));
  (void)quitar_arbol(papelera_anterior(respaldos));
}

std::filesystem::path carpeta_apartados(const std::filesystem::path& juego) {
  return juego / ".vurmosync" / "apartados";
}

Resultado<void> mirar_permisos_deshacer(const std::filesystem::path& juego, const std::filesystem::path& respaldo,
                                        const Respaldo& registro) {
  // What the undo does in a folder: removes, renames and makes entries
  // there; in the backup's folders it also lists them, to empty them.
  const auto cambiable = [&](const std::filesystem::path& carpeta, bool listar) -> Resultado<void> {
    if (const int err = error_de_escritura(carpeta, listar); err != 0)
      return fallo_en_ruta(juego, carpeta, Fallo::archivos(err));
    return {};
  };
  const auto mirar = [&](const std::filesystem::path& ruta) -> Resultado<Entrada> {
    auto e = mirar_entrada(ruta);
    if (!e) return fallo_en_ruta(juego, ruta, std::move(e).fallo());
    return e;
  };
  const auto archivos = respaldo / "archivos";
  // Each folder once: a pack keeps most of its files in a few.
  std::set<std::filesystem::path> vistas;
  const auto una_vez = [&](const std::filesystem::path& carpeta) -> Resultado<void> {
    if (!vistas.insert(carpeta).second) return {};
    return cambiable(carpeta, false);
  };
  for (const auto& ruta : registro.agregados) {
    VURMO_PROBAR(const auto destino, ruta_segura(juego, ruta));
    VURMO_PROBAR(const Entrada hay, mirar(destino));
    if (hay != Entrada::Ninguna) VURMO_EXIGIR(una_vez(destino.parent_path()));
  }
  for (const auto& ruta : registro.guardados) {
    VURMO_PROBAR(const auto copia, ruta_segura(archivos, ruta));
    VURMO_PROBAR(const Entrada hay_copia, mirar(copia));
    if (hay_copia == Entrada::Ninguna) continue;
    VURMO_PROBAR(const auto destino, ruta_segura(juego, ruta));
    // A folder not there yet is made in the nearest one on the way.
    auto carpeta = destino.parent_path();
    while (carpeta != juego && carpeta.has_relative_path()) {
      VURMO_PROBAR(const Entrada hay, mirar(carpeta));
      if (hay != Entrada::Ninguna) break;
      carpeta = carpeta.parent_path();
    }
    VURMO_EXIGIR(una_vez(carpeta));
  }
  VURMO_EXIGIR(cambiable(juego / ".vurmosync", false));
  VURMO_EXIGIR(cambiable(respaldo.parent_path(), false));
  // The backup is emptied and removed, no link followed: every folder in it.
  std::vector<std::filesystem::path> pendientes = {respaldo};
  while (!pendientes.empty()) {
    const std::filesystem::path carpeta = std::move(pendientes.back());
    pendientes.pop_back();
    VURMO_EXIGIR(cambiable(carpeta, true));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      std::error_code ec_tipo;
      if (it->symlink_status(ec_tipo).type() == std::filesystem::file_type::directory)
        pendientes.push_back(it->path());
    }
    if (ec) return fallo_en_ruta(juego, carpeta, Fallo::archivos(ec));
  }
  return {};
}

Resultado<Respaldo> leer_respaldo(const std::filesystem::path& respaldo) {
  VURMO_PROBAR(const auto datos, leer_archivo_completo(respaldo / "respaldo.json"));
  return json::leer_como<Respaldo>(datos);
}

std::vector<std::string> digestos_escritos(const Respaldo& registro, const std::string& ruta,
                                           const Estado& en_su_lugar) {
  if (const auto e = registro.escritos.find(ruta); e != registro.escritos.end()) return e->second;
  std::vector<std::string> digestos;
  for (const auto* mapa : {&en_su_lugar.editados, &en_su_lugar.archivos})
    if (const auto d = mapa->find(ruta); d != mapa->end()) digestos.push_back(d->second);
  return digestos;
}

bool escritos_sabidos(const Respaldo& registro, const std::string& ruta, const Estado& en_su_lugar) {
  if (registro.escritos.contains(ruta) || registro.ajustesEscritos.contains(ruta)) return true;
  // A record that names what a download wrote over a saved file, or what
  // an option edit wrote, is of a release that names all of it: a saved
  // file it names nothing for was removed, and the update wrote nothing
  // there.
  if (!registro.ajustesEscritos.empty() ||
      std::any_of(registro.guardados.begin(), registro.guardados.end(),
                  [&](const std::string& g) { return registro.escritos.contains(g); }))
    return true;
  // Else only the update's own state tells what it put there (a removed
  // file is not in it).
  if (registro.operacion) return en_su_lugar.operacion == registro.operacion;
  const auto digestos = [&](const Estado& e) {
    std::vector<std::string> d;
    for (const auto* mapa : {&e.editados, &e.archivos})
      if (const auto x = mapa->find(ruta); x != mapa->end()) d.push_back(x->second);
    return d;
  };
  return digestos(en_su_lugar) != digestos(registro.estadoAnterior);
}

std::optional<std::map<std::string, std::string>> ajustes_escritos(const Respaldo& registro,
                                                                   const std::string& ruta,
                                                                   const Estado& en_su_lugar) {
  if (const auto a = registro.ajustesEscritos.find(ruta); a != registro.ajustesEscritos.end()) return a->second;
  if (registro.escritos.contains(ruta) || !tipo_archivo_ajustes(ruta)) return std::nullopt;
  const auto aplicados = en_su_lugar.ajustes.find(ruta);
  if (aplicados == en_su_lugar.ajustes.end()) return std::nullopt;
  // Only the update's own state knows what it wrote: one cut short before
  // it wrote its state has the earlier one in place.
  if (registro.operacion && en_su_lugar.operacion != registro.operacion) return std::nullopt;
  // A download the update put there is the pack's copy, not an edit: the
  // state then gives the path another digest than the earlier one did, or
  // gives it one where the earlier gave none.
  const auto digesto = [&](const Estado& e) -> std::optional<std::string> {
    if (const auto d = e.archivos.find(ruta); d != e.archivos.end()) return d->second;
    return std::nullopt;
  };
  if (digesto(registro.estadoAnterior) != digesto(en_su_lugar)) return std::nullopt;
  return aplicados->second;
}

Resultado<void> deshacer_respaldo(const std::filesystem::path& juego, const std::filesystem::path& respaldo) {
  auto registro = leer_respaldo(respaldo);
  if (!registro) return fallo_en_ruta(juego, respaldo / "respaldo.json", std::move(registro).fallo());
  return deshacer_respaldo(juego, respaldo, *registro);
}

Resultado<void> deshacer_respaldo(const std::filesystem::path& juego, const std::filesystem::path& respaldo,
                                  const Respaldo& registro, bool* cambio) {
  const auto paso = [](const std::filesystem::path& ruta) -> Resultado<void> {
    if (&gancho_deshacer_prueba != nullptr) return gancho_deshacer_prueba(ruta);
    return {};
  };
  // Marked once a step has changed something, never before: a step that
  // fails having changed nothing leaves the folder as the update left it.
  const auto cambiar = [&] {
    if (cambio) *cambio = true;
  };
  const auto mirar = [&](const std::filesystem::path& ruta) -> Resultado<Entrada> {
    auto e = mirar_entrada(ruta);
    if (!e) return fallo_en_ruta(juego, ruta, std::move(e).fallo());
    return e;
  };
  // What cannot be looked at once a step has run counts as changed by it.
  const auto quiza_hay = [](const std::filesystem::path& ruta) {
    const auto hay = hay_entrada(ruta);
    return !hay || *hay;
  };
  const auto archivos = respaldo / "archivos";

  // Everything the undo works on is looked at before anything is touched:
  // what cannot be seen stops it here, named, with the folder still the
  // update's; taken for missing, a saved copy would be left behind while
  // the earlier state says it is back.
  for (const auto& ruta : registro.agregados) {
    VURMO_PROBAR(const auto destino, ruta_segura(juego, ruta));
    VURMO_EXIGIR(mirar(destino));
  }
  for (const auto& ruta : registro.guardados) {
    VURMO_PROBAR(const auto copia, ruta_segura(archivos, ruta));
    VURMO_PROBAR(const auto destino, ruta_segura(juego, ruta));
    VURMO_PROBAR(const Entrada hay_copia, mirar(copia));
    if (hay_copia != Entrada::Ninguna) VURMO_EXIGIR(mirar(destino));
  }

  // An added file goes only while it holds what the update wrote there; one
  // the player or the game changed since stays theirs. Records of earlier
  // releases know no digest: the state in place tells the pack's.
  std::optional<Estado> en_su_lugar;
  const Estado sin_estado{};
  const auto estado_en_su_lugar = [&]() -> const Estado& {
    if (!en_su_lugar) en_su_lugar = leer_estado(juego);
    return *en_su_lugar;
  };
  // On a drive that ignores case an added path may be one file with a saved
  // one: an update that changed only the case of a name saved the file under
  // the name it had, then put the download in its place under the new one.
  // While the saved copy is in the backup, what stands there is that
  // download; once the copy has left it (moved back by an undo cut short) or
  // before it ever got there (an update cut short), it is the earlier file
  // itself, which may hold the very bytes the update wrote, and stays.
  std::map<std::string, std::vector<const std::string*>> guardados_por_clave;
  for (const auto& ruta : registro.guardados) guardados_por_clave[clave_sin_mayusculas(ruta)].push_back(&ruta);
  const auto es_el_anterior = [&](const std::string& ruta) -> Resultado<bool> {
    const auto parecidas = guardados_por_clave.find(clave_sin_mayusculas(ruta));
    if (parecidas == guardados_por_clave.end()) return false;
    for (const std::string* guardada : parecidas->second) {
      if (*guardada == ruta) continue;
      auto una = misma_entrada(juego, ruta, *guardada);
      if (!una) return fallo_en_su_ruta(juego, std::move(una).fallo());
      if (!*una) continue;
      VURMO_PROBAR(const auto copia, ruta_segura(archivos, *guardada));
      VURMO_PROBAR(const Entrada hay_copia, mirar(copia));
      if (!presente(copia, hay_copia)) return true;
    }
    return false;
  };
  std::vector<Agregado> agregados;
  agregados.reserve(registro.agregados.size());
  for (const auto& ruta : registro.agregados) {
    VURMO_PROBAR(auto destino, ruta_segura(juego, ruta));
    VURMO_PROBAR(const Entrada hay, mirar(destino));
    Agregado a{std::move(destino), {}, std::nullopt};
    const bool archivo = hay == Entrada::Archivo && presente(a.destino, hay);
    VURMO_PROBAR(const bool anterior, archivo ? es_el_anterior(ruta) : Resultado<bool>(false));
    if (!archivo || anterior) {
      a.suyo = false;
    } else {
      if (!registro.escritos.contains(ruta)) estado_en_su_lugar();
      a.digestos = digestos_escritos(registro, ruta, en_su_lugar ? *en_su_lugar : sin_estado);
    }
    agregados.push_back(std::move(a));
  }
  mirar_digestos(agregados);
  for (Agregado& a : agregados) {
    const auto& destino = a.destino;
    auto suyo = std::move(*a.suyo);
    if (!suyo) return fallo_en_ruta(juego, destino, std::move(suyo).fallo());
    if (!*suyo) continue;
    VURMO_EXIGIR(paso(destino));
    VURMO_EXIGIR(en_ruta(juego, destino, borrar_archivo(destino)));
    cambiar();
  }

  for (const auto& ruta : registro.guardados) {
    VURMO_PROBAR(const auto copia, ruta_segura(archivos, ruta));
    // Written before the files moved: a run that failed halfway saved only
    // some of them. A copy that is a link is there whatever it leads to,
    // and comes back as that link.
    VURMO_PROBAR(const Entrada hay_copia, mirar(copia));
    if (!presente(copia, hay_copia)) continue;
    VURMO_PROBAR(const auto destino, ruta_segura(juego, ruta));
    // The file in place already holds the copy's bytes: the run never
    // changed it (an option file whose edit failed, a move across disks cut
    // short once the file was back), so it stays as it is, and the copy goes
    // as if it had been moved back. Replacing it would change nothing, and
    // fails where nothing may touch the file (a file the player locked).
    if (mismos_bytes(copia, destino)) {
      (void)::unlink(copia.c_str());
      continue;
    }
    VURMO_PROBAR(Entrada ocupado, mirar(destino));
    if (!presente(destino, ocupado)) ocupado = Entrada::Ninguna;
    // What stands in the copy's place gives way to the copy only while it
    // is what the update left there; what the player or the game put or
    // changed there since stays, and the next run takes it for theirs (the
    // copy goes with the backup). An option file the update edited gets
    // back, key by key, the values that still hold what the update wrote.
    // A folder there is the one the update made where the pack turned a file
    // into a folder, emptied by now of what it added; a link, or anything
    // else, is the player's.
    if (ocupado == Entrada::Archivo) {
      const bool del_registro = registro.escritos.contains(ruta) || registro.ajustesEscritos.contains(ruta);
      const Estado& en_lugar = del_registro ? sin_estado : estado_en_su_lugar();
      // Only a copy the edit took of a regular file is read as an option
      // file's earlier text.
      const auto opciones = hay_copia == Entrada::Archivo ? ajustes_escritos(registro, ruta, en_lugar) : std::nullopt;
      if (opciones) {
        auto antes = leer_archivo_completo(copia, false);
        if (!antes) return fallo_en_ruta(juego, copia, std::move(antes).fallo());
        auto ahora = leer_archivo_completo(destino, false);
        if (!ahora) return fallo_en_ruta(juego, destino, std::move(ahora).fallo());
        const std::string vuelto =
            es_utf8(*antes) && es_utf8(*ahora) ? revertir_ajustes(ruta, *antes, *ahora, *opciones) : *ahora;
        if (vuelto != *antes) {
          // Once written, the file no longer holds the values the update
          // wrote: a retry leaves it as it is.
          if (vuelto != *ahora) {
            VURMO_EXIGIR(paso(destino));
            VURMO_EXIGIR(en_ruta(juego, destino, escribir_revertido(destino, vuelto)));
            cambiar();
          }
          (void)::unlink(copia.c_str());
          continue;
        }
      } else {
        const auto digestos = digestos_escritos(registro, ruta, en_lugar);
        auto suyo = tiene_digesto(destino, digestos);
        if (!suyo) return fallo_en_ruta(juego, destino, std::move(suyo).fallo());
        if (!*suyo) {
          if (del_registro || escritos_sabidos(registro, ruta, estado_en_su_lugar())) continue;
          // What the update wrote here cannot be known: the file in place
          // may be its download or the player's, and the copy is surely
          // the player's. Neither is lost: the file in place goes aside,
          // and the copy comes back. Cut after the move, the place is
          // empty, and the copy comes back then.
          VURMO_PROBAR(const auto base, ruta_segura(carpeta_apartados(juego), respaldo.filename().string()));
          VURMO_PROBAR(auto aparte, ruta_segura(base, ruta));
          for (int n = 1;; ++n) {
            VURMO_PROBAR(const Entrada hay, mirar(aparte));
            if (hay == Entrada::Ninguna) break;
            VURMO_PROBAR(aparte, ruta_segura(base, ruta + "." + std::to_string(n)));
          }
          std::error_code ec;
          std::filesystem::create_directories(aparte.parent_path(), ec);
          if (ec) return fallo_en_ruta(juego, aparte.parent_path(), Fallo::archivos(ec));
          VURMO_EXIGIR(paso(destino));
          auto apartada = mover_archivo(destino, aparte);
          if (apartada || quiza_hay(aparte)) cambiar();
          VURMO_EXIGIR(en_ruta(juego, destino, std::move(apartada)));
          ocupado = Entrada::Ninguna;
        }
      }
    } else if (ocupado == Entrada::Enlace || ocupado == Entrada::Otra) {
      continue;
    }
    if (ocupado != Entrada::Ninguna) {
      VURMO_EXIGIR(en_ruta(juego, destino, despejar(destino)));
      cambiar();
    }
    // The highest folder missing on the way: made (even when a deeper one
    // then fails), it is a change.
    std::filesystem::path nueva;
    for (auto p = destino.parent_path(); p != juego && p.has_relative_path(); p = p.parent_path()) {
      VURMO_PROBAR(const Entrada hay, mirar(p));
      if (hay != Entrada::Ninguna) break;
      nueva = p;
    }
    auto carpetas = crear_carpetas(destino.parent_path());
    if (!nueva.empty() && quiza_hay(nueva)) cambiar();
    if (!carpetas) return fallo_en_ruta(juego, destino.parent_path(), std::move(carpetas).fallo());
    VURMO_EXIGIR(paso(destino));
    auto movida = mover_archivo(copia, destino);
    // A move across disks that fails to remove the copy once it has put it
    // in place has changed the folder all the same.
    if (movida || quiza_hay(destino)) cambiar();
    VURMO_EXIGIR(en_ruta(juego, destino, std::move(movida)));
  }

  const auto estado = ruta_estado(juego);
  // An undo writes the earlier state under its own identifier; the undo of
  // a failed apply puts it back as it was, which is the file in place when
  // the apply failed before it wrote its own: that file stays untouched.
  Estado anterior = registro.estadoAnterior;
  if (registro.operacionDeshacer) anterior.operacion = registro.operacionDeshacer;
  if (!estado_ya_escrito(estado, anterior)) {
    VURMO_EXIGIR(paso(estado));
    auto escrito = escribir_estado(estado, anterior);
    // A write that fails once its file is in place (the folder's flush) has
    // changed the state all the same.
    if (escrito || leer_estado(juego) == anterior) cambiar();
    VURMO_EXIGIR(en_ruta(juego, estado, std::move(escrito)));
  }
  VURMO_EXIGIR(paso(respaldo));
  // The record goes last: a removal that fails or is cut short leaves a
  // backup that is still listed, and that the next undo finishes.
  if (auto r = quitar_arbol(respaldo, "respaldo.json"); !r)
    return fallo_en_ruta(juego, respaldo, std::move(r).fallo());
  return {};
}

}  // namespace vurmo
