#include "instalador/aplicar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/archivo_atomico.h"
#include "base/digestos.h"
#include "instalador/respaldos.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/corte.h"
#include "soporte/gancho_renombre.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorPrueba;

// The folder's files; its state file without the identifier of the
// operation that wrote it.
std::map<std::string, std::string> instantanea(const fs::path& raiz, bool con_respaldos = false) {
  if (con_respaldos) return prueba::sin_operacion(prueba::leer_arbol(raiz));
  return prueba::sin_operacion(prueba::leer_arbol(raiz, {".vurmosync/respaldos", ".vurmosync/staging"}));
}

// A state as the program wrote it, but for the identifier of the operation
// that wrote it.
Estado sin_operacion(Estado e) {
  e.operacion.reset();
  return e;
}

// Counts the renames of a run and fails the one numbered `fallar_en`, after
// checking that the apply marker names the run's backup by then.
std::size_t g_renombres = 0;
std::size_t g_fallar_en = 0;
fs::path g_juego;
std::string g_marca_vista;
Resultado<void> contar_renombres(const fs::path&, const fs::path&) {
  ++g_renombres;
  if (g_renombres == 1) {
    std::error_code ec;
    if (fs::exists(marca_aplicando(g_juego), ec)) g_marca_vista = leer_archivo(marca_aplicando(g_juego));
  }
  if (g_renombres == g_fallar_en) return Fallo::archivos("fallo inyectado");
  return {};
}

class Aplicar : public ::testing::Test {
 protected:
  void SetUp() override {
    g_renombres = 0;
    g_fallar_en = 0;
    g_juego = juego_.ruta();
    g_marca_vista.clear();
    prueba::gancho_renombre = contar_renombres;
  }
  void TearDown() override { prueba::gancho_renombre = nullptr; }

  ArchivoRemoto servir(const std::string& ruta, const std::string& contenido) {
    servidor_.poner("/" + ruta, contenido);
    return ArchivoRemoto{ruta, *Url::parsear(servidor_.url("/" + ruta)), "sha256",
                         *digesto_hex("sha256", contenido), std::nullopt, false};
  }
  static Estado estado(std::map<std::string, std::string> archivos) {
    Estado e;
    e.perfil = "p";
    e.version = "1";
    e.archivos = std::move(archivos);
    return e;
  }
  Resultado<std::vector<std::string>> correr(std::vector<ArchivoRemoto> descargas, std::vector<std::string> quitar,
                                             const Estado& nuevo, const Estado& leido,
                                             const AjustesEfectivos& ajustes = {}) {
    eventos_.clear();
    return sincronizar_archivos(cliente_, juego_.ruta(), std::move(descargas), std::move(quitar), nuevo, leido,
                                ajustes, [this](Progreso p) { eventos_.push_back(std::move(p)); });
  }
  fs::path respaldos() const { return carpeta_respaldos(juego_.ruta()); }
  fs::path unico_respaldo() const {
    const auto lista = listar_respaldos(respaldos());
    EXPECT_EQ(lista.size(), 1u);
    return lista.empty() ? fs::path() : lista.back();
  }

  ServidorPrueba servidor_;
  CarpetaTemporal juego_;
  ClienteHttp cliente_ = cliente_http(OpcionesPruebaHttp{});
  std::vector<Progreso> eventos_;
};

