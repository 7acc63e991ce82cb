// Packs written by other people must resolve like our own fixtures. Every
// folder holding a pack.toml under $VURMO_PACKS (default: the example packs
// under tests/) is served on loopback, its pack.toml signed with a key made
// here, and resolved as a catalogue profile naming "pack.toml" would be.
// With $VURMO_PACKS_SALIDA set, each result is written there as
// "<folder name>.json". These variables only choose the test's inputs and
// outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/archivo_atomico.h"
#include "base/http.h"
#include "catalogo/direcciones.h"
#include "catalogo/pack.h"
#include "soporte/firmante.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

const fs::path kPropios = fs::path(VURMO_FUENTES) / "tests";
const fs::path kEjemplos = kPropios / "catalogo" / "packs";
const fs::path kEsperados = kPropios / "catalogo" / "packs_esperados";

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<fs::path> carpetas_con_pack(const fs::path& raiz) {
  std::vector<fs::path> r;
  for (const auto& e :
       fs::recursive_directory_iterator(raiz, fs::directory_options::follow_directory_symlink))
    if (e.path().filename() == "pack.toml" && e.is_regular_file()) r.push_back(e.path().parent_path());
  std::sort(r.begin(), r.end());
  return r;
}

bool es_propia(const fs::path& carpeta) {
  auto rel = fs::weakly_canonical(carpeta).lexically_relative(fs::weakly_canonical(kPropios));
  return !rel.empty() && *rel.begin() != "..";
}

// The profile a catalogue would list for this pack: its minecraft version,
// and as loader the first other entry of `versions` in byte order.
PerfilCatalogo perfil_para(const std::string& pack_texto) {
  PerfilCatalogo perfil;
  perfil.id = "ajeno";
  perfil.pack = "pack.toml";
  auto pack = leer_pack(pack_texto);
  if (!pack) return perfil;  // the resolution reports the same reading failure
  for (const auto& [componente, version] : pack->versions) {
    if (componente == "minecraft") {
      perfil.minecraft = version;
    } else if (perfil.loader.tipo.empty()) {
      perfil.loader = {componente, version};
    }
  }
  return perfil;
}

nlohmann::ordered_json a_json(const Resultado<PlanPack>& r) {
  if (!r) return {{"fallo", r.fallo().json()}};
  nlohmann::ordered_json archivos = nlohmann::ordered_json::array();
  for (const auto& a : r->archivos) archivos.push_back(vurmo::a_json(a));
  nlohmann::ordered_json version = nullptr;
  if (r->version) version = *r->version;
  return {{"version", std::move(version)}, {"archivos", std::move(archivos)}};
}

void reemplazar_todo(std::string& s, const std::string& de, const std::string& a) {
  for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + a.size())) s.replace(p, de.size(), a);
}

TEST(PacksAjenos, SeResuelvenComoLosPropios) {
  const char* entrada = std::getenv("VURMO_PACKS");
  const char* salida = std::getenv("VURMO_PACKS_SALIDA");
  fs::path raiz = entrada && *entrada ? fs::path(entrada) : kEjemplos;
  ASSERT_TRUE(fs::is_directory(raiz)) << raiz;
  auto carpetas = carpetas_con_pack(raiz);
  ASSERT_FALSE(carpetas.empty()) << "no hay ningún pack.toml bajo " << raiz;
  prueba::Firmante firmante;

  for (const auto& carpeta : carpetas) {
    SCOPED_TRACE(carpeta.string());
    prueba::ServidorPrueba servidor(carpeta);
    std::string pack_bytes = leer(carpeta / "pack.toml");
    servidor.poner("/pack.toml.minisig", firmante.firmar(pack_bytes));
    Conexion conexion{*Url::parsear(servidor.url("/")), firmante.llave_publica(),
                      cliente_http(OpcionesPruebaHttp{})};
    auto r = obtener_pack(conexion, perfil_para(pack_bytes));
    std::string json = a_json(r).dump(2) + "\n";
    if (salida && *salida) {
      fs::path destino = fs::path(salida) / (carpeta.filename().string() + ".json");
      auto escrito = escribir_atomico(destino, json, nombre_con_extension(destino, "json.tmp"));
      EXPECT_TRUE(escrito.ok()) << escrito.fallo();
    }

    if (!r) {
      if (es_propia(carpeta)) {
        ADD_FAILURE() << r.fallo().texto();
      } else {
        std::cout << carpeta.string() << ": " << r.fallo().texto() << "\n";
      }
      continue;
    }
    EXPECT_TRUE(
        std::is_sorted(r->archivos.begin(), r->archivos.end(),
                       [](const ArchivoRemoto& a, const ArchivoRemoto& b) { return a.ruta < b.ruta; }));
    // A direct entry stays on the server's origin; anything else came from a
    // metafile and must be an allowed download.
    for (const auto& a : r->archivos) {
      if (a.url.origen() == conexion.url.origen()) continue;
      EXPECT_TRUE(descarga_permitida(a.url.href(), "?").ok()) << a.url.href();
    }
    // Our own example packs also carry the exact plan they must give.
    fs::path esperado = kEsperados / (carpeta.filename().string() + ".json");
    if (es_propia(carpeta) && fs::exists(esperado)) {
      reemplazar_todo(json, servidor.url("/"), "http://servidor-de-prueba/");
      EXPECT_EQ(json, leer(esperado));
    }
  }
}

}  // namespace
}  // namespace vurmo
