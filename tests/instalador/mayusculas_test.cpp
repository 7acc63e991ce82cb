// A game folder on a drive that ignores the case of names (exFAT, NTFS
// mounted to ignore it), through the whole sync run and the undo against
// the loopback test community.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digestos.h"
#include "base/texto_unicode.h"
#include "instalador/aplicar.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"
#include "instalador/sincronizar.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/procesos_prueba.h"
#include "soporte/unidad_sin_mayusculas.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::ArchivoComunidad;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::leer_arbol;
using prueba::TipoUnidad;
using Arbol = std::map<std::string, std::string>;

constexpr const char* kMinecraft = "1.21.4";
constexpr const char* kLoader = "0.16.10";

// One server whose one profile (folder "vurmo") comes in two variants of
// the same pack.
std::string catalogo(const std::string& pack) {
  nlohmann::json variantes = nlohmann::json::array();
  for (const char* id : {"rendimiento", "calidad"})
    variantes.push_back({{"id", id},
                         {"nombre", id},
                         {"descripcion", id},
                         {"pack", pack},
                         {"minecraft", kMinecraft},
                         {"loader", {{"tipo", "fabric"}, {"version", kLoader}}},
                         {"ramMB", 4096},
                         {"ajustes", nlohmann::json::object()}});
  return nlohmann::json{{"formato", 1},
                        {"nombre", "Vurmo"},
                        {"perfiles", nlohmann::json::array()},
                        {"servidores",
                         {{{"id", "srv"},
                           {"nombre", "Survival"},
                           {"direccion", "mc.vurmo.net"},
                           {"carpeta", "vurmo"},
                           {"variantes", variantes}}}}}
      .dump();
}

// A home folder in `home` (on the drive under test, or not) with a
// Minecraft folder, and the sync run and undo of the profile there.
class Perfil {
 public:
  explicit Perfil(fs::path home) : home_(std::move(home)) {
    ::setenv("HOME", home_.c_str(), 1);
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
    comunidad_.publicar_fabric(kMinecraft, kLoader);
    prueba_.catalogo.llave = comunidad_.llave();
    prueba_.catalogo.http = comunidad_.opciones_http();
    prueba_.servicio_fabric = comunidad_.servicio_fabric();
    prueba_.raiz_procesos = procesos_.raiz();
    ajustes_.servidor = comunidad_.base();
    hw_.nivel = NivelHardware::Medio;
    hw_.variante = "rendimiento";
  }

  fs::path minecraft() const { return home_ / ".minecraft"; }
  fs::path juego() const { return minecraft() / "vurmosync" / "vurmo"; }

  void publicar(const std::string& version, const std::vector<ArchivoComunidad>& archivos) {
    comunidad_.publicar_catalogo(
        catalogo(comunidad_.publicar_pack("rend", version, kMinecraft, kLoader, archivos)));
  }
  Resultado<ResultadoSincronizacion> sincronizar(bool automatico = false) {
    return sincronizar_perfil(ajustes_, hw_, "vurmo", {}, automatico, [](Progreso) {}, &prueba_);
  }
  // The game folder as the names stand on the drive, and the state file
  // without the identifier of the run that wrote it; backups left out.
  Arbol carpeta() const { return prueba::sin_operacion(leer_arbol(juego(), {".vurmosync/respaldos"})); }
  std::size_t respaldos() const { return listar_respaldos(carpeta_respaldos(juego())).size(); }
  int descargas() const { return comunidad_.cdn().peticiones_totales() + comunidad_.servidor().peticiones_totales(); }

 private:
  fs::path home_;
  prueba::ProcesosPrueba procesos_;
  mutable prueba::ComunidadPrueba comunidad_;
  PruebaSincronizacion prueba_;
  Ajustes ajustes_;
  InfoHardware hw_;
};

std::string sha512(const std::string& datos) { return "sha512:" + *digesto_hex("sha512", datos); }

std::string nombre_unidad(const ::testing::TestParamInfo<TipoUnidad>& info) {
  return info.param == TipoUnidad::Exfat ? "exFAT" : "NTFS";
}