TEST_F(Aplicar, ArchivoNuevoYCambiadoConSuRespaldo) {
  escribir_archivo(juego_ / "mods/viejo.jar", "antes");
  escribir_archivo(juego_ / "mods/del_jugador.jar", "mio");
  const Estado leido = estado({{"mods/viejo.jar", "sha256:x"}});
  const Estado nuevo = estado({{"mods/viejo.jar", "sha256:y"}, {"mods/nuevo.jar", "sha256:z"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());

  const auto r = correr({servir("mods/nuevo.jar", "N"), servir("mods/viejo.jar", "despues")}, {}, nuevo, leido);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_TRUE(r->empty());

  EXPECT_EQ(instantanea(juego_.ruta()),
            prueba::sin_operacion({{".vurmosync/estado.json", leer_archivo(ruta_estado(juego_.ruta()))},
                                   {"mods/del_jugador.jar", "mio"},
                                   {"mods/nuevo.jar", "N"},
                                   {"mods/viejo.jar", "despues"}}));
  const Estado escrito = leer_estado(juego_.ruta());
  EXPECT_EQ(sin_operacion(escrito), nuevo);
  const fs::path b = unico_respaldo();
  // The state carries the identifier that the record got before the run
  // moved anything.
  ASSERT_TRUE(escrito.operacion);
  EXPECT_EQ(escrito.operacion->size(), 32u);
  EXPECT_EQ(leer_respaldo(b).valor().operacion, escrito.operacion);
  EXPECT_EQ(leer_archivo(b / "archivos/mods/viejo.jar"), "antes");
  EXPECT_FALSE(fs::exists(b / "archivos/mods/nuevo.jar"));
  EXPECT_FALSE(fs::exists(carpeta_staging(juego_.ruta())));
  EXPECT_FALSE(fs::exists(marca_aplicando(juego_.ruta())));
  // The marker was in place, naming this backup and the run, before the
  // first rename.
  EXPECT_EQ(g_marca_vista, b.filename().string() + "\n" + *escrito.operacion + "\n");
  EXPECT_EQ(g_renombres, 3u);

  ASSERT_EQ(eventos_.size(), 5u);
  EXPECT_EQ(eventos_[0], (Progreso{"descargando", 0, 2, ""}));
  EXPECT_EQ(eventos_[3], (Progreso{"aplicando", 0, 1, ""}));
  EXPECT_EQ(eventos_[4], (Progreso{"listo", 1, 1, ""}));

  // The record lists the replaced file as saved and the new one as added;
  // undoing it gives the folder back as it was.
  ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
  EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "antes");
  EXPECT_FALSE(fs::exists(juego_ / "mods/nuevo.jar"));
  // Written by the undo, under an identifier of its own, naming the pack it
  // went back from.
  const Estado deshecho = leer_estado(juego_.ruta());
  Estado anterior = leido;
  anterior.deshechos = {paquete_de(escrito)};
  EXPECT_EQ(sin_operacion(deshecho), anterior);
  ASSERT_TRUE(deshecho.operacion);
  EXPECT_NE(deshecho.operacion, escrito.operacion);
  EXPECT_TRUE(listar_respaldos(respaldos()).empty());
}

TEST_F(Aplicar, SoloQuitarYNadaQueHacer) {
  escribir_archivo(juego_ / "config/sobra.txt", "sobra");
  const Estado leido = estado({{"config/sobra.txt", "sha256:x"}});
  ASSERT_TRUE(correr({}, {"config/sobra.txt"}, estado({}), leido).ok());
  EXPECT_FALSE(fs::exists(juego_ / "config/sobra.txt"));
  EXPECT_EQ(leer_archivo(unico_respaldo() / "archivos/config/sobra.txt"), "sobra");
  EXPECT_EQ(eventos_, (std::vector<Progreso>{{"descargando", 0, 0, ""}, {"aplicando", 0, 1, ""}, {"listo", 1, 1, ""}}));

  // Nothing to download, remove or edit: no backup, the state rewritten.
  fs::remove_all(respaldos());
  fs::remove(ruta_estado(juego_.ruta()));
  g_renombres = 0;
  ASSERT_TRUE(correr({}, {}, estado({}), estado({})).ok());
  EXPECT_FALSE(fs::exists(respaldos()));
  EXPECT_EQ(sin_operacion(leer_estado(juego_.ruta())), estado({}));
  EXPECT_EQ(eventos_, (std::vector<Progreso>{{"descargando", 0, 0, ""}, {"aplicando", 0, 1, ""}, {"listo", 1, 1, ""}}));
  EXPECT_EQ(g_renombres, 0u);
}

TEST_F(Aplicar, EdicionesDeOpcionesConCopiaEnElRespaldo) {
  escribir_archivo(juego_ / "options.txt", "gamma:1.0\nfov:90\n");
  AjustesEfectivos ajustes;
  ajustes.deseados = {{"options.txt", {{"gamma", "0.5"}, {"fov", "70"}}},
                      {"config/nuevo.ini", {{"video.sombras", "no"}}},
                      {"mods/bajado.properties", {{"x", "1"}}}};
  // fov was 70 when the program wrote it; the player set 90 since.
  ajustes.previos = {{"options.txt", {{"gamma", "1.0"}, {"fov", "70"}}}, {"mods/bajado.properties", {{"x", "0"}}}};
  const auto r = correr({servir("mods/bajado.properties", "x=0\n")}, {}, estado({}), estado({}), ajustes);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, (std::vector<std::string>{"fov"}));

  EXPECT_EQ(leer_archivo(juego_ / "options.txt"), "gamma:0.5\nfov:90\n");
  EXPECT_EQ(leer_archivo(juego_ / "config/nuevo.ini"), "[video]\n\tsombras = no\n");
  // The edit of a file the run downloaded is written after it was moved in.
  EXPECT_EQ(leer_archivo(juego_ / "mods/bajado.properties"), "x=1\n");
  EXPECT_FALSE(fs::exists(juego_ / "options.vurmosync-tmp"));

  const fs::path b = unico_respaldo();
  EXPECT_EQ(instantanea(b / "archivos"), (std::map<std::string, std::string>{{"options.txt", "gamma:1.0\nfov:90\n"}}));
  ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
  EXPECT_EQ(leer_archivo(juego_ / "options.txt"), "gamma:1.0\nfov:90\n");
  EXPECT_FALSE(fs::exists(juego_ / "config/nuevo.ini"));
  EXPECT_FALSE(fs::exists(juego_ / "mods/bajado.properties"));
}

