#include "catalogo/pack.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "catalogo/direcciones.h"

namespace vurmo {
namespace {

// Downloads a document that a digest guards, checks the digest over the raw
// bytes, and gives its text. `ruta` names the document in a Hash failure.
Resultado<std::string> bajar_con_hash(const Conexion& conexion, const Url& url, const std::string& formato,
                                      const std::string& esperado, const std::string& ruta,
                                      const Cancelacion* cancelar) {
  VURMO_PROBAR(std::string bytes, bajar(conexion, url, cancelar));
  VURMO_PROBAR(std::string calculado, hash_hex(formato, bytes));
  if (!hash_coincide(esperado, calculado)) return Fallo::hash(ruta);
  return como_texto(std::move(bytes));
}

// "a/b/c.toml" → "a/b"; "c.toml" and "/c.toml" → "".
std::string carpeta_de(const std::string& file) {
  auto barra = file.rfind('/');
  return barra == std::string::npos ? std::string() : file.substr(0, barra);
}

}  // namespace

Resultado<void> comprobar_versiones(const Pack& pack, const PerfilCatalogo& perfil) {
  auto igual = [&](const std::string& componente, const std::string& esperada) {
    auto it = pack.versions.find(componente);
    return it != pack.versions.end() && it->second == esperada;
  };
  if (!igual("minecraft", perfil.minecraft) || !igual(perfil.loader.tipo, perfil.loader.version))
    return Fallo::formato(pack.name + ": las versiones del pack no coinciden con el catálogo");
  return {};
}

std::vector<TrabajoEntrada> preparar_entradas(const Index& index) {
  std::vector<TrabajoEntrada> trabajos;
  trabajos.reserve(index.files.size());
  for (const auto& e : index.files) trabajos.push_back({e, e.hash_format.value_or(index.hash_format)});
  return trabajos;
}

Resultado<std::optional<ArchivoRemoto>> archivo_de_metaarchivo(const TrabajoEntrada& trabajo,
                                                               const MetaArchivo& meta) {
  // A server-side file is dropped before its address is looked at, so a
  // forbidden host on such a file is not an error.
  if (meta.side == "server") return std::optional<ArchivoRemoto>();
  VURMO_PROBAR(Url url, descarga_permitida(meta.download.url, meta.name));

  const std::string& file = trabajo.entrada.file;
  std::string carpeta = carpeta_de(file);
  std::string ruta = carpeta.empty() ? meta.filename : carpeta + "/" + meta.filename;

  std::optional<OpcionArchivo> opcion;
  if (meta.option && meta.option->optional) {
    opcion = OpcionArchivo{
        .clave = file,
        .nombre = meta.name,
        .descripcion = meta.option->description.value_or(""),
        .categoria = file.substr(0, file.find('/')),
        .porDefecto = meta.option->por_defecto,
    };
  }
  return std::optional<ArchivoRemoto>(ArchivoRemoto{
      .ruta = std::move(ruta),
      .url = std::move(url),
      .formato = meta.download.hash_format,
      .hash = hash_esperado(meta.download.hash),
      .opcion = std::move(opcion),
      .preservar = trabajo.entrada.preserve,
  });
}

Resultado<std::optional<ArchivoRemoto>> resolver_entrada(const Conexion& conexion, const Url& index_url,
                                                         const TrabajoEntrada& trabajo,
                                                         const Cancelacion* cancelar) {
  const EntradaIndex& e = trabajo.entrada;
  VURMO_PROBAR(Url url, url_permitida(conexion.url, index_url, e.file));
  if (!e.metafile) {
    // The algorithm name is checked when the file itself is digested.
    return std::optional<ArchivoRemoto>(ArchivoRemoto{
        .ruta = e.file,
        .url = std::move(url),
        .formato = trabajo.formato,
        .hash = hash_esperado(e.hash),
        .opcion = std::nullopt,
        .preservar = e.preserve,
    });
  }
  VURMO_PROBAR(std::string texto, bajar_con_hash(conexion, url, trabajo.formato, e.hash, e.file, cancelar));
  VURMO_PROBAR(MetaArchivo meta, leer_metaarchivo(texto));
  return archivo_de_metaarchivo(trabajo, meta);
}

Resultado<std::vector<std::optional<ArchivoRemoto>>> resolver_entradas(
    const Conexion& conexion, const Url& index_url, const std::vector<TrabajoEntrada>& trabajos) {
  // Up to kEntradasSimultaneas workers take entries in file order; a worker
  // takes the next entry only after finishing one, which is what keeps the
  // window. Taking an entry and recording a failure happen under one lock,
  // so once a failure is recorded no entry is ever started again.
  std::mutex m;
  std::size_t siguiente = 0;
  std::optional<Fallo> fallo;
  std::vector<std::optional<ArchivoRemoto>> hechos;
  hechos.reserve(trabajos.size());
  Cancelacion cancelar;

  auto trabajador = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lk(m);
        if (fallo || siguiente == trabajos.size()) return;
        i = siguiente++;
      }
      auto r = resolver_entrada(conexion, index_url, trabajos[i], &cancelar);
      std::lock_guard lk(m);
      if (fallo) return;  // lost the race; this result is abandoned with the rest
      if (!r) {
        fallo = std::move(r).fallo();
        cancelar.cancelar();
        return;
      }
      hechos.push_back(std::move(r).valor());
    }
  };

  std::size_t n = std::min(trabajos.size(), kEntradasSimultaneas);
  std::vector<std::jthread> hilos;
  for (std::size_t k = 1; k < n; ++k) {
    try {
      hilos.emplace_back(trabajador);
    } catch (const std::system_error&) {
      break;  // fewer workers only narrows the window; this thread still works
    }
  }
  if (n > 0) trabajador();
  hilos.clear();  // joins

  if (fallo) return std::move(*fallo);
  return hechos;
}