class UnidadSinMayusculas : public ::testing::TestWithParam<TipoUnidad> {
 protected:
  void SetUp() override {
    unidad_.emplace(GetParam());
    if (!unidad_->ruta()) GTEST_SKIP() << unidad_->motivo();
  }
  // A home folder of its own on the drive for each case of a table.
  fs::path home(const std::string& caso) const { return *unidad_->ruta() / caso; }
  // How the drive lists a name: lowntfs-3g, ignoring case, lists every
  // name in lower case.
  std::string listado(const std::string& ruta) const {
    return GetParam() == TipoUnidad::Ntfs ? minusculas_ascii(ruta) : ruta;
  }

  std::optional<prueba::UnidadSinMayusculas> unidad_;
};

// An update that changes only the case of a name goes through, and the undo
// gives the earlier name and bytes back: on such a drive the old and the
// new name are one file, which must enter the backup once, and come back
// from it.
TEST_P(UnidadSinMayusculas, UnCambioSoloDeMayusculasPasaYSeDeshace) {
  struct Caso {
    const char* nombre;
    ArchivoComunidad antes, despues;
    // The player's edit to the file before the update, if any.
    std::optional<std::string> edicion;
    // The name the new file is listed under: a folder keeps the name it
    // has, since nothing renames a folder.
    const char* listado;
  };
  const Caso casos[] = {
      {"archivo, otros bytes", {.ruta = "mods/A.jar", .contenido = "A1"}, {.ruta = "mods/a.jar", .contenido = "A2"},
       std::nullopt, "mods/a.jar"},
      {"archivo, mismos bytes", {.ruta = "mods/A.jar", .contenido = "A1"}, {.ruta = "mods/a.jar", .contenido = "A1"},
       std::nullopt, "mods/a.jar"},
      {"carpeta, editado por el jugador",
       {.ruta = "Config/a.json", .contenido = "C1", .metafile = false},
       {.ruta = "config/a.json", .contenido = "C2", .metafile = false},
       "{\"mio\": 1}", "Config/a.json"},
      {"las dos", {.ruta = "Config/B.json", .contenido = "B1"}, {.ruta = "config/b.json", .contenido = "B2"},
       std::nullopt, "Config/b.json"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Perfil p(home(std::to_string(++n)));
    const ArchivoComunidad otro{.ruta = "mods/otro.jar", .contenido = "O"};
    p.publicar("1", {c.antes, otro});
    ASSERT_TRUE(p.sincronizar().ok());
    if (c.edicion) escribir_archivo(p.juego() / c.antes.ruta, *c.edicion);
    const Arbol antes = p.carpeta();
    ASSERT_EQ(antes.count(listado(c.antes.ruta)), 1u);

    p.publicar("2", {c.despues, otro});
    const auto r = p.sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    Arbol esperado = antes;
    esperado.erase(listado(c.antes.ruta));
    esperado[listado(c.listado)] = c.despues.contenido;
    Arbol tras = p.carpeta();
    EXPECT_EQ(tras.erase(".vurmosync/estado.json"), 1u);
    esperado.erase(".vurmosync/estado.json");
    EXPECT_EQ(tras, esperado);
    const Estado estado = leer_estado(p.juego());
    EXPECT_EQ(estado.version, "2");
    EXPECT_EQ(estado.archivos.count(c.despues.ruta), 1u);
    EXPECT_EQ(estado.archivos.count(c.antes.ruta), 0u);

    // Nothing left to do: no download at every check.
    const auto otra = p.sincronizar(true);
    ASSERT_TRUE(otra.ok()) << otra.fallo();
    EXPECT_EQ(otra->cambios, 0u);
    EXPECT_EQ(p.carpeta().count(listado(c.listado)), 1u);

    const auto d = deshacer_ultimo(p.juego());
    ASSERT_TRUE(d.ok()) << d.fallo();
    Arbol deshecho = p.carpeta();
    Arbol antes_sin_estado = antes;
    deshecho.erase(".vurmosync/estado.json");
    antes_sin_estado.erase(".vurmosync/estado.json");
    EXPECT_EQ(deshecho, antes_sin_estado);
    EXPECT_EQ(leer_estado(p.juego()).archivos, (std::map<std::string, std::string>{
                                                   {c.antes.ruta, sha512(c.antes.contenido)},
                                                   {otro.ruta, sha512(otro.contenido)}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Unidades, UnidadSinMayusculas, ::testing::Values(TipoUnidad::Exfat, TipoUnidad::Ntfs),
                         nombre_unidad);

}  // namespace
}  // namespace vurmo