TEST_F(Aplicar, UnRenombreQueFallaDevuelveLaCarpetaComoEstaba) {
  escribir_archivo(juego_ / "mods/a.jar", "A1");
  escribir_archivo(juego_ / "mods/b.jar", "B1");
  escribir_archivo(juego_ / "options.txt", "gamma:1.0\n");
  const Estado leido = estado({{"mods/a.jar", "sha256:1"}, {"mods/b.jar", "sha256:2"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());
  const auto antes = instantanea(juego_.ruta());
  AjustesEfectivos ajustes;
  ajustes.deseados = {{"options.txt", {{"gamma", "0.5"}}}};
  ajustes.previos = {{"options.txt", {{"gamma", "1.0"}}}};
  const std::vector<ArchivoRemoto> descargas{servir("mods/a.jar", "A2"), servir("mods/c.jar", "C")};

  // Renames: b.jar and a.jar into the backup, a.jar and c.jar into place,
  // options.txt. A failure at any of them puts everything back, and names
  // the player's file it happened at.
  const char* nombradas[] = {"mods/b.jar", "mods/a.jar", "mods/a.jar", "mods/c.jar", "options.txt"};
  for (std::size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    g_renombres = 0;
    g_fallar_en = n;
    const auto r = correr(descargas, {"mods/b.jar"}, estado({{"mods/a.jar", "sha256:3"}, {"mods/c.jar", "sha256:4"}}),
                          leido, ajustes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::archivos(std::string(nombradas[n - 1]) + ": fallo inyectado"));
    EXPECT_EQ(instantanea(juego_.ruta(), true), antes);
    EXPECT_EQ(eventos_.back(), (Progreso{"aplicando", 0, 1, ""}));
  }
}

TEST_F(Aplicar, UnArchivoQueSeVuelveCarpetaSeDeshaceYSeRevierte) {
  // The pack turns the file "x" into the folder "x/y": "x" goes to the
  // backup and a folder takes its place. Undoing that, or rolling it back
  // when a later rename fails, must put the file back over the folder it
  // became.
  escribir_archivo(juego_ / "x", "antes");
  const Estado leido = estado({{"x", "sha256:1"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());
  const auto antes = instantanea(juego_.ruta(), true);
  const std::vector<ArchivoRemoto> descargas{servir("x/y", "Y")};
  const Estado nuevo = estado({{"x/y", "sha256:2"}});

  g_fallar_en = 2;
  const auto fallida = correr(descargas, {"x"}, nuevo, leido);
  ASSERT_FALSE(fallida.ok());
  EXPECT_EQ(fallida.fallo(), Fallo::archivos("x/y: fallo inyectado"));
  EXPECT_EQ(instantanea(juego_.ruta(), true), antes);

  g_fallar_en = 0;
  const auto r = correr(descargas, {"x"}, nuevo, leido);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego_ / "x/y"), "Y");
  // A folder that holds anything else is never cleared: the undo fails, and
  // keeps failing, until the player empties it.
  escribir_archivo(juego_ / "x/mio", "mio");
  for (int intento = 0; intento < 2; ++intento) {
    const auto r2 = deshacer_ultimo(juego_.ruta());
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.fallo().tipo(), TipoFallo::Archivos);
    EXPECT_EQ(leer_archivo(juego_ / "x/mio"), "mio");
  }
  fs::remove(juego_ / "x/mio");
  const auto deshecho = deshacer_ultimo(juego_.ruta());
  ASSERT_TRUE(deshecho.ok()) << deshecho.fallo();
  EXPECT_EQ(instantanea(juego_.ruta(), true), antes);
}

TEST_F(Aplicar, PrimeraInstalacionQueFallaDejaElEstadoVacio) {
  g_fallar_en = 2;
  const auto r = correr({servir("a.jar", "A"), servir("b.jar", "B")}, {}, estado({{"a.jar", "sha256:1"}}), Estado{});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(juego_ / "a.jar"));
  EXPECT_FALSE(fs::exists(juego_ / "b.jar"));
  EXPECT_EQ(leer_estado(juego_.ruta()), Estado{});
  EXPECT_TRUE(fs::exists(ruta_estado(juego_.ruta())));
  EXPECT_FALSE(fs::exists(carpeta_staging(juego_.ruta())));
  EXPECT_FALSE(fs::exists(marca_aplicando(juego_.ruta())));
}

