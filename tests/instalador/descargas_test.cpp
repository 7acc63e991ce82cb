#include "instalador/descargas.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/digestos.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/limite_tamano.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {

void PrintTo(const Progreso& p, std::ostream* os) {
  *os << "{" << p.fase << ", " << p.hecho << "/" << p.total << ", \"" << p.detalle << "\"}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorPrueba;

// Collects the events as the page would receive them.
struct Grabadora {
  std::mutex m;
  std::vector<Progreso> eventos;
  AlProgresar callback() {
    return [this](Progreso p) {
      std::lock_guard lk(m);
      eventos.push_back(std::move(p));
    };
  }
};

class Descargas : public ::testing::Test {
 protected:
  // Serves `cuerpo` at /<ruta> and returns the plan entry for it.
  ArchivoRemoto servir(const std::string& ruta, const std::string& cuerpo, std::string formato = "sha512") {
    servidor_.poner("/" + ruta, cuerpo);
    std::string hash = *digesto_hex(formato, cuerpo);
    return entrada(ruta, std::move(hash), std::move(formato));
  }
  ArchivoRemoto entrada(const std::string& ruta, std::string hash, std::string formato = "sha512") {
    auto url = Url::parsear(servidor_.url("/" + ruta));
    EXPECT_TRUE(url.ok());
    return ArchivoRemoto{ruta, *url, std::move(formato), std::move(hash), std::nullopt, false};
  }
  fs::path staging() const { return carpeta_staging(juego_.ruta()); }

  ServidorPrueba servidor_;
  CarpetaTemporal juego_;
  ClienteHttp cliente_ = cliente_http(OpcionesPruebaHttp{.ventana_estancamiento = 400ms});
  Grabadora grabadora_;
};

TEST_F(Descargas, DiezArchivosLentosCuatroALaVezUnEventoPorArchivo) {
  std::vector<ArchivoRemoto> lista;
  for (int i = 0; i < 10; ++i) {
    const std::string ruta = (i % 2 ? "mods/" : "") + std::string("f") + std::to_string(i) + ".jar";
    lista.push_back(servir(ruta, "contenido " + std::to_string(i)));
    servidor_.demorar("/" + ruta, 150ms);
  }
  // A staging folder left by an interrupted run is emptied first.
  escribir_archivo(staging() / "99", "viejo");
  escribir_archivo(staging() / "sub" / "x", "viejo");

  ASSERT_TRUE(descargar_pendientes(cliente_, juego_.ruta(), lista, grabadora_.callback()).ok());

  EXPECT_EQ(servidor_.maximo_simultaneas(), 4);
  const auto& ev = grabadora_.eventos;
  ASSERT_EQ(ev.size(), 11u);
  EXPECT_EQ(ev[0], (Progreso{"descargando", 0, 10, ""}));
  std::vector<std::string> nombres;
  for (std::size_t k = 1; k < ev.size(); ++k) {
    EXPECT_EQ(ev[k].fase, "descargando");
    EXPECT_EQ(ev[k].hecho, k);
    EXPECT_EQ(ev[k].total, 10u);
    nombres.push_back(ev[k].detalle);
  }
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(nombres, (std::vector<std::string>{"f0.jar", "f1.jar", "f2.jar", "f3.jar", "f4.jar", "f5.jar", "f6.jar",
                                               "f7.jar", "f8.jar", "f9.jar"}));
  // Exactly the staged files, each under its index.
  std::vector<std::string> presentes;
  for (const auto& e : fs::directory_iterator(staging())) presentes.push_back(e.path().filename().string());
  std::sort(presentes.begin(), presentes.end());
  EXPECT_EQ(presentes, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(leer_archivo(staging() / std::to_string(i)), "contenido " + std::to_string(i));
}

TEST_F(Descargas, ListaVaciaYArchivoVacio) {
  escribir_archivo(staging() / "0", "viejo");
  ASSERT_TRUE(descargar_pendientes(cliente_, juego_.ruta(), {}, grabadora_.callback()).ok());
  EXPECT_EQ(grabadora_.eventos, (std::vector<Progreso>{{"descargando", 0, 0, ""}}));
  EXPECT_TRUE(fs::is_directory(staging()));
  EXPECT_TRUE(fs::is_empty(staging()));

  // A 0-byte body is accepted when the digest is that of empty input, in
  // every digest format.
  grabadora_.eventos.clear();
  const std::vector<ArchivoRemoto> lista{servir("vacio", "", "sha1"), servir("config/vacio.txt", "", "sha256"),
                                         servir("vacio512", "", "sha512")};
  ASSERT_TRUE(descargar_pendientes(cliente_, juego_.ruta(), lista, grabadora_.callback()).ok());
  ASSERT_EQ(grabadora_.eventos.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(fs::is_regular_file(staging() / std::to_string(i)));
    EXPECT_EQ(fs::file_size(staging() / std::to_string(i)), 0u);
  }
}

TEST_F(Descargas, UnArchivoGrandeLlegaEnteroEnTrozos) {
  std::string grande(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const ArchivoRemoto a = servir("mods/grande.jar", grande);
  ASSERT_TRUE(descargar_archivo(cliente_, a, juego_ / "grande").ok());
  EXPECT_EQ(leer_archivo(juego_ / "grande"), grande);
}

struct CasoFallo {
  const char* nombre;
  TipoFallo tipo;
  std::string texto;  // empty: not compared
};

TEST_F(Descargas, ElPrimerFalloCancelaElRestoYQuitaElStaging) {
  const CasoFallo casos[] = {
      {"404", TipoFallo::Red, ""},
      {"hash", TipoFallo::Hash, "El archivo mods/malo.jar no coincide con su hash. Por seguridad no se instaló nada."},
      {"estancado", TipoFallo::Red, ""},
      {"cortado", TipoFallo::Red, ""},
      {"formato", TipoFallo::Formato, "Formato inválido: formato de hash no soportado: SHA512"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    servidor_.reiniciar_contadores();
    grabadora_.eventos.clear();
    std::vector<ArchivoRemoto> lista;
    const std::string malo = "mods/malo.jar";
    const std::string caso = c.nombre;
    if (caso == "404") {
      lista.push_back(entrada(malo, std::string(128, '0')));
      servidor_.estado("/" + malo, 404);
    } else if (caso == "hash") {
      lista.push_back(servir(malo, "otro contenido"));
      lista.back().hash = *digesto_hex("sha512", "el contenido anunciado");
    } else if (caso == "estancado") {
      lista.push_back(entrada(malo, std::string(128, '0')));
      servidor_.estancar("/" + malo, "primeros bytes", 1000);
    } else if (caso == "cortado") {
      lista.push_back(entrada(malo, std::string(128, '0')));
      servidor_.truncar("/" + malo, "primeros bytes", 1000);
    } else {
      lista.push_back(servir(malo, "x"));
      lista.back().formato = "SHA512";
    }
    // Behind the failing file, slow ones: those in flight are cancelled and
    // the tail of the list is never started.
    for (int i = 0; i < 9; ++i) {
      const std::string ruta = "lento" + std::to_string(i);
      lista.push_back(servir(ruta, "lento"));
      servidor_.demorar("/" + ruta, 300ms);
    }

    const auto r = descargar_pendientes(cliente_, juego_.ruta(), lista, grabadora_.callback());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), c.tipo) << r.fallo();
    if (!c.texto.empty()) {
      EXPECT_EQ(r.fallo().texto(), c.texto);
    }
    EXPECT_FALSE(fs::exists(staging()));
    // Files that finished before the failure had their events; nothing
    // came for the failing one, nor after it.
    ASSERT_FALSE(grabadora_.eventos.empty());
    EXPECT_EQ(grabadora_.eventos[0], (Progreso{"descargando", 0, 10, ""}));
    EXPECT_LT(grabadora_.eventos.size(), 10u);
    for (const auto& e : grabadora_.eventos) EXPECT_NE(e.detalle, "malo.jar");
    EXPECT_EQ(servidor_.peticiones("/lento8"), 0);
    servidor_.restablecer("/" + malo);
  }
}

TEST_F(Descargas, DescargarArchivoBorraLaCopiaQueNoCoincide) {
  ArchivoRemoto a = servir("x.jar", "datos");
  a.hash = *digesto_hex("sha512", "otros datos");
  const auto r = descargar_archivo(cliente_, a, juego_ / "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::hash("x.jar"));
  EXPECT_FALSE(fs::exists(juego_ / "x"));

  // An error answer creates no file at all.
  servidor_.estado("/y.jar", 500);
  const auto r2 = descargar_archivo(cliente_, entrada("y.jar", std::string(128, 'a')), juego_ / "y");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.fallo().tipo(), TipoFallo::Red);
  EXPECT_FALSE(fs::exists(juego_ / "y"));
}

// A disk that fills up halfway through a large file: the write fails on the
// thread that does the writing, and the run still ends with that error, the
// staging folder gone and no file of the run left behind.
TEST_F(Descargas, UnaEscrituraQueFallaALaMitadEsUnFalloDeArchivos) {
  std::string grande(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7 + (i >> 12));
  std::vector<ArchivoRemoto> lista;
  for (int i = 0; i < 3; ++i) lista.push_back(servir("chico" + std::to_string(i), "chico"));
  lista.push_back(servir("mods/grande.jar", grande));
  {
    const prueba::LimiteDeTamano limite(1024 * 1024);
    const auto r = descargar_pendientes(cliente_, juego_.ruta(), lista, grabadora_.callback());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos) << r.fallo();
    EXPECT_FALSE(fs::exists(staging()));

    // One file on its own, written as it arrives.
    const auto r2 = descargar_archivo(cliente_, lista.back(), juego_ / "grande");
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.fallo().tipo(), TipoFallo::Archivos) << r2.fallo();
  }
  for (const auto& e : grabadora_.eventos) EXPECT_NE(e.detalle, "grande.jar");

  // With room again the same list goes through whole.
  ASSERT_TRUE(descargar_pendientes(cliente_, juego_.ruta(), lista, {}).ok());
  EXPECT_EQ(leer_archivo(staging() / "3"), grande);
}

