#include "instalador/respaldos.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/digestos.h"
#include "instalador/carpetas.h"
#include "soporte/arbol.h"
#include "soporte/archivo_trabado.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/corte.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// "<format>:<hex digest>" of `datos`.
std::string digesto(const std::string& formato, std::string_view datos) {
  return formato + ":" + digesto_hex(formato, datos).value();
}

// 2026-03-14 15:09:26 UTC; the name is local time, whatever the zone.
const std::chrono::system_clock::time_point kMomento{std::chrono::seconds(1773500966)};

class Respaldos : public ::testing::Test {
 protected:
  fs::path respaldos() const { return carpeta_respaldos(juego_.ruta()); }

  // A backup folder with a minimal record.
  fs::path respaldo_simple(const std::string& nombre) {
    const fs::path b = respaldos() / nombre;
    EXPECT_TRUE(escribir_respaldo(b / "respaldo.json", Respaldo{.fecha = nombre}).ok());
    return b;
  }

  std::vector<std::string> nombres() const {
    std::vector<std::string> r;
    for (const auto& p : listar_respaldos(respaldos())) r.push_back(p.filename().string());
    return r;
  }

  CarpetaTemporal juego_;
};

TEST_F(Respaldos, RegistroEscritoExacto) {
  const Respaldo r{.fecha = "20260314-150926",
                   .estadoAnterior = {.perfil = "survival",
                                      .version = "1.0",
                                      .archivos = {{"mods/b.jar", "sha1:bb"}, {"mods/a.jar", "sha1:aa"}},
                                      .ajustes = {{"options.txt", {{"gamma", "0.5"}}}}},
                   .agregados = {},
                   .guardados = {"mods/viejo.jar", "mods/a.jar"}};
  const fs::path archivo = respaldos() / r.fecha / "respaldo.json";
  ASSERT_TRUE(escribir_respaldo(archivo, r).ok());
  EXPECT_EQ(leer_archivo(archivo),
            "{\n"
            "  \"fecha\": \"20260314-150926\",\n"
            "  \"estadoAnterior\": {\n"
            "    \"perfil\": \"survival\",\n"
            "    \"version\": \"1.0\",\n"
            "    \"archivos\": {\n"
            "      \"mods/a.jar\": \"sha1:aa\",\n"
            "      \"mods/b.jar\": \"sha1:bb\"\n"
            "    },\n"
            "    \"variante\": null,\n"
            "    \"ajustes\": {\n"
            "      \"options.txt\": {\n"
            "        \"gamma\": \"0.5\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"agregados\": [],\n"
            "  \"guardados\": [\n"
            "    \"mods/viejo.jar\",\n"
            "    \"mods/a.jar\"\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(fs::exists(archivo.parent_path() / "respaldo.tmp"));

  // A failed rewrite leaves the earlier record as it was.
  const std::string antes = leer_archivo(archivo);
  fs::create_directory(archivo.parent_path() / "respaldo.tmp");
  escribir_archivo(archivo.parent_path() / "respaldo.tmp/x", "");
  Respaldo otro = r;
  otro.agregados.push_back("options.txt");
  const auto fallo = escribir_respaldo(archivo, otro);
  ASSERT_FALSE(fallo.ok());
  EXPECT_EQ(fallo.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(leer_archivo(archivo), antes);
}

// The identifiers of the update and of its undo follow the earlier members;
// a record without them (an earlier release's) reads with none.
TEST_F(Respaldos, RegistroConSusOperacionesExacto) {
  const Respaldo r{.fecha = "20260314-150926",
                   .estadoAnterior = {.perfil = "p"},
                   .agregados = {"a.jar"},
                   .guardados = {},
                   .orden = 4,
                   .operacion = "aa11",
                   .operacionDeshacer = "bb22",
                   .escritos = {{"a.jar", {"sha512:0f", "sha256:1e"}}},
                   .paquete = PaqueteDeshecho{.version = "2", .archivos = "sha256:3c"}};
  const fs::path archivo = respaldos() / r.fecha / "respaldo.json";
  ASSERT_TRUE(escribir_respaldo(archivo, r).ok());
  EXPECT_EQ(leer_archivo(archivo),
            "{\n"
            "  \"fecha\": \"20260314-150926\",\n"
            "  \"estadoAnterior\": {\n"
            "    \"perfil\": \"p\",\n"
            "    \"version\": null,\n"
            "    \"archivos\": {},\n"
            "    \"variante\": null,\n"
            "    \"ajustes\": {}\n"
            "  },\n"
            "  \"agregados\": [\n"
            "    \"a.jar\"\n"
            "  ],\n"
            "  \"guardados\": [],\n"
            "  \"orden\": 4,\n"
            "  \"operacion\": \"aa11\",\n"
            "  \"operacionDeshacer\": \"bb22\",\n"
            "  \"escritos\": {\n"
            "    \"a.jar\": [\n"
            "      \"sha512:0f\",\n"
            "      \"sha256:1e\"\n"
            "    ]\n"
            "  },\n"
            "  \"paquete\": {\n"
            "    \"version\": \"2\",\n"
            "    \"variante\": null,\n"
            "    \"archivos\": \"sha256:3c\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(leer_respaldo(archivo.parent_path()).valor(), r);

  escribir_archivo(archivo, R"({"fecha": "x", "estadoAnterior": {"perfil": "p", "archivos": {}},)"
                            R"( "agregados": [], "guardados": []})");
  const auto viejo = leer_respaldo(archivo.parent_path());
  ASSERT_TRUE(viejo.ok()) << viejo.fallo();
  EXPECT_EQ(viejo->operacion, std::nullopt);
  EXPECT_EQ(viejo->operacionDeshacer, std::nullopt);
  EXPECT_TRUE(viejo->escritos.empty());
  EXPECT_EQ(viejo->paquete, std::nullopt);
}

// What counts as the bytes an update wrote at an added path: its record's
// digests; for a record of an earlier release, the state in place's.
TEST(DigestosEscritos, DelRegistroOSinoDelEstado) {
  const Estado estado{.archivos = {{"mods/a.jar", "sha512:aa"}, {"mods/b.jar", "sha512:bb"}},
                      .editados = {{"mods/b.jar", "sha256:eb"}}};
  struct Caso {
    const char* nombre;
    std::map<std::string, std::vector<std::string>> escritos;
    std::string ruta;
    std::vector<std::string> digestos;
  };
  const Caso casos[] = {
      {"del registro, aunque el estado diga otro", {{"mods/a.jar", {"sha1:11", "sha256:22"}}}, "mods/a.jar",
       {"sha1:11", "sha256:22"}},
      {"un registro de antes: el del estado", {}, "mods/a.jar", {"sha512:aa"}},
      {"un registro de antes: el editado y el del pack", {}, "mods/b.jar", {"sha256:eb", "sha512:bb"}},
      {"un registro de antes, ruta que el estado no conoce: ninguno", {}, "options.txt", {}},
      {"otra ruta en el registro: la del estado", {{"mods/b.jar", {"sha1:11"}}}, "mods/a.jar", {"sha512:aa"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Respaldo registro{.agregados = {c.ruta}, .escritos = c.escritos};
    EXPECT_EQ(digestos_escritos(registro, c.ruta, estado), c.digestos);
  }
}

// What an update wrote into an option file it edited in place: the
// record's values; for a record of an earlier release, the values the
// update's own state applied to that file, unless the update put a download
// there or the state in place is not the update's.
TEST(AjustesEscritos, DelRegistroOSinoDelEstadoDeLaActualizacion) {
  const Estado anterior{.archivos = {{"options.txt", "sha512:o1"}, {"config/mod.ini", "sha512:m1"}}};
  const Estado en_su_lugar{.archivos = {{"options.txt", "sha512:o1"}, {"config/mod.ini", "sha512:m2"}},
                           .ajustes = {{"options.txt", {{"renderDistance", "10"}}},
                                       {"config/vurmo.ini", {{"video.distancia", "10"}}},
                                       {"config/mod.ini", {{"a.b", "1"}}}},
                           .operacion = "op"};
  using Valores = std::map<std::string, std::string>;
  struct Caso {
    const char* nombre;
    MapaAjustes ajustes_escritos;
    std::map<std::string, std::vector<std::string>> escritos;
    std::optional<std::string> operacion;
    std::string ruta;
    std::optional<Valores> esperado;
  };
  const Caso casos[] = {
      {"del registro", {{"options.txt", {{"gamma", "0.5"}}}}, {}, "op", "options.txt", Valores{{"gamma", "0.5"}}},
      {"un registro de antes: lo que el estado aplicó", {}, {}, "op", "options.txt",
       Valores{{"renderDistance", "10"}}},
      {"un archivo que hicieron los ajustes", {}, {}, "op", "config/vurmo.ini", Valores{{"video.distancia", "10"}}},
      {"un registro sin operación", {}, {}, std::nullopt, "options.txt", Valores{{"renderDistance", "10"}}},
      {"una descarga que reemplazó el archivo", {}, {}, "op", "config/mod.ini", std::nullopt},
      {"una descarga según el registro", {}, {{"options.txt", {"sha512:o2"}}}, "op", "options.txt", std::nullopt},
      {"el estado en su lugar no es el de la actualización", {}, {}, "otra", "options.txt", std::nullopt},
      {"una ruta sin ajustes", {}, {}, "op", "mods/a.jar", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Respaldo registro{.estadoAnterior = anterior,
                            .guardados = {c.ruta},
                            .operacion = c.operacion,
                            .escritos = c.escritos,
                            .ajustesEscritos = c.ajustes_escritos};
    EXPECT_EQ(ajustes_escritos(registro, c.ruta, en_su_lugar), c.esperado);
  }
}

// A file the update replaced or removed comes back only where the update's
// bytes stand, or nothing: the player's edit, their own link and a file put
// back where one was removed stay, their copies go with the backup; an
// option file gets back only the values that still hold the update's.
TEST_F(Respaldos, LoQueReemplazoUnaActualizacionSoloVuelveSiSigueSiendoSuyo) {
  const fs::path juego = juego_.ruta();
  const fs::path b = respaldos() / "b";
  const std::map<std::string, std::string> copias = {
      {"mods/igual.jar", "I1"},       {"mods/cambiado.jar", "C1"},       {"mods/quitado.jar", "Q1"},
      {"mods/vuelto.jar", "V1"},      {"mods/enlazado.jar", "E1"},       {"options.txt", "fov:70\nrenderDistance:8\n"},
      {"config/vacio.txt", "X1"},
  };
  for (const auto& [ruta, texto] : copias) escribir_archivo(b / "archivos" / ruta, texto);
  escribir_archivo(juego / "mods/igual.jar", "I2");
  escribir_archivo(juego / "mods/cambiado.jar", "C-jugador");
  escribir_archivo(juego / "mods/vuelto.jar", "V-jugador");
  fs::create_symlink("igual.jar", juego / "mods/enlazado.jar");
  escribir_archivo(juego / "options.txt", "fov:90\nlang:es_es\nrenderDistance:10\n");
  const Respaldo registro{
      .fecha = "b",
      .guardados = {"mods/igual.jar", "mods/cambiado.jar", "mods/quitado.jar", "mods/vuelto.jar",
                    "mods/enlazado.jar", "options.txt", "config/vacio.txt"},
      .escritos = {{"mods/igual.jar", {digesto("sha512", "I2")}},
                   {"mods/cambiado.jar", {digesto("sha512", "C2")}},
                   {"mods/enlazado.jar", {digesto("sha512", "E2")}},
                   {"config/vacio.txt", {digesto("sha512", "X2")}}},
      .ajustesEscritos = {{"options.txt", {{"renderDistance", "10"}}}}};
  ASSERT_TRUE(escribir_respaldo(b / "respaldo.json", registro).ok());
  const auto r = deshacer_respaldo(juego, b);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego / "mods/igual.jar"), "I1");
  EXPECT_EQ(leer_archivo(juego / "mods/cambiado.jar"), "C-jugador");
  EXPECT_EQ(leer_archivo(juego / "mods/quitado.jar"), "Q1");
  EXPECT_EQ(leer_archivo(juego / "mods/vuelto.jar"), "V-jugador");
  EXPECT_EQ(fs::read_symlink(juego / "mods/enlazado.jar"), "igual.jar");
  EXPECT_EQ(leer_archivo(juego / "options.txt"), "fov:90\nlang:es_es\nrenderDistance:8\n");
  EXPECT_EQ(leer_archivo(juego / "config/vacio.txt"), "X1");
  EXPECT_FALSE(fs::exists(b));
}

// An added file goes only while it holds what the update wrote: one changed
// since, a link put in its place, and one the record of an earlier release
// knows no digest of stay; a record of an earlier release is read against
// the state in place.
TEST_F(Respaldos, UnAgregadoQueCambioSeQueda) {
  const fs::path juego = juego_.ruta();
  const fs::path b = respaldos() / "b";
  escribir_archivo(juego / "mods/igual.jar", "I");
  escribir_archivo(juego / "mods/cambiado.jar", "C-jugador");
  escribir_archivo(juego / "mods/estado.jar", "E");
  escribir_archivo(juego / "options.txt", "fov:90\n");
  fs::create_symlink("mods/igual.jar", juego / "mods/enlace.jar");
  escribir_archivo(juego / "config/editado.ini", "editado");
  const Respaldo registro{
      .fecha = "b",
      .agregados = {"mods/igual.jar", "mods/cambiado.jar", "mods/enlace.jar", "config/editado.ini"},
      .escritos = {{"mods/igual.jar", {digesto("sha512", "I")}},
                   {"mods/cambiado.jar", {digesto("sha512", "C")}},
                   {"mods/enlace.jar", {digesto("sha512", "I")}},
                   {"config/editado.ini", {digesto("sha1", "descargado"), digesto("sha256", "editado")}}}};
  ASSERT_TRUE(escribir_respaldo(b / "respaldo.json", registro).ok());
  ASSERT_TRUE(deshacer_respaldo(juego, b).ok());
  EXPECT_FALSE(fs::exists(juego / "mods/igual.jar"));
  EXPECT_EQ(leer_archivo(juego / "mods/cambiado.jar"), "C-jugador");
  EXPECT_TRUE(fs::is_symlink(juego / "mods/enlace.jar"));
  EXPECT_FALSE(fs::exists(juego / "config/editado.ini"));

  // An earlier release's record: the state in place knows the pack file.
  ASSERT_TRUE(escribir_estado(ruta_estado(juego), {.perfil = "p", .archivos = {{"mods/estado.jar", digesto("sha512", "E")}}}).ok());
  const Respaldo viejo{.fecha = "v", .agregados = {"mods/estado.jar", "options.txt"}};
  ASSERT_TRUE(escribir_respaldo(respaldos() / "v/respaldo.json", viejo).ok());
  ASSERT_TRUE(deshacer_respaldo(juego, respaldos() / "v").ok());
  EXPECT_FALSE(fs::exists(juego / "mods/estado.jar"));
  EXPECT_EQ(leer_archivo(juego / "options.txt"), "fov:90\n");
}

// A record of a large game folder keeps the same layout, the state's files
// by the bytes of their paths, the lists in their own order.
TEST_F(Respaldos, RegistroGrandeExacto) {
  Respaldo r{.fecha = "20260314-150926", .estadoAnterior = {.perfil = "p"}};
  std::vector<std::string> rutas;
  for (int i = 0; i < 3000; ++i) rutas.push_back((i % 3 ? "mods/" : "Mods/") + std::to_string(i * 7919 % 3000));
  for (const auto& ruta : rutas) r.estadoAnterior.archivos[ruta] = "sha1:" + ruta;
  r.guardados.assign(rutas.begin(), rutas.begin() + 30);
  r.agregados.assign(rutas.rbegin(), rutas.rbegin() + 20);

  const auto lista = [](const std::vector<std::string>& v) {
    std::string t = "[\n";
    for (std::size_t i = 0; i < v.size(); ++i) t += "    \"" + v[i] + "\"" + (i + 1 < v.size() ? ",\n" : "\n");
    return t + "  ]";
  };
  std::string esperado = "{\n  \"fecha\": \"20260314-150926\",\n  \"estadoAnterior\": {\n    \"perfil\": \"p\",\n"
                         "    \"version\": null,\n    \"archivos\": {\n";
  std::size_t n = 0;
  for (const auto& [ruta, hash] : r.estadoAnterior.archivos)
    esperado += "      \"" + ruta + "\": \"" + hash + "\"" + (++n < rutas.size() ? ",\n" : "\n");
  esperado += "    },\n    \"variante\": null,\n    \"ajustes\": {}\n  },\n  \"agregados\": " + lista(r.agregados) +
              ",\n  \"guardados\": " + lista(r.guardados) + "\n}";

  const fs::path archivo = respaldos() / r.fecha / "respaldo.json";
  ASSERT_TRUE(escribir_respaldo(archivo, r).ok());
  EXPECT_EQ(leer_archivo(archivo), esperado);
}

TEST_F(Respaldos, ListarSoloCarpetasConRegistroEnOrden) {
  EXPECT_TRUE(nombres().empty());  // no "respaldos" folder at all
  respaldo_simple("20260101-120000");
  respaldo_simple("20260101-120000-01");
  respaldo_simple("20251231-235959");
  fs::create_directories(respaldos() / "sin-registro/archivos");
  fs::create_directories(respaldos() / "zz-registro-carpeta/respaldo.json");
  escribir_archivo(respaldos() / "suelto", "un archivo");
  EXPECT_EQ(nombres(), (std::vector<std::string>{"20251231-235959", "20260101-120000", "20260101-120000-01",
                                                 "zz-registro-carpeta"}));
  for (const auto& p : listar_respaldos(respaldos())) EXPECT_EQ(p.parent_path(), respaldos());

  // Not a folder: nothing.
  EXPECT_TRUE(listar_respaldos(respaldos() / "suelto").empty());
}

TEST_F(Respaldos, PodarCincoDejaLosTresMasNuevos) {
  for (const char* n : {"20260101-000003", "20260101-000001", "20260101-000005"}) respaldo_simple(n);
  fs::create_directories(respaldos() / "0-sin-registro");
  podar_respaldos(respaldos());
  EXPECT_EQ(nombres().size(), 3u);
  respaldo_simple("20260101-000004");
  respaldo_simple("20260101-000002");
  podar_respaldos(respaldos());
  EXPECT_EQ(nombres(), (std::vector<std::string>{"20260101-000003", "20260101-000004", "20260101-000005"}));
  // A folder without a record is no backup: never pruned.
  EXPECT_TRUE(fs::exists(respaldos() / "0-sin-registro"));
}

TEST_F(Respaldos, DosRespaldosEnElMismoSegundoNoSeMezclan) {
  const auto primero = nombre_respaldo(respaldos(), kMomento);
  ASSERT_TRUE(primero.ok());
  EXPECT_TRUE(std::regex_match(primero->fecha, std::regex("[0-9]{8}-[0-9]{6}")));
  EXPECT_EQ(primero->carpeta, respaldos() / primero->fecha);
  // Naming touches nothing: the same name until the folder exists.
  EXPECT_EQ(nombre_respaldo(respaldos(), kMomento)->fecha, primero->fecha);
  ASSERT_TRUE(escribir_respaldo(primero->carpeta / "respaldo.json", {.fecha = primero->fecha}).ok());

  const auto segundo = nombre_respaldo(respaldos(), kMomento);
  ASSERT_TRUE(segundo.ok());
  EXPECT_EQ(segundo->fecha, primero->fecha + "-01");
  ASSERT_TRUE(escribir_respaldo(segundo->carpeta / "respaldo.json", {.fecha = segundo->fecha}).ok());
  // Any entry of that name counts as taken.
  escribir_archivo(respaldos() / (primero->fecha + "-02"), "");
  const auto tercero = nombre_respaldo(respaldos(), kMomento + std::chrono::milliseconds(900));
  ASSERT_TRUE(tercero.ok());
  EXPECT_EQ(tercero->fecha, primero->fecha + "-03");
  ASSERT_TRUE(escribir_respaldo(tercero->carpeta / "respaldo.json", {.fecha = tercero->fecha}).ok());
  const auto despues = nombre_respaldo(respaldos(), kMomento + std::chrono::seconds(1));
  ASSERT_TRUE(despues.ok());
  ASSERT_TRUE(escribir_respaldo(despues->carpeta / "respaldo.json", {.fecha = despues->fecha}).ok());

  // Each record kept its own name, and the list runs oldest first.
  EXPECT_EQ(nombres(), (std::vector<std::string>{primero->fecha, segundo->fecha, tercero->fecha, despues->fecha}));
  EXPECT_NE(leer_archivo(primero->carpeta / "respaldo.json"), leer_archivo(segundo->carpeta / "respaldo.json"));

  // Once the oldest of that second are pruned, a new one still comes last.
  fs::remove_all(primero->carpeta);
  fs::remove_all(segundo->carpeta);
  EXPECT_EQ(nombre_respaldo(respaldos(), kMomento)->fecha, primero->fecha + "-04");
}

// The time zone for one test; the earlier one comes back afterwards.
class ZonaHoraria {
 public:
  explicit ZonaHoraria(const char* zona) {
    if (const char* v = std::getenv("TZ")) antes_ = v;
    ::setenv("TZ", zona, 1);
    ::tzset();
  }
  ~ZonaHoraria() {
    if (antes_)
      ::setenv("TZ", antes_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> antes_;
};

std::chrono::system_clock::time_point utc(int anio, int mes, int dia, int hora, int minuto) {
  std::tm t{};
  t.tm_year = anio - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = hora;
  t.tm_min = minuto;
  return std::chrono::system_clock::from_time_t(::timegm(&t));
}

// A record as the sync run writes it, with the place of the backup in the
// order in which backups were made.
std::string registro_con_orden(const std::string& fecha, int orden) {
  return "{\"fecha\": \"" + fecha +
         "\", \"estadoAnterior\": {\"perfil\": \"\", \"archivos\": {}}, \"agregados\": [], \"guardados\": [], "
         "\"orden\": " +
         std::to_string(orden) + "}";
}

TEST_F(Respaldos, UnCambioDeHoraNoAlteraElOrden) {
  // Madrid: on 27 October 2024 the clocks went back from 03:00 summer time
  // to 02:00, so 02:10 came again forty minutes after 02:30.
  const ZonaHoraria madrid("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::pair<std::chrono::system_clock::time_point, std::string> hechos[] = {
      {utc(2024, 10, 26, 23, 50), "20241027-015000"},
      {utc(2024, 10, 27, 0, 30), "20241027-023000"},
      {utc(2024, 10, 27, 1, 10), "20241027-021000"},
      {utc(2024, 10, 27, 1, 40), "20241027-024000"},
  };
  std::uint64_t orden = 0;
  for (const auto& [momento, nombre] : hechos) {
    const auto n = nombre_respaldo(respaldos(), momento);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->fecha, nombre);  // the folder names stay local time
    EXPECT_EQ(n->orden, ++orden);
    ASSERT_TRUE(escribir_respaldo(n->carpeta / "respaldo.json", {.fecha = n->fecha, .orden = n->orden}).ok());
  }
  EXPECT_TRUE(leer_archivo(respaldos() / "20241027-024000/respaldo.json").ends_with("],\n  \"orden\": 4\n}"));
  // Listed, pruned and undone in the order they were made.
  EXPECT_EQ(nombres(), (std::vector<std::string>{"20241027-015000", "20241027-023000", "20241027-021000",
                                                 "20241027-024000"}));
  podar_respaldos(respaldos());
  EXPECT_EQ(nombres(), (std::vector<std::string>{"20241027-023000", "20241027-021000", "20241027-024000"}));
}

TEST_F(Respaldos, SoloLosRegistrosConOrdenSeReordenan) {
  // Records whose `orden` can be read are put in the order they were made,
  // among the places they hold; any other backup keeps the place its name
  // gives it: a record without `orden` (an earlier release's, written before
  // or after ours), one that cannot be read, any other name.
  constexpr int kSinOrden = 0;
  constexpr int kIlegible = -1;  // half written
  constexpr int kCarpeta = -2;   // a folder in place of the record
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, int>> respaldos;  // name, then orden or one of the kinds above
    std::vector<std::string> esperado;                   // oldest first
  };
  const Caso casos[] = {
      {"el más nuevo ilegible",
       {{"20260101-000001", 1}, {"20260101-000002", 2}, {"20260101-000003", kIlegible}},
       {"20260101-000001", "20260101-000002", "20260101-000003"}},
      {"el más nuevo sin registro legible",
       {{"20260101-000001", 1}, {"20260101-000002", 2}, {"20260101-000003", kCarpeta}},
       {"20260101-000001", "20260101-000002", "20260101-000003"}},
      {"el más nuevo sin orden",
       {{"20260101-000001", 1}, {"20260101-000002", 2}, {"20260101-000003", kSinOrden}},
       {"20260101-000001", "20260101-000002", "20260101-000003"}},
      {"el más viejo sin orden",
       {{"20260101-000001", kSinOrden}, {"20260101-000002", 1}, {"20260101-000003", 2}},
       {"20260101-000001", "20260101-000002", "20260101-000003"}},
      // The clocks went back an hour at 03:00 (02:10 came after 02:30); an
      // earlier release wrote the first backup, and the last one after a
      // downgrade.
      {"mezcla tras un cambio de hora",
       {{"20241027-010000", kSinOrden},
        {"20241027-015000", 1},
        {"20241027-023000", 2},
        {"20241027-021000", 3},
        {"20241027-024000", kSinOrden}},
       {"20241027-010000", "20241027-015000", "20241027-023000", "20241027-021000", "20241027-024000"}},
      {"ordenados al revés que sus nombres entre registros sin orden",
       {{"20260101-000002", kSinOrden},
        {"20260101-000001", kSinOrden},
        {"20250101-000000", 1},
        {"20240101-000000", 2},
        {"manual", kSinOrden},
        {"zz-registro-carpeta", kCarpeta}},
       {"20250101-000000", "20240101-000000", "20260101-000001", "20260101-000002", "manual",
        "zz-registro-carpeta"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(respaldos());
    for (const auto& [nombre, orden] : c.respaldos) {
      const fs::path registro = respaldos() / nombre / "respaldo.json";
      if (orden == kCarpeta) {
        fs::create_directories(registro);
      } else if (orden == kIlegible) {
        escribir_archivo(registro, registro_con_orden(nombre, 9).substr(0, 40));
      } else if (orden == kSinOrden) {
        respaldo_simple(nombre);
      } else {
        escribir_archivo(registro, registro_con_orden(nombre, orden));
      }
    }
    EXPECT_EQ(nombres(), c.esperado);
    // Pruning keeps the newest three of that order.
    podar_respaldos(respaldos());
    const std::size_t quedan = std::min<std::size_t>(3, c.esperado.size());
    EXPECT_EQ(nombres(), std::vector<std::string>(c.esperado.end() - static_cast<std::ptrdiff_t>(quedan),
                                                  c.esperado.end()));
  }
}

// Five backups with saved copies, pruned by a process killed as it enters
// each of its removals and renames in turn. At every such moment each entry
// left in "respaldos" but the trash is a whole backup with its record: a
// folder without one is never listed or pruned again, and its copies would
// take the disk for good. The next prune then leaves the newest three and nothing of the
// other two anywhere.
TEST_F(Respaldos, UnaPodaCortadaNoDejaCopiasSinRegistro) {
  const std::vector<std::string> todos = {"20260101-000001", "20260101-000002", "20260101-000003",
                                          "20260101-000004", "20260101-000005"};
  const std::vector<std::string> quedan(todos.end() - 3, todos.end());
  const fs::path propia = juego_ / ".vurmosync";
  // Every other record is made again after the copies, as a run with option
  // edits does: where a folder lists its entries newest first (tmpfs), the
  // record then comes before the copies, in the others after them.
  auto preparar = [&](const std::vector<std::string>& nombres) {
    for (std::size_t i = 0; i < nombres.size(); ++i) {
      const fs::path b = respaldos() / nombres[i];
      escribir_archivo(b / "respaldo.json", registro_con_orden(nombres[i], 1));
      escribir_archivo(b / "archivos/mods/a.jar", "A de " + nombres[i]);
      escribir_archivo(b / "archivos/options.txt", "O de " + nombres[i]);
      if (i % 2 == 0) {
        fs::remove(b / "respaldo.json");
        escribir_archivo(b / "respaldo.json", registro_con_orden(nombres[i], 1));
      }
    }
  };
  preparar(quedan);
  const auto tres = prueba::leer_arbol(respaldos());

  struct Caso {
    const char* nombre;
    bool restos = false;           // leftovers of an earlier prune cut short, under the names this one uses
    bool restos_anteriores = false;  // the same in the trash that earlier releases kept beside "respaldos"
    bool papelera_enlace = false;  // the trash a link to a folder outside the program's own
    bool otro_disco = false;       // "respaldos" a link to a folder on another disk
  };
  constexpr Caso casos[] = {
      {.nombre = "poda limpia"},
      {.nombre = "restos de una poda anterior", .restos = true},
      {.nombre = "restos de una poda de una versión anterior", .restos_anteriores = true},
      {.nombre = "papelera que es un enlace", .papelera_enlace = true},
      {.nombre = "respaldos en otro disco", .otro_disco = true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaEnOtroDisco otro(juego_.ruta());
    if (c.otro_disco && !otro.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;  // the last case
    std::size_t cortes = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("cortada en la llamada " + std::to_string(n));
      fs::remove_all(propia);
      if (c.otro_disco) {
        fs::remove_all(*otro.ruta());
        fs::create_directories(*otro.ruta());
        fs::create_directories(propia);
        fs::create_directory_symlink(*otro.ruta(), respaldos());
      }
      preparar(todos);
      fs::remove_all(juego_ / "fuera");
      if (c.papelera_enlace) {
        fs::create_directories(juego_ / "fuera");
        fs::create_directory_symlink(juego_ / "fuera", carpeta_papelera(juego_.ruta()));
      }
      if (c.restos) {
        escribir_archivo(carpeta_papelera(juego_.ruta()) / todos[0] / "archivos/mods/a.jar", "resto");
        escribir_archivo(carpeta_papelera(juego_.ruta()) / (todos[1]), "resto");
      }
      if (c.restos_anteriores) {
        escribir_archivo(propia / "papelera" / todos[0] / "archivos/mods/a.jar", "resto");
        escribir_archivo(propia / "papelera" / todos[0] / "respaldo.json", registro_con_orden(todos[0], 1));
      }
      const prueba::Corte corte = prueba::cortar_en_llamada(n, [&] { podar_respaldos(respaldos()); });
      if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";

      for (const auto& entrada : fs::directory_iterator(respaldos())) {
        if (entrada.path() == carpeta_papelera(juego_.ruta())) continue;  // the trash: nothing lists it
        EXPECT_TRUE(fs::exists(entrada.path() / "respaldo.json")) << entrada.path();
      }
      // The newest three are never touched.
      const std::string papelera = carpeta_papelera(juego_.ruta()).filename().string();
      EXPECT_EQ(prueba::leer_arbol(respaldos(), {todos[0], todos[1], papelera}), tres);

      podar_respaldos(respaldos());
      EXPECT_EQ(nombres(), quedan);
      EXPECT_EQ(prueba::leer_arbol(respaldos()), tres);
      EXPECT_EQ(prueba::leer_arbol(propia, {"respaldos"}), (std::map<std::string, std::string>{}));
      EXPECT_FALSE(fs::exists(carpeta_papelera(juego_.ruta())));
      EXPECT_EQ(prueba::leer_arbol(juego_ / "fuera"), (std::map<std::string, std::string>{}));
      if (corte == prueba::Corte::Terminado) break;
      ++cortes;
    }
    EXPECT_GE(cortes, 2u);
  }
}

// No removal reaches past a link: a backup that is a link to a folder
// elsewhere, or a link inside a backup, goes as a link, and the folder it
// leads to stays whole, also where "respaldos" is a link to another disk
// (the trash is on that disk too).
TEST_F(Respaldos, UnaPodaNoSigueEnlacesFueraDeLaCarpeta) {
  struct Caso {
    const char* nombre;
    bool enlace_dentro = false;  // the link is the oldest backup's "archivos/mods", not the backup itself
    bool otro_disco = false;     // "respaldos" a link to a folder on another disk
  };
  constexpr Caso casos[] = {
      {.nombre = "el respaldo más viejo es un enlace"},
      {.nombre = "un enlace dentro del respaldo más viejo", .enlace_dentro = true},
      {.nombre = "el respaldo más viejo es un enlace, respaldos en otro disco", .otro_disco = true},
      {.nombre = "un enlace dentro del respaldo más viejo, respaldos en otro disco",
       .enlace_dentro = true,
       .otro_disco = true},
  };
  const std::vector<std::string> quedan = {"20260101-000002", "20260101-000003", "20260101-000004"};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaEnOtroDisco otro(juego_.ruta());
    if (c.otro_disco && !otro.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;  // the last cases
    // A folder outside the game folder that reads as a backup.
    CarpetaTemporal fuera;
    escribir_archivo(fuera / "respaldo.json", registro_con_orden("20260101-000001", 1));
    escribir_archivo(fuera / "archivos/mods/a.jar", "de fuera");
    escribir_archivo(fuera / "notas.txt", "mías");
    const auto intacta = prueba::leer_arbol(fuera.ruta());

    fs::remove_all(juego_ / ".vurmosync");
    fs::create_directories(juego_ / ".vurmosync");
    if (c.otro_disco) fs::create_directory_symlink(*otro.ruta(), respaldos());
    const fs::path viejo = respaldos() / "20260101-000001";
    if (c.enlace_dentro) {
      escribir_archivo(viejo / "respaldo.json", registro_con_orden("20260101-000001", 1));
      fs::create_directories(viejo / "archivos");
      fs::create_directory_symlink(fuera / "archivos/mods", viejo / "archivos/mods");
    } else {
      fs::create_directories(respaldos());
      fs::create_directory_symlink(fuera.ruta(), viejo);
    }
    for (std::size_t i = 0; i < quedan.size(); ++i) {
      escribir_archivo(respaldos() / quedan[i] / "respaldo.json",
                       registro_con_orden(quedan[i], 2 + static_cast<int>(i)));
      escribir_archivo(respaldos() / quedan[i] / "archivos/mods/a.jar", "A");
    }
    ASSERT_EQ(nombres().size(), 4u);

    podar_respaldos(respaldos());
    EXPECT_EQ(nombres(), quedan);
    EXPECT_EQ(fs::symlink_status(viejo).type(), fs::file_type::not_found);
    EXPECT_FALSE(fs::exists(carpeta_papelera(juego_.ruta())));
    EXPECT_EQ(prueba::leer_arbol(fuera.ruta()), intacta);
  }
}

// A backup holding a file that nothing may remove is pruned into the trash
// and stays there; the twenty pruned after it are each removed all the
// same, and of the blocked one only what blocks stays. Once it can go, the
// next prune empties the trash.
TEST_F(Respaldos, UnaEntradaQueNoSePuedeQuitarNoRetieneLasDemas) {
  const auto nombre = [](int i) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "20260101-0000%02d", i);
    return std::string(texto);
  };
  const auto con_copias = [&](int i) {
    const fs::path b = respaldos() / nombre(i);
    escribir_archivo(b / "respaldo.json", registro_con_orden(nombre(i), i + 1));
    escribir_archivo(b / "archivos/mods/a.jar", "A de " + nombre(i));
    escribir_archivo(b / "archivos/options.txt", "O de " + nombre(i));
  };
  con_copias(0);
  const fs::path bloqueado = respaldos() / nombre(0) / "archivos/config/bloqueado.cfg";
  escribir_archivo(bloqueado, "B");
  prueba::ArchivoTrabado traba(bloqueado);
  if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;

  for (int i = 1; i <= 23; ++i) {
    con_copias(i);
    podar_respaldos(respaldos());
  }
  EXPECT_EQ(nombres(), (std::vector<std::string>{nombre(21), nombre(22), nombre(23)}));
  EXPECT_EQ(prueba::leer_arbol(carpeta_papelera(juego_.ruta())),
            (std::map<std::string, std::string>{{nombre(0) + "/archivos/config/bloqueado.cfg", "B"}}));

  traba.liberar();
  con_copias(24);
  podar_respaldos(respaldos());
  EXPECT_FALSE(fs::exists(carpeta_papelera(juego_.ruta())));
  EXPECT_EQ(nombres(), (std::vector<std::string>{nombre(22), nombre(23), nombre(24)}));
}

// The game folder before a run, then the run's changes with its backup.
class Deshacer : public Respaldos {
 protected:
  void SetUp() override { preparar(); }

  void preparar() {
    escribir_archivo(juego_ / "mods/a.jar", "A1");
    escribir_archivo(juego_ / "mods/viejo.jar", "V");
    escribir_archivo(juego_ / "config/del-jugador.txt", "J");
    antes_ = Estado{.perfil = "survival",
                    .version = "1.0",
                    .archivos = {{"mods/a.jar", "sha1:a1"}, {"mods/viejo.jar", "sha1:v"}},
                    .variante = "alto",
                    .ajustes = {{"options.txt", {{"gamma", "0.5"}}}},
                    .operacion = "0a0a"};
    ASSERT_TRUE(escribir_estado(ruta_estado(juego_.ruta()), antes_).ok());
    bytes_estado_ = leer_archivo(ruta_estado(juego_.ruta()));

    // The run: backup record first, then the moves, new files, new state.
    auto nombre = nombre_respaldo(respaldos(), kMomento);
    ASSERT_TRUE(nombre.ok());
    b_ = nombre->carpeta;
    registro_ = Respaldo{.fecha = nombre->fecha,
                         .estadoAnterior = antes_,
                         .agregados = {"mods/nuevo.jar", "shaderpacks/s.zip"},
                         .guardados = {"mods/viejo.jar", "mods/a.jar"},
                         .escritos = {{"mods/nuevo.jar", {digesto("sha1", "N")}},
                                      {"mods/a.jar", {digesto("sha1", "A2")}},
                                      {"shaderpacks/s.zip", {digesto("sha256", "S")}}}};
    ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
    for (const char* r : {"mods/viejo.jar", "mods/a.jar"}) {
      fs::create_directories((b_ / "archivos" / r).parent_path());
      fs::rename(juego_ / r, b_ / "archivos" / r);
    }
    escribir_archivo(juego_ / "mods/a.jar", "A2");
    escribir_archivo(juego_ / "mods/nuevo.jar", "N");
    escribir_archivo(juego_ / "shaderpacks/s.zip", "S");
    ASSERT_TRUE(
        escribir_estado(ruta_estado(juego_.ruta()), {.perfil = "survival", .version = "2.0", .archivos = {}}).ok());
  }

  void reescribir_registro(const std::string& texto) { escribir_archivo(b_ / "respaldo.json", texto); }

  Estado antes_;
  std::string bytes_estado_;
  fs::path b_;
  Respaldo registro_;
};

TEST_F(Deshacer, RestauraArchivosYEstadoExactos) {
  ASSERT_EQ(listar_respaldos(respaldos()), std::vector<fs::path>{b_});
  ASSERT_TRUE(deshacer_respaldo(juego_.ruta(), b_).ok());
  EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
  EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
  EXPECT_EQ(leer_archivo(juego_ / "config/del-jugador.txt"), "J");
  EXPECT_FALSE(fs::exists(juego_ / "mods/nuevo.jar"));
  EXPECT_FALSE(fs::exists(juego_ / "shaderpacks/s.zip"));
  EXPECT_EQ(leer_archivo(ruta_estado(juego_.ruta())), bytes_estado_);
  EXPECT_EQ(leer_estado(juego_.ruta()), antes_);
  EXPECT_FALSE(fs::exists(b_));
  EXPECT_TRUE(listar_respaldos(respaldos()).empty());
}

TEST_F(Deshacer, PrimeraInstalacionDejaElEstadoVacio) {
  registro_.estadoAnterior = Estado{};
  ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
  ASSERT_TRUE(deshacer_respaldo(juego_.ruta(), b_).ok());
  EXPECT_EQ(leer_estado(juego_.ruta()), Estado{});
  EXPECT_TRUE(fs::exists(ruta_estado(juego_.ruta())));
}

TEST_F(Deshacer, CopiasQueFaltanYAgregadosYaBorradosSeSaltan) {
  // A run that failed halfway: one copy never reached the backup, and one
  // new file was never placed.
  fs::rename(b_ / "archivos/mods/viejo.jar", juego_ / "mods/viejo.jar");
  fs::remove(juego_ / "shaderpacks/s.zip");
  ASSERT_TRUE(deshacer_respaldo(juego_.ruta(), b_).ok());
  EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
  EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
  EXPECT_FALSE(fs::exists(juego_ / "mods/nuevo.jar"));
  EXPECT_EQ(leer_estado(juego_.ruta()), antes_);
  EXPECT_FALSE(fs::exists(b_));
}

TEST_F(Deshacer, RegistroIncompletoNoTocaNada) {
  const std::string estado = R"({"perfil": "survival", "archivos": {}})";
  const std::string casos[] = {
      R"({"estadoAnterior": )" + estado + R"(, "agregados": ["mods/nuevo.jar"], "guardados": ["mods/a.jar"]})",
      R"({"fecha": "x", "estadoAnterior": {"perfil": "survival"}, "agregados": ["mods/nuevo.jar"], "guardados": []})",
      R"({"fecha": "x", "estadoAnterior": )" + estado + R"(, "agregados": "mods/nuevo.jar", "guardados": []})",
      R"({"fecha": "x", "estadoAnterior": )" + estado + R"(, "agregados": ["mods/nuevo.jar"], "guardados": []} [])",
      R"({"fecha": "x", "fecha": "y", "estadoAnterior": )" + estado + R"(, "agregados": [], "guardados": []})",
      "",
  };
  const std::string estado_actual = leer_archivo(ruta_estado(juego_.ruta()));
  for (const auto& texto : casos) {
    SCOPED_TRACE(texto);
    reescribir_registro(texto);
    const auto r = deshacer_respaldo(juego_.ruta(), b_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
    EXPECT_TRUE(fs::exists(juego_ / "mods/nuevo.jar"));
    EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A2");
    EXPECT_TRUE(fs::exists(b_ / "archivos/mods/a.jar"));
    EXPECT_EQ(leer_archivo(ruta_estado(juego_.ruta())), estado_actual);
    EXPECT_EQ(leer_archivo(b_ / "respaldo.json"), texto);
  }
}

TEST_F(Deshacer, RegistroQueNoSePuedeLeer) {
  fs::remove(b_ / "respaldo.json");
  fs::create_directory(b_ / "respaldo.json");
  // Still a backup for listing, but its undo cannot read it.
  EXPECT_EQ(listar_respaldos(respaldos()), std::vector<fs::path>{b_});
  const auto r = deshacer_respaldo(juego_.ruta(), b_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::archivos(".vurmosync/respaldos/" + b_.filename().string() +
                                       "/respaldo.json: " + Fallo::archivos(EISDIR).argumento()));
  EXPECT_TRUE(fs::exists(juego_ / "mods/nuevo.jar"));
}

TEST_F(Deshacer, RutaRechazadaParaAlLlegarASuEntrada) {
  registro_.agregados = {"mods/nuevo.jar", "../fuera.jar", "shaderpacks/s.zip"};
  ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
  const auto r = deshacer_respaldo(juego_.ruta(), b_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::ruta("../fuera.jar"));
  // Every path is checked before anything is touched.
  EXPECT_TRUE(fs::exists(juego_ / "mods/nuevo.jar"));
  EXPECT_TRUE(fs::exists(juego_ / "shaderpacks/s.zip"));
  EXPECT_TRUE(fs::exists(b_ / "respaldo.json"));
}

TEST_F(Deshacer, CarpetaEnLugarDelArchivoARestaurarSePuedeRepetir) {
  fs::remove(juego_ / "mods/a.jar");
  escribir_archivo(juego_ / "mods/a.jar/dentro.txt", "x");
  for (int intento = 0; intento < 2; ++intento) {
    bool cambio = false;
    const auto r = deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio);
    ASSERT_FALSE(r.ok());
    // The failure names what the player must clear.
    EXPECT_EQ(r.fallo(), Fallo::archivos("mods/a.jar: " + Fallo::archivos(ENOTEMPTY).argumento()));
    // The first attempt moved viejo.jar back; the second changed nothing.
    EXPECT_EQ(cambio, intento == 0);
    // What came before stays done; the record and the later copies stay.
    EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
    EXPECT_TRUE(fs::exists(b_ / "archivos/mods/a.jar"));
    EXPECT_EQ(leer_estado(juego_.ruta()).version, "2.0");
  }
  fs::remove_all(juego_ / "mods/a.jar");
  ASSERT_TRUE(deshacer_respaldo(juego_.ruta(), b_).ok());
  EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
  EXPECT_EQ(leer_estado(juego_.ruta()), antes_);
}

TEST_F(Deshacer, ElEstadoQueEscribeLlevaLaOperacionDelDeshacer) {
  registro_.operacionDeshacer = "d0d0";
  ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
  bool cambio = false;
  ASSERT_TRUE(deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio).ok());
  EXPECT_TRUE(cambio);
  Estado esperado = antes_;
  esperado.operacion = "d0d0";
  EXPECT_EQ(leer_estado(juego_.ruta()), esperado);
}

TEST_F(Deshacer, UnFalloAntesDelPrimerCambioSeDistingue) {
  // Refused at its first entry: nothing was touched.
  registro_.agregados = {"../fuera.jar", "mods/nuevo.jar"};
  const std::string estado = leer_archivo(ruta_estado(juego_.ruta()));
  bool cambio = false;
  auto r = deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(cambio);
  EXPECT_TRUE(fs::exists(juego_ / "mods/nuevo.jar"));
  EXPECT_EQ(leer_archivo(ruta_estado(juego_.ruta())), estado);

  // Refused anywhere: every path is checked before anything is touched.
  registro_.agregados = {"mods/nuevo.jar", "../fuera.jar"};
  r = deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(cambio);
  EXPECT_TRUE(fs::exists(juego_ / "mods/nuevo.jar"));

  // Stopped after a file went (a folder of the player's where a copy goes
  // back): that counts.
  registro_.agregados = {"mods/nuevo.jar"};
  fs::remove(juego_ / "mods/a.jar");
  escribir_archivo(juego_ / "mods/a.jar/dentro.txt", "x");
  r = deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(cambio);
  EXPECT_FALSE(fs::exists(juego_ / "mods/nuevo.jar"));
}

// A step that really fails having changed nothing is no change, so the
// caller may give that undo up; a move across disks that put the copy in
// place before it failed to remove it from the backup is one. Once the
// file can go, the undo finishes.
TEST_F(Deshacer, SoloUnPasoQueCambioAlgoEsUnCambio) {
  struct Caso {
    const char* nombre;
    bool sin_agregados;  // the record lists no added file: its first step is a copy's move back
    bool otro_disco;     // "respaldos" a link to a folder on another disk
    const char* trabado;  // the file nothing may remove: "juego/..." or "respaldo/..."
    bool cambio;
  };
  constexpr Caso casos[] = {
      {"un archivo agregado que no se puede borrar", false, false, "juego/mods/nuevo.jar", false},
      {"una copia que no se puede devolver", true, false, "respaldo/archivos/mods/viejo.jar", false},
      {"una copia que vuelve desde otro disco y no se puede quitar de allí", true, true,
       "respaldo/archivos/mods/viejo.jar", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(juego_ / "mods");
    fs::remove_all(juego_ / "shaderpacks");
    fs::remove_all(juego_ / ".vurmosync");
    preparar();
    prueba::CarpetaEnOtroDisco otro(juego_.ruta());
    if (c.otro_disco) {
      if (!otro.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;  // the last case
      prueba::copiar_arbol(respaldos(), *otro.ruta() / "respaldos");
      fs::remove_all(respaldos());
      fs::create_directory_symlink(*otro.ruta() / "respaldos", respaldos());
    }
    if (c.sin_agregados) {
      registro_.agregados.clear();
      ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
    }
    const std::string_view trabado = c.trabado;
    const fs::path archivo =
        trabado.starts_with("juego/") ? juego_ / trabado.substr(6) : b_ / trabado.substr(9);
    const std::string estado = leer_archivo(ruta_estado(juego_.ruta()));
    prueba::ArchivoTrabado traba(archivo);
    if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;

    bool cambio = false;
    const auto r = deshacer_respaldo(juego_.ruta(), b_, registro_, &cambio);
    ASSERT_FALSE(r.ok());
    // What refuses is the locked file itself: the added one, or the saved
    // copy that cannot leave the backup.
    const std::string nombrada = archivo.lexically_relative(juego_.ruta()).generic_string();
    EXPECT_EQ(r.fallo(), Fallo::archivos(nombrada + ": " + Fallo::archivos(traba.error()).argumento()));
    EXPECT_EQ(cambio, c.cambio);
    EXPECT_EQ(leer_archivo(ruta_estado(juego_.ruta())), estado);
    if (c.otro_disco) {
      EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
    }

    traba.liberar();
    const auto repetido = deshacer_respaldo(juego_.ruta(), b_);
    ASSERT_TRUE(repetido.ok()) << repetido.fallo();
    EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
    EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
    EXPECT_EQ(leer_estado(juego_.ruta()), antes_);
    EXPECT_TRUE(listar_respaldos(respaldos()).empty());
  }
}

// A file in place that holds its saved copy's bytes is left as it is, even
// one that nothing may replace: its copy goes, and the undo goes on. That
// alone changes nothing of the game folder, and neither does a state file
// that already holds the state to write.
TEST_F(Deshacer, UnArchivoConLosBytesDeSuCopiaNoSeReemplaza) {
  const fs::path opciones = juego_ / "opciones/options.txt";
  escribir_archivo(opciones, "fov:70\n");
  escribir_archivo(b_ / "archivos/opciones/options.txt", "fov:70\n");
  registro_.guardados.push_back("opciones/options.txt");
  ASSERT_TRUE(escribir_respaldo(b_ / "respaldo.json", registro_).ok());
  // A second backup that lists only that file, and the state in place.
  const fs::path solo = respaldos() / "solo";
  escribir_archivo(solo / "archivos/opciones/options.txt", "fov:70\n");
  const Respaldo registro{
      .fecha = "solo", .estadoAnterior = leer_estado(juego_.ruta()), .guardados = {"opciones/options.txt"}};
  ASSERT_TRUE(escribir_respaldo(solo / "respaldo.json", registro).ok());
  const std::string estado = leer_archivo(ruta_estado(juego_.ruta()));
  struct stat antes {};
  ASSERT_EQ(::stat(opciones.c_str(), &antes), 0);
  prueba::ArchivoTrabado traba(opciones);
  if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;

  bool cambio = false;
  auto r = deshacer_respaldo(juego_.ruta(), solo, registro, &cambio);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_FALSE(cambio);
  EXPECT_FALSE(fs::exists(solo));
  EXPECT_EQ(leer_archivo(ruta_estado(juego_.ruta())), estado);

  // The run's own backup: everything else is undone.
  r = deshacer_respaldo(juego_.ruta(), b_);
  ASSERT_TRUE(r.ok()) << r.fallo();
  struct stat despues {};
  ASSERT_EQ(::stat(opciones.c_str(), &despues), 0);
  EXPECT_EQ(despues.st_ino, antes.st_ino);
  EXPECT_EQ(leer_archivo(opciones), "fov:70\n");
  EXPECT_EQ(leer_archivo(juego_ / "mods/a.jar"), "A1");
  EXPECT_EQ(leer_archivo(juego_ / "mods/viejo.jar"), "V");
  EXPECT_FALSE(fs::exists(juego_ / "mods/nuevo.jar"));
  EXPECT_EQ(leer_estado(juego_.ruta()), antes_);
  EXPECT_FALSE(fs::exists(b_));
}

TEST(NombreDeJuego, UnNombreRechazadoNoTieneEstadoNiRespaldos) {
  struct Caso {
    std::string nombre;
    std::string destino;  // where joining the name unchecked would lead, relative to the Minecraft folder
    bool valido;
  } casos[] = {
      {"", "vurmosync", false},
      {".", "vurmosync", false},
      {"..", ".", false},
      {"../x", "x", false},
      {"a/b", "vurmosync/a/b", false},
      {"a\\b", "vurmosync/a\\b", false},
      {"a\0b"s, "vurmosync/a", false},
      {"con", "vurmosync/con", true},  // a device name only on Windows
      {"survival", "vurmosync/survival", true},
      {"ñandú-1.21", "vurmosync/ñandú-1.21", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE("nombre: \"" + c.nombre + "\"");
    CarpetaTemporal mc;
    const fs::path alli = mc / c.destino;
    const Estado estado{.perfil = "otro", .archivos = {{"mods/a.jar", "sha1:aa"}}};
    ASSERT_TRUE(escribir_estado(ruta_estado(alli), estado).ok());
    ASSERT_TRUE(escribir_respaldo(carpeta_respaldos(alli) / "20260101-000000/respaldo.json", {}).ok());

    const auto juego = carpeta_juego(mc.ruta(), c.nombre);
    if (c.valido) {
      ASSERT_TRUE(juego.ok());
      EXPECT_EQ(leer_estado(juego), estado);
      EXPECT_EQ(listar_respaldos_de_juego(juego).size(), 1u);
    } else {
      ASSERT_FALSE(juego.ok());
      EXPECT_EQ(juego.fallo(), Fallo::ruta(c.nombre));
      EXPECT_EQ(leer_estado(juego), Estado{});
      EXPECT_TRUE(listar_respaldos_de_juego(juego).empty());
    }
  }
}

}  // namespace
}  // namespace vurmo