TEST_F(Aplicar, LoQueNoEsArchivoNiEnlaceNoSeQuita) {
  // The scan listed these as recorded files to remove; by the time the run
  // applies, the player has put a folder at one of them.
  escribir_archivo(juego_ / "mods/viejo.jar", "V");
  escribir_archivo(juego_ / "mods/tex/notas.txt", "mías");
  const Estado leido = estado({{"mods/viejo.jar", "sha256:v"}, {"mods/tex", "sha256:t"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());

  const auto r = correr({}, {"mods/tex", "mods/viejo.jar"}, estado({}), leido);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego_ / "mods/tex/notas.txt"), "mías");
  EXPECT_FALSE(fs::exists(juego_ / "mods/viejo.jar"));
  const fs::path b = unico_respaldo();
  EXPECT_EQ(prueba::leer_arbol(b / "archivos"), (std::map<std::string, std::string>{{"mods/viejo.jar", "V"}}));
  EXPECT_EQ(nlohmann::json::parse(leer_archivo(b / "respaldo.json"))["guardados"],
            nlohmann::json::array({"mods/viejo.jar"}));

  // A folder where a download must go: refused before anything moves.
  escribir_archivo(juego_ / "mods/b.jar/dentro.txt", "mío");
  const auto antes = instantanea(juego_.ruta(), true);
  const auto fallo = correr({servir("mods/a.jar", "A"), servir("mods/b.jar", "B")}, {}, estado({}), estado({}));
  ASSERT_FALSE(fallo.ok());
  EXPECT_EQ(fallo.fallo(), Fallo::archivos("mods/b.jar no es un archivo normal"));
  EXPECT_EQ(instantanea(juego_.ruta(), true), antes);
}