// Lowers this process's address space so far above what it uses now that no
// thread stack fits any more; only for a child about to end.
void sin_espacio_para_hilos() {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  std::size_t kib = 0;
  while (std::getline(estado, linea))
    if (linea.rfind("VmSize:", 0) == 0) kib = std::stoul(linea.substr(7));
  pthread_attr_t atributos;
  std::size_t pila = 0;
  pthread_getattr_default_np(&atributos);
  pthread_attr_getstacksize(&atributos, &pila);
  const rlimit limite{kib * 1024 + pila / 2, kib * 1024 + pila / 2};
  setrlimit(RLIMIT_AS, &limite);
}

TEST(DescargasSinHilos, UnHiloQueNoArrancaEsUnFalloNoUnaExcepcion) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer needs the address space this test takes away";
#endif
  CarpetaTemporal juego;
  const auto url = Url::parsear("http://127.0.0.1:9/a.jar");
  ASSERT_TRUE(url.ok());
  const std::vector<ArchivoRemoto> lista{{"a.jar", *url, "sha512", std::string(128, '0'), std::nullopt, false}};
  const ClienteHttp cliente = cliente_http();
  EXPECT_EXIT(
      {
        sin_espacio_para_hilos();
        const auto r = descargar_pendientes(cliente, juego.ruta(), lista, {});
        std::_Exit(!r.ok() && !fs::exists(carpeta_staging(juego.ruta())) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Progreso, JsonYDetalle) {
  EXPECT_EQ(progreso_json("vurmo", {"descargando", 3, 10, "a.jar"}).dump(),
            R"({"fase":"descargando","hecho":3,"total":10,"detalle":"a.jar","perfil":"vurmo"})");
  EXPECT_EQ(progreso_json("a\"b", {"listo", 1, 1, ""}).dump(),
            R"({"fase":"listo","hecho":1,"total":1,"detalle":"","perfil":"a\"b"})");
  EXPECT_EQ(nombre_detalle("mods/abc.jar"), "abc.jar");
  EXPECT_EQ(nombre_detalle("a/b/c.txt"), "c.txt");
  EXPECT_EQ(nombre_detalle("options.txt"), "options.txt");
}

}  // namespace
}  // namespace vurmo