void ordenar_plan(std::vector<ArchivoRemoto>& archivos) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: exactly byte-string order, a prefix first.
  std::stable_sort(archivos.begin(), archivos.end(),
                   [](const ArchivoRemoto& a, const ArchivoRemoto& b) { return a.ruta < b.ruta; });
}

Resultado<PlanPack> obtener_pack(const Conexion& conexion, const PerfilCatalogo& perfil) {
  VURMO_PROBAR(Url pack_url, url_permitida(conexion.url, conexion.url, perfil.pack));
  VURMO_PROBAR(std::string pack_bytes, bajar_firmado(conexion, pack_url));
  VURMO_PROBAR(std::string pack_texto, como_texto(std::move(pack_bytes)));
  VURMO_PROBAR(Pack pack, leer_pack(pack_texto));
  VURMO_EXIGIR(comprobar_versiones(pack, perfil));

  VURMO_PROBAR(Url index_url, url_permitida(conexion.url, pack_url, pack.index.file));
  VURMO_PROBAR(std::string index_texto, bajar_con_hash(conexion, index_url, pack.index.hash_format,
                                                       pack.index.hash, pack.index.file, nullptr));
  VURMO_PROBAR(Index index, leer_index(index_texto));

  VURMO_PROBAR(auto resueltos, resolver_entradas(conexion, index_url, preparar_entradas(index)));
  PlanPack plan;
  plan.version = std::move(pack.version);
  plan.archivos.reserve(resueltos.size());
  for (auto& r : resueltos)
    if (r) plan.archivos.push_back(std::move(*r));
  ordenar_plan(plan.archivos);
  return plan;
}

nlohmann::ordered_json a_json(const ArchivoRemoto& a) {
  nlohmann::ordered_json opcion = nullptr;
  if (a.opcion) {
    opcion = {
        {"clave", a.opcion->clave},
        {"nombre", a.opcion->nombre},
        {"descripcion", a.opcion->descripcion},
        {"categoria", a.opcion->categoria},
        {"porDefecto", a.opcion->porDefecto},
    };
  }
  return {
      {"ruta", a.ruta}, {"url", a.url.href()},         {"formato", a.formato},
      {"hash", a.hash}, {"opcion", std::move(opcion)}, {"preservar", a.preservar},
  };
}

}  // namespace vurmo