TEST_F(Aplicar, ElRespaldoDeLaCorridaEsElMasNuevoAunqueElRelojHayaRetrocedido) {
  // A backup made before the clock was set back: its name sorts after the
  // one the run is about to make.
  const fs::path futuro = respaldos() / "20991231-235959";
  escribir_archivo(futuro / "respaldo.json",
                   R"({"fecha": "20991231-235959", "estadoAnterior": {"perfil": "p", "archivos": {}},)"
                   R"( "agregados": [], "guardados": [], "orden": 7})");
  escribir_archivo(juego_ / "mods/a.jar", "A1");
  const Estado leido = estado({{"mods/a.jar", "sha256:1"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());

  ASSERT_TRUE(correr({servir("mods/a.jar", "A2")}, {}, estado({{"mods/a.jar", "sha256:2"}}), leido).ok());
  const auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista.front(), futuro);
  EXPECT_EQ(nlohmann::json::parse(leer_archivo(lista.back() / "respaldo.json"))["orden"], 8);

  // The undo takes the run's backup.
  ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
  EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
  EXPECT_EQ(listar_respaldos(respaldos()), std::vector<fs::path>{futuro});
}

TEST_F(Aplicar, QuedanLosTresRespaldosMasNuevos) {
  for (const char* viejo : {"20200101-000000", "20200102-000000", "20200103-000000", "20200104-000000",
                            "20200105-000000"}) {
    Respaldo r;
    r.fecha = viejo;
    ASSERT_TRUE(escribir_respaldo(respaldos() / viejo / "respaldo.json", r).ok());
  }
  ASSERT_TRUE(correr({servir("x.jar", "X")}, {}, estado({{"x.jar", "sha256:1"}}), Estado{}).ok());
  const auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].filename(), "20200104-000000");
  EXPECT_EQ(lista[1].filename(), "20200105-000000");
  EXPECT_TRUE(fs::exists(lista[2] / "respaldo.json"));
  EXPECT_NE(lista[2].filename().string().rfind("2020", 0), 0u);
}

TEST_F(Aplicar, SinEstadoEscritoLaMarcaQuedaYLaSiguienteVezSeDeshace) {
  escribir_archivo(juego_ / "a.jar", "A1");
  const Estado leido = estado({{"a.jar", "sha256:1"}});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());
  const auto antes = instantanea(juego_.ruta());
  // A folder in place of the state file's temporary file stops the write.
  fs::create_directories(juego_ / ".vurmosync/estado.tmp");

  const auto r = correr({servir("a.jar", "A2"), servir("b.jar", "B")}, {}, estado({}), leido);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(leer_archivo(juego_ / "a.jar"), "A2");
  ASSERT_TRUE(fs::exists(marca_aplicando(juego_.ruta())));

  fs::remove(juego_ / ".vurmosync/estado.tmp");
  // A run rolls the apply back, and that is no undo; the player's undo
  // rolls it back as well, and that is the undo.
  CarpetaTemporal copia;
  prueba::copiar_arbol(juego_.ruta(), copia.ruta());
  for (const auto& [carpeta, quien] :
       {std::pair{juego_.ruta(), QuienRecupera::Corrida}, std::pair{copia.ruta(), QuienRecupera::Deshacer}}) {
    SCOPED_TRACE(quien == QuienRecupera::Corrida ? "corrida" : "deshacer");
    const auto recuperada = recuperar_aplicacion(carpeta, quien);
    ASSERT_TRUE(recuperada.ok()) << recuperada.fallo();
    EXPECT_EQ(*recuperada, quien == QuienRecupera::Deshacer);
    EXPECT_EQ(instantanea(carpeta, true), antes);
    // Nothing more to roll back.
    EXPECT_FALSE(*recuperar_aplicacion(carpeta, quien));
  }
}

TEST_F(Aplicar, DeshacerUltimoTomaLaMarcaAntesQueLosRespaldos) {
  EXPECT_EQ(deshacer_ultimo(juego_.ruta()).fallo(), Fallo::sin_respaldo());

  ASSERT_TRUE(correr({servir("a.jar", "A1")}, {}, estado({{"a.jar", "sha256:1"}}), Estado{}).ok());
  const auto tras_primera = instantanea(juego_.ruta());
  const auto primera = listar_respaldos(respaldos());

  // What a run killed in the middle of its apply leaves: its record, a new
  // file in place, and the marker. The undo command then rolls that apply
  // back and does nothing more; the older backup stays for the next undo.
  const std::string nombre = "29991231-235959";
  Respaldo r;
  r.fecha = nombre;
  r.estadoAnterior = leer_estado(juego_.ruta());
  r.agregados = {"b.jar"};
  r.escritos = {{"b.jar", {"sha256:" + *digesto_hex("sha256", "B")}}};
  ASSERT_TRUE(escribir_respaldo(respaldos() / nombre / "respaldo.json", r).ok());
  escribir_archivo(juego_ / "b.jar", "B");
  escribir_archivo(marca_aplicando(juego_.ruta()), nombre + "\n");
  ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
  EXPECT_FALSE(fs::exists(juego_ / "b.jar"));
  EXPECT_FALSE(fs::exists(marca_aplicando(juego_.ruta())));
  EXPECT_EQ(listar_respaldos(respaldos()), primera);
  EXPECT_EQ(instantanea(juego_.ruta()), tras_primera);

  ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
  EXPECT_FALSE(fs::exists(juego_ / "a.jar"));
  EXPECT_TRUE(listar_respaldos(respaldos()).empty());
}

