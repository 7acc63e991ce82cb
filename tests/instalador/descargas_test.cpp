#include "instalador/descargas.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

// A bound on waiting for what must come, so that a fault fails the test
// instead of hanging it; never a measure of speed.
constexpr auto kSinColgarse = 60s;

// Collects the events as the page would receive them.
struct Grabadora {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Progreso> eventos;
  AlProgresar callback() {
    return [this](Progreso p) {
      std::lock_guard lk(m);
      eventos.push_back(std::move(p));
      cv.notify_all();
    };
  }
  // The n-th event (from 0), once it has come.
  std::optional<Progreso> esperar(std::size_t n) {
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, kSinColgarse, [&] { return eventos.size() > n; })) return std::nullopt;
    return eventos[n];
  }
};

// Holds every request at the server until the test lets its path through,
// so that the test, not the clock, decides when each download finishes.
class Compuerta {
 public:
  // On the server's thread, before it answers.
  void llegar(const std::string& ruta) {
    std::unique_lock lk(m_);
    llegadas_.push_back(ruta);
    cv_.notify_all();
    cv_.wait(lk, [&] { return abierta_ || std::count(sueltas_.begin(), sueltas_.end(), ruta) > 0; });
  }
  void soltar(const std::string& ruta) {
    std::lock_guard lk(m_);
    sueltas_.push_back(ruta);
    cv_.notify_all();
  }
  // Lets everything through, so that nothing stays held after the test.
  void abrir() {
    std::lock_guard lk(m_);
    abierta_ = true;
    cv_.notify_all();
  }
  // The paths that arrived, in order, once there are at least `n`.
  std::optional<std::vector<std::string>> esperar_llegadas(std::size_t n) {
    std::unique_lock lk(m_);
    if (!cv_.wait_for(lk, kSinColgarse, [&] { return llegadas_.size() >= n; })) return std::nullopt;
    return llegadas_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> llegadas_;
  std::vector<std::string> sueltas_;
  bool abierta_ = false;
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
  }
  // A staging folder left by an interrupted run is emptied first.
  escribir_archivo(staging() / "99", "viejo");
  escribir_archivo(staging() / "sub" / "x", "viejo");

  auto compuerta = std::make_shared<Compuerta>();
  servidor_.al_llegar([compuerta](const std::string& ruta) { compuerta->llegar(ruta); });
  // A held answer sends nothing for as long as the test holds it: the
  // program's own stall window, not the fixture's short one.
  const ClienteHttp cliente = cliente_http(OpcionesPruebaHttp{});
  auto corrida = std::async(std::launch::async,
                            [&] { return descargar_pendientes(cliente, juego_.ruta(), lista, grabadora_.callback()); });
  // However the test ends, the held answers go out before the run is awaited.
  struct AbrirAlSalir {
    std::shared_ptr<Compuerta> c;
    ~AbrirAlSalir() { c->abrir(); }
  } abrir_al_salir{compuerta};

  // Round k: four downloads in flight (all that are left at the end), the
  // newest of them is let through, and the next event names it.
  const auto primero = grabadora_.esperar(0);
  ASSERT_TRUE(primero);
  EXPECT_EQ(*primero, (Progreso{"descargando", 0, 10, ""}));
  std::vector<std::string> sueltas;
  for (std::uint64_t k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    const std::size_t en_vuelo = std::min<std::size_t>(4, 11 - k);
    const auto llegadas = compuerta->esperar_llegadas(sueltas.size() + en_vuelo);
    ASSERT_TRUE(llegadas);
    EXPECT_EQ(llegadas->size(), sueltas.size() + en_vuelo) << "more downloads at once than allowed";
    const auto nueva = std::find_if(llegadas->rbegin(), llegadas->rend(), [&](const std::string& r) {
      return std::find(sueltas.begin(), sueltas.end(), r) == sueltas.end();
    });
    ASSERT_NE(nueva, llegadas->rend());
    sueltas.push_back(*nueva);
    compuerta->soltar(*nueva);
    const auto evento = grabadora_.esperar(k);
    ASSERT_TRUE(evento);
    EXPECT_EQ(*evento, (Progreso{"descargando", k, 10, nueva->substr(nueva->rfind('/') + 1)}));
  }
  ASSERT_TRUE(corrida.get().ok());

  EXPECT_EQ(grabadora_.eventos.size(), 11u);
  EXPECT_EQ(servidor_.maximo_simultaneas(), 4);
  // Each file was asked for once.
  std::sort(sueltas.begin(), sueltas.end());
  EXPECT_EQ(sueltas, (std::vector<std::string>{"/f0.jar", "/f2.jar", "/f4.jar", "/f6.jar", "/f8.jar", "/mods/f1.jar",
                                               "/mods/f3.jar", "/mods/f5.jar", "/mods/f7.jar", "/mods/f9.jar"}));
  EXPECT_EQ(servidor_.peticiones_totales(), 10);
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
