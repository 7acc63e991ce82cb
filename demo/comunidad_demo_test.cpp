// The demo community as the program's own code sees it: its key survives
// between runs, its catalogue and packs verify and install offline from the
// prepared home, and its next release updates what was installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "catalogo/ajustes.h"
#include "catalogo/remoto.h"
#include "comunidad/estado_mc.h"
#include "demo/casa_demo.h"
#include "demo/comunidad_demo.h"
#include "demo/pantalla_demo.h"
#include "instalador/launcher.h"
#include "instalador/perfiles.h"
#include "instalador/sincronizar.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/servidor_prueba.h"

namespace vurmo::demo {
namespace {

namespace fs = std::filesystem;
using prueba::leer_archivo;
using prueba::escribir_archivo;

TEST(LlaveDemo, SeConservaEntreCorridasYSeRehaceSiNoCasa) {
  prueba::CarpetaTemporal carpeta;
  auto primera = llave_demo(carpeta.ruta());
  ASSERT_TRUE(primera.ok()) << primera.fallo();
  const std::string publica = primera->llave_publica();
  EXPECT_EQ(leer_archivo(carpeta / "llave.pub"), publica);
  struct stat st {};
  ASSERT_EQ(::stat((carpeta / "llave.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto segunda = llave_demo(carpeta.ruta());
  ASSERT_TRUE(segunda.ok()) << segunda.fallo();
  EXPECT_EQ(segunda->llave_publica(), publica) << "the program was built with the first key";

  // A public key file that belongs to no kept secret key: a fresh pair.
  escribir_archivo(carpeta / "llave.pub", prueba::Firmante().llave_publica());
  auto tercera = llave_demo(carpeta.ruta());
  ASSERT_TRUE(tercera.ok()) << tercera.fallo();
  EXPECT_NE(tercera->llave_publica(), publica);
  EXPECT_EQ(leer_archivo(carpeta / "llave.pub"), tercera->llave_publica());
}

TEST(EntornoDemo, LasCarpetasDelUsuarioQuedanEnLaCasa) {
  const auto e = entorno_programa("/c", {"HOME=/root", "XDG_CONFIG_HOME=/root/.config", "DISPLAY=:0",
                                         "http_proxy=http://proxy:3128", "SIN_IGUAL"});
  for (const char* v : {"HOME=/c", "XDG_CONFIG_HOME=/c/.config", "XDG_DATA_HOME=/c/.local/share",
                        "XDG_CACHE_HOME=/c/.cache", "XDG_STATE_HOME=/c/.local/state", "DISPLAY=:0",
                        "no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost"})
    EXPECT_NE(std::find(e.begin(), e.end(), v), e.end()) << v;
  EXPECT_EQ(std::find(e.begin(), e.end(), "HOME=/root"), e.end());
}

class ComunidadDemoPrueba : public testing::Test {
 protected:
  void SetUp() override {
    auto firmante = llave_demo(carpeta_ / "llaves");
    ASSERT_TRUE(firmante.ok()) << firmante.fallo();
    prueba_.catalogo.llave = firmante->llave_publica();
    comunidad_ = std::make_unique<ComunidadDemo>(std::move(firmante).valor(), 0);
    ASSERT_TRUE(preparar_casa(casa(), *comunidad_).ok());

    auto ajustes = leer_ajustes_json(leer_archivo(casa() / ".config/VurmoSync/ajustes.json"));
    ASSERT_TRUE(ajustes.ok()) << ajustes.fallo();
    ajustes_ = std::move(ajustes).valor();
    // The program finds this folder through HOME; the test names it.
    ajustes_.dirMinecraft = minecraft().string();
    // Never reached: the prepared home already holds the Fabric version.
    prueba_.servicio_fabric = "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado());
    fs::create_directories(proc_ / "proc");
    prueba_.raiz_procesos = proc_.ruta();
    hw_.variante = "rendimiento";
  }

  fs::path casa() const { return carpeta_ / "casa"; }
  fs::path minecraft() const { return casa() / ".minecraft"; }
  fs::path juego(const std::string& id) const { return minecraft() / "vurmosync" / id; }

  Resultado<ResultadoSincronizacion> sincronizar(const std::string& id) {
    return sincronizar_perfil(ajustes_, hw_, id, {}, false, [](Progreso) {}, &prueba_);
  }

  prueba::CarpetaTemporal carpeta_;
  prueba::CarpetaTemporal proc_;
  std::unique_ptr<ComunidadDemo> comunidad_;
  PruebaSincronizacion prueba_;
  Ajustes ajustes_;
  InfoHardware hw_;
};

TEST_F(ComunidadDemoPrueba, LaCasaNombraAlServidorDeLaDemo) {
  EXPECT_EQ(ajustes_.servidor, comunidad_->base());
  EXPECT_FALSE(ajustes_.segundoPlano);
  EXPECT_TRUE(fs::exists(minecraft() / "launcher_profiles.json"));
  const std::string fabric = id_fabric(kMinecraft, kLoader);
  EXPECT_EQ(leer_archivo(minecraft() / "versions" / fabric / (fabric + ".json")), comunidad_->documento_fabric());
}

TEST_F(ComunidadDemoPrueba, LosArchivosOpcionalesSeOfrecenApagados) {
  auto cargado = cargar_perfil(ajustes_, hw_, "vanilla-plus", prueba_.catalogo);
  ASSERT_TRUE(cargado.ok()) << cargado.fallo();
  int opcionales = 0;
  for (const ArchivoRemoto& a : cargado->archivos) {
    if (!a.opcion) continue;
    ++opcionales;
    EXPECT_FALSE(a.opcion->porDefecto) << a.ruta;
    EXPECT_FALSE(a.opcion->descripcion.empty()) << a.ruta;
  }
  EXPECT_EQ(opcionales, 2);
  EXPECT_EQ(comunidad_->peticiones_catalogo(), 1);
}

TEST_F(ComunidadDemoPrueba, CadaPerfilSeInstalaYLaSiguienteEntregaLoActualiza) {
  for (const std::string id : {"vanilla-plus", "survival"}) {
    SCOPED_TRACE(id);
    auto r = sincronizar(id);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_GT(r->cambios, 0u);
    EXPECT_EQ(r->vista.estado, "al_dia");
    EXPECT_TRUE(r->vista.respetados.empty());
    EXPECT_TRUE(fs::exists(juego(id) / "mods/sodium-fabric-0.5.8.jar"));
  }
  EXPECT_FALSE(fs::exists(juego("vanilla-plus") / "resourcepacks/faithful-32x.zip"));
  // The recommended variant's presets reach the option file the pack ships.
  EXPECT_NE(leer_archivo(juego("survival") / "options.txt").find("renderDistance:8\n"), std::string::npos);

  ajustes_.variantes["survival"] = "calidad";
  auto calidad = sincronizar("survival");
  ASSERT_TRUE(calidad.ok()) << calidad.fallo();
  EXPECT_EQ(calidad->vista.varianteInstalada, "calidad");
  EXPECT_TRUE(fs::exists(juego("survival") / "shaderpacks/vurmo-sombras.zip"));
  EXPECT_NE(leer_archivo(juego("survival") / "config/iris.properties").find("enableShaders=true"),
            std::string::npos);

  ASSERT_TRUE(comunidad_->publicar_siguiente());
  EXPECT_FALSE(comunidad_->publicar_siguiente());
  for (const std::string id : {"vanilla-plus", "survival"}) {
    SCOPED_TRACE(id);
    auto r = sincronizar(id);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_GT(r->cambios, 0u);
    EXPECT_FALSE(fs::exists(juego(id) / "mods/sodium-fabric-0.5.8.jar"));
    EXPECT_TRUE(fs::exists(juego(id) / "mods/sodium-fabric-0.5.11.jar"));
  }
  EXPECT_TRUE(fs::exists(juego("vanilla-plus") / "mods/zoomify-2.11.2.jar"));
  EXPECT_TRUE(fs::exists(juego("survival") / "mods/vurmo-emotes-1.0.jar"));
}

// The page asks for the players online of every server it has just drawn;
// the demo counts those questions, which is how a screenshot knows that the
// cards are on screen.
TEST_F(ComunidadDemoPrueba, CuentaLasConsultasDeEstadoDelServidorEncendido) {
  EXPECT_EQ(comunidad_->consultas_estado(), 0);
  auto obtenido = obtener_catalogo({comunidad_->base()}, prueba_.catalogo);
  ASSERT_TRUE(obtenido.ok()) << obtenido.fallo();
  ASSERT_EQ(obtenido->catalogo.servidores.size(), 2u);
  const EstadoMc survival = consultar_estado(obtenido->catalogo.servidores[0].direccion);
  EXPECT_TRUE(survival.en_linea);
  EXPECT_EQ(survival.jugadores, 7u);
  EXPECT_EQ(comunidad_->consultas_estado(), 1);
  // The world that is off answers nothing and counts nothing.
  EXPECT_FALSE(consultar_estado(obtenido->catalogo.servidores[1].direccion).en_linea);
  EXPECT_EQ(comunidad_->consultas_estado(), 1);
}

// A screenshot of `n` pixels whose first `colores` pixels each have a colour
// of their own; `desfase` moves them, as a shimmering bar would.
std::string captura_de_prueba(std::size_t n, std::size_t colores, std::size_t desfase = 0) {
  std::string rgb(3 * n, '\xf4');
  for (std::size_t i = 0; i < colores; ++i) {
    const std::size_t p = 3 * ((i + desfase) % n);
    rgb[p] = static_cast<char>(i & 0xff);
    rgb[p + 1] = static_cast<char>(i >> 8);
    rgb[p + 2] = 7;
  }
  return rgb;
}

// A window the web view has not painted yet is one or two colours; the page
// is hundreds. Only a drawn screen that stays the same counts as done.
TEST(PantallaDemo, DibujadaYQuieta) {
  EXPECT_FALSE(pantalla_dibujada(captura_de_prueba(4000, 2)));
  EXPECT_FALSE(pantalla_dibujada(""));
  EXPECT_TRUE(pantalla_dibujada(captura_de_prueba(4000, 300)));

  Quietud vacia;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(vacia.ver(captura_de_prueba(4000, 2))) << i;

  Quietud esqueleto;
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(esqueleto.ver(captura_de_prueba(4000, 300, i))) << i;

  Quietud pagina;
  EXPECT_FALSE(pagina.ver(captura_de_prueba(4000, 300)));
  EXPECT_FALSE(pagina.ver(captura_de_prueba(4000, 300)));
  // One change (a status chip painted) starts the count again.
  EXPECT_FALSE(pagina.ver(captura_de_prueba(4000, 301)));
  EXPECT_FALSE(pagina.ver(captura_de_prueba(4000, 301)));
  EXPECT_TRUE(pagina.ver(captura_de_prueba(4000, 301)));
}

}  // namespace
}  // namespace vurmo::demo