// What a prune cut short left in the trash is no backup: the undo never
// takes it, and the next run removes it, with or without a prune of its own.
// The same for the trash that earlier releases kept beside the backups.
TEST_F(Aplicar, LaSiguienteCorridaVaciaLaPapelera) {
  for (const fs::path& papelera : {carpeta_papelera(juego_.ruta()), juego_ / ".vurmosync/papelera"}) {
    SCOPED_TRACE(papelera);
    const fs::path resto = papelera / "20200101-000000";
    Respaldo r;
    r.fecha = "20200101-000000";
    r.agregados = {"a.jar"};
    r.guardados = {"mods/x.jar"};
    ASSERT_TRUE(escribir_respaldo(resto / "respaldo.json", r).ok());
    escribir_archivo(resto / "archivos/mods/x.jar", "copia vieja");
    escribir_archivo(juego_ / "a.jar", "A");

    EXPECT_EQ(deshacer_ultimo(juego_.ruta()).fallo(), Fallo::sin_respaldo());
    EXPECT_TRUE(listar_respaldos(respaldos()).empty());
    EXPECT_EQ(leer_archivo(juego_ / "a.jar"), "A");
    EXPECT_FALSE(fs::exists(juego_ / "mods/x.jar"));

    // Nothing to change: no backup made, nothing pruned, the trash emptied.
    ASSERT_TRUE(correr({}, {}, estado({{"a.jar", "sha256:1"}}), estado({{"a.jar", "sha256:1"}})).ok());
    EXPECT_FALSE(fs::exists(papelera));
    EXPECT_TRUE(!fs::exists(respaldos()) || fs::is_empty(respaldos()));
    EXPECT_EQ(leer_archivo(juego_ / "a.jar"), "A");
  }
}

// An option file whose name leaves no room for "<stem>.vurmosync-tmp" within
// the 255 bytes a file name may have is written through the fixed-length
// digest name instead; every shorter one keeps the usual name. Both an
// existing file and a new one, and nothing temporary stays behind.
TEST_F(Aplicar, OpcionesDeNombreMuyLargo) {
  struct Caso {
    std::size_t raiz;       // bytes of the name without its extension
    const char* extension;  // ".txt": key:value lines, ".ini": sections
    bool existe;
  };
  constexpr Caso casos[] = {
      {.raiz = 241, .extension = ".txt", .existe = true},  // the longest that keeps the usual name
      {.raiz = 241, .extension = ".ini", .existe = false},
      {.raiz = 242, .extension = ".txt", .existe = true},
      {.raiz = 242, .extension = ".ini", .existe = false},
      {.raiz = 248, .extension = ".ini", .existe = true},
      {.raiz = 251, .extension = ".txt", .existe = true},  // a name of 255 bytes
      {.raiz = 251, .extension = ".ini", .existe = false},
  };
  static std::vector<std::pair<fs::path, fs::path>> renombres;
  prueba::gancho_renombre = [](const fs::path& origen, const fs::path& destino) -> Resultado<void> {
    renombres.emplace_back(origen, destino);
    return {};
  };
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const Caso& c = casos[i];
    const std::string nombre = std::string(c.raiz, 'o') + c.extension;
    const std::string ruta = "c" + std::to_string(i) + "/" + nombre;
    const bool ini = std::string_view(c.extension) == ".ini";
    SCOPED_TRACE(ruta.substr(0, 12) + "... (" + std::to_string(nombre.size()) + " bytes)");
    const std::string antes = ini ? "[video]\nsombras = si\n" : "sombras:si\n";
    if (c.existe) escribir_archivo(juego_ / ruta, antes);
    AjustesEfectivos ajustes;
    ajustes.deseados = {{ruta, {{ini ? "video.sombras" : "sombras", "no"}}}};
    ajustes.previos = {{ruta, {{ini ? "video.sombras" : "sombras", "si"}}}};
    renombres.clear();

    const auto r = correr({}, {}, estado({}), estado({}), ajustes);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(leer_archivo(juego_ / ruta),
              ini ? (c.existe ? "[video]\nsombras = no\n" : "[video]\n\tsombras = no\n") : "sombras:no\n");
    ASSERT_EQ(renombres.size(), 1u);
    EXPECT_EQ(renombres[0].second, juego_ / ruta);
    const std::string usual = std::string(c.raiz, 'o') + ".vurmosync-tmp";
    EXPECT_EQ(renombres[0].first.filename(), usual.size() <= 255 ? usual : temporal_con_digesto(nombre));
    for (const auto& e : fs::recursive_directory_iterator(juego_.ruta()))
      EXPECT_EQ(e.path().filename().string().find("vurmosync-tmp"), std::string::npos) << e.path();

    // The backup has the file as it was.
    ASSERT_TRUE(deshacer_ultimo(juego_.ruta()).ok());
    if (c.existe)
      EXPECT_EQ(leer_archivo(juego_ / ruta), antes);
    else
      EXPECT_FALSE(fs::exists(juego_ / ruta));
  }
}

// A run killed as it enters each removal and rename it makes while it edits
// option files (an existing file, a new one, and one whose name takes the
// digest form of the temporary name): after the next run's recovery no
// temporary file of ours stays beside any of them, and the folder is as
// before the run or as after it.
TEST_F(Aplicar, UnCorteAlEditarOpcionesNoDejaTemporales) {
  const std::string largo = std::string(251, 'o') + ".txt";
  escribir_archivo(juego_ / "options.txt", "gamma:1.0\n");
  escribir_archivo(juego_ / "config" / largo, "sombras:si\n");
  AjustesEfectivos ajustes;
  ajustes.deseados = {{"options.txt", {{"gamma", "0.5"}}},
                      {"config/" + largo, {{"sombras", "no"}}},
                      {"config/nuevo.ini", {{"video.sombras", "no"}}}};
  ajustes.previos = {{"options.txt", {{"gamma", "1.0"}}}, {"config/" + largo, {{"sombras", "si"}}}};
  const Estado leido = estado({});
  ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), leido).ok());
  const CarpetaTemporal copia;
  const fs::path plantilla = copia / "juego";
  prueba::copiar_arbol(juego_.ruta(), plantilla);
  const auto del_jugador = [&] { return prueba::leer_arbol(juego_.ruta(), {".vurmosync"}); };
  const auto volver = [&] {
    fs::remove_all(juego_.ruta());
    prueba::copiar_arbol(plantilla, juego_.ruta());
  };
  const auto antes = del_jugador();
  ASSERT_TRUE(correr({}, {}, estado({}), leido, ajustes).ok());
  const auto despues = del_jugador();
  ASSERT_NE(despues, antes);

  const std::set<std::string> temporales = {"options.vurmosync-tmp", "nuevo.vurmosync-tmp",
                                            temporal_con_digesto(largo)};
  std::set<std::string> vistos;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cortada en la llamada " + std::to_string(n));
    volver();
    const prueba::Corte corte =
        prueba::cortar_en_llamada(n, [&] { (void)correr({}, {}, estado({}), leido, ajustes); });
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    for (const auto& e : fs::recursive_directory_iterator(juego_.ruta()))
      if (temporales.count(e.path().filename().string())) vistos.insert(e.path().filename().string());

    const auto recuperada = recuperar_aplicacion(juego_.ruta());
    ASSERT_TRUE(recuperada.ok()) << recuperada.fallo();
    const auto ahora = del_jugador();
    EXPECT_TRUE(ahora == antes || ahora == despues);
    for (const auto& [ruta, contenido] : ahora)
      EXPECT_EQ(ruta.find("vurmosync-tmp"), std::string::npos) << ruta;
  }
  // Each name was met.
  EXPECT_EQ(vistos, temporales);
}

}  // namespace
}  // namespace vurmo
