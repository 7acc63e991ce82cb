/*
 * Tests for `obtener_pack`, which reads a signed pack file through a `Conexion`, checks its
 * versions against the catalogue profile, and then fetches and checks the index. It then fetches
 * each metafile the index names and returns a plan of remote files sorted by path. The
 * `ObtenerPack` fixture serves documents from a local test server under /vurmosync/ and signs the
 * pack with a test key. Its helpers build pack, index and metafile texts whose digests match what
 * they name. Tests cover the full plan, paths and option categories, every failure variant, a
 * limit of eight concurrent metafile fetches, and stopping at the first failure to finish.
 * `preparar_entradas` and `ordenar_plan` are also tested on their own.
 */
#include "catalogo/pack.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/digestos.h"
#include "base/http.h"
#include "soporte/firmante.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

using namespace std::chrono_literals;

// Versions that match `perfil_base()` exactly.
const char* kVersiones = "minecraft = \"1.20.1\"\nfabric = \"0.15.11\"\n";

std::string sha1(std::string_view s) { return *digesto_hex("sha1", s); }
std::string sha256(std::string_view s) { return *digesto_hex("sha256", s); }

// A signed pack naming its index by `index_file`, with digest `index_hash` under `formato`; sha256
// by default, to match `publicar_index`.
std::string texto_pack(const std::string& index_hash, const std::string& versiones = kVersiones,
                       const std::string& index_file = "index.toml", const std::string& formato = "sha256") {
  return "name = \"Base\"\nversion = \"3.2.0\"\n[index]\nfile = \"" + index_file + "\"\nhash-format = \"" +
         formato + "\"\nhash = \"" + index_hash + "\"\n[versions]\n" + versiones;
}

// Every metafile built here declares sha512 with 128 upper-case "F" digits; the plan shows them
// lower-case.
std::string texto_meta(const std::string& nombre, const std::string& archivo, const std::string& url,
                       const std::string& extra = "") {
  return "name = \"" + nombre + "\"\nfilename = \"" + archivo + "\"\n" + extra + "[download]\nurl = \"" +
         url + "\"\nhash-format = \"sha512\"\nhash = \"" + std::string(128, 'F') + "\"\n";
}

// An index entry marked as a metafile; `extra` adds lines such as its own hash-format or preserve.
std::string entrada_meta(const std::string& file, const std::string& hash, const std::string& extra = "") {
  return "[[files]]\nfile = \"" + file + "\"\nhash = \"" + hash + "\"\nmetafile = true\n" + extra;
}

// A plain entry: the plan fetches it from the entry's own URL resolved against the base, with no
// metafile in between.
std::string entrada_directa(const std::string& file, const std::string& hash, const std::string& extra = "") {
  return "[[files]]\nfile = \"" + file + "\"\nhash = \"" + hash + "\"\n" + extra;
}

// The catalogue profile every test starts from; the pack address is relative to the server base.
PerfilCatalogo perfil_base() {
  PerfilCatalogo p;
  p.id = "base";
  p.pack = "pack.toml";
  p.minecraft = "1.20.1";
  p.loader = {"fabric", "0.15.11"};
  return p;
}

// A community server on loopback with its base at /vurmosync/, a signing
// key made for the test, and the connection a catalogue fetch would give.
class ObtenerPack : public ::testing::Test {
 public:
  ObtenerPack() : ObtenerPack(OpcionesPruebaHttp{}) {}
  // Members are initialised in declaration order, and `servidor` and `firmante` come before
  // `conexion`, so the server's URL and the public key exist when the connection is built.
  explicit ObtenerPack(const OpcionesPruebaHttp& opciones)
      : conexion{*Url::parsear(servidor.url("/vurmosync/")), firmante.llave_publica(),
                 cliente_http(opciones)} {}

  // The absolute URL that an entry relative to the base resolves to on the test server.
  std::string url(const std::string& ruta) const { return servidor.url("/vurmosync/" + ruta); }

  void publicar_pack(const std::string& texto) {
    servidor.poner("/vurmosync/pack.toml", texto);
    // The signature is served next to the pack as "pack.toml.minisig", signed with this fixture's
    // key.
    servidor.poner("/vurmosync/pack.toml.minisig", firmante.firmar(texto));
  }
  // Serves the index under the base and a pack naming it; gives the index's digest.
  std::string publicar_index(const std::string& texto) {
    servidor.poner("/vurmosync/index.toml", texto);
    publicar_pack(texto_pack(sha256(texto)));
    return sha256(texto);
  }
  // Serves a metafile under the base; gives the index entry that names it.
  std::string publicar_meta(const std::string& file, const std::string& texto,
                            const std::string& extra = "") {
    servidor.poner("/vurmosync/" + file, texto);
    return entrada_meta(file, sha1(texto), extra);
  }
  // Prepends the index-wide hash-format sha1 to the given entries.
  static std::string index(const std::string& entradas) { return "hash-format = \"sha1\"\n" + entradas; }

  prueba::ServidorPrueba servidor;
  prueba::Firmante firmante;
  Conexion conexion;
};

// Uses "|" between option fields, unlike the summary with "," in documentos_pack_test, and adds
// "preservar" for preserved files.
std::string resumen(const ArchivoRemoto& a) {
  std::string s = a.ruta + " " + a.url.href() + " " + a.formato + ":" + a.hash;
  if (a.opcion)
    s += " opcion(" + a.opcion->clave + "|" + a.opcion->nombre + "|" + a.opcion->descripcion + "|" +
         a.opcion->categoria + "|" + (a.opcion->porDefecto ? "sí" : "no") + ")";
  if (a.preservar) s += " preservar";
  return s;
}

// The expected plan is in byte order of the path, so "Mods/B.jar" comes before "config/…". A
// direct entry keeps its URL under the base, its own format and its lower-cased hash, and
// "preserve" carries over on both kinds of entry. A root metafile with an option takes its whole
// file name as category.
TEST_F(ObtenerPack, PlanCompletoOrdenado) {
  const std::string jar = "https://cdn.modrinth.com/data/";
  std::string entradas =
      entrada_directa("config/zeta.txt", "AA11", "hash-format = \"sha256\"\npreserve = true\n") +
      publicar_meta("mods/sodium.pw.toml", texto_meta("Sodium", "sodium.jar", jar + "s.jar")) +
      publicar_meta("raiz.pw.toml", texto_meta("Raíz", "raiz.jar", "https://edge.forgecdn.net/r.jar")) +
      publicar_meta("x/y/z.pw.toml", texto_meta("Z", "z.jar", jar + "z.jar")) +
      publicar_meta("resourcepacks/hd/pack.pw.toml",
                    texto_meta("HD", "hd.zip", "https://mediafilez.forgecdn.net/hd.zip"),
                    "preserve = true\n") +
      publicar_meta("shaderpacks/sombras.pw.toml",
                    texto_meta("Sombras", "sombras.zip", jar + "sh.zip") +
                        "[option]\noptional = true\ndefault = true\ndescription = \"Sombras suaves\"\n") +
      publicar_meta("extra.pw.toml",
                    texto_meta("Extra", "extra.jar", jar + "e.jar") + "[option]\noptional = true\n") +
      publicar_meta("Mods/B.pw.toml", texto_meta("B", "B.jar", jar + "B.jar")) +
      publicar_meta("mods/é.pw.toml", texto_meta("E", "é.jar", jar + "%C3%A9.jar")) +
      // An unsupported name on a direct entry is only found when a file is digested.
      entrada_directa("mods", "01", "hash-format = \"md5\"\n");
  // The index's digest written in upper case is accepted.
  std::string indice = index(entradas);
  servidor.poner("/vurmosync/index.toml", indice);
  std::string mayus = sha256(indice);
  // The cast to `unsigned char` keeps `std::toupper` defined for every byte.
  for (char& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publicar_pack(texto_pack(mayus));

  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->version, "3.2.0");
  std::vector<std::string> obtenido;
  for (const auto& a : r->archivos) obtenido.push_back(resumen(a));
  const std::string f = std::string(128, 'f');
  EXPECT_EQ(obtenido,
            (std::vector<std::string>{
                "Mods/B.jar " + jar + "B.jar sha512:" + f,
                "config/zeta.txt " + url("config/zeta.txt") + " sha256:aa11 preservar",
                "extra.jar " + jar + "e.jar sha512:" + f + " opcion(extra.pw.toml|Extra||extra.pw.toml|no)",
                "mods " + url("mods") + " md5:01",
                "mods/sodium.jar " + jar + "s.jar sha512:" + f,
                "mods/é.jar " + jar + "%C3%A9.jar sha512:" + f,
                "raiz.jar https://edge.forgecdn.net/r.jar sha512:" + f,
                "resourcepacks/hd/hd.zip https://mediafilez.forgecdn.net/hd.zip sha512:" + f + " preservar",
                "shaderpacks/sombras.zip " + jar + "sh.zip sha512:" + f +
                    " opcion(shaderpacks/sombras.pw.toml|Sombras|Sombras suaves|shaderpacks|sí)",
                "x/y/z.jar " + jar + "z.jar sha512:" + f,
            }));
}

TEST_F(ObtenerPack, RutasYCategoriasDeMetaarchivos) {
  // file → ruta: the metafile's folder part, then its filename; a lone
  // leading "/" leaves no folder. The category is the part before the first
  // "/", all of it without one, empty for "/…".
  std::string a = texto_meta("A", "a.jar", "https://cdn.modrinth.com/a.jar") + "[option]\noptional = true\n";
  // Served outside the base: an entry beginning with "/" resolves from the root of the origin, and
  // the test checks it was fetched exactly once.
  servidor.poner("/a.pw.toml", a);
  std::string entradas =
      entrada_meta("/a.pw.toml", sha1(a)) +
      publicar_meta("resourcepacks/x/y.pw.toml", texto_meta("Y", "y.zip", "https://cdn.modrinth.com/y.zip") +
                                                     "[option]\noptional = true\n") +
      publicar_meta("y.pw.toml", texto_meta("Y2", "y2.zip", "https://cdn.modrinth.com/y2.zip") +
                                     "[option]\noptional = true\n");
  publicar_index(index(entradas));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  ASSERT_EQ(r->archivos.size(), 3u);
  EXPECT_EQ(r->archivos[0].ruta, "a.jar");
  EXPECT_EQ(r->archivos[0].opcion->categoria, "");
  EXPECT_EQ(r->archivos[0].opcion->clave, "/a.pw.toml");
  EXPECT_EQ(r->archivos[1].ruta, "resourcepacks/x/y.zip");
  EXPECT_EQ(r->archivos[1].opcion->categoria, "resourcepacks");
  EXPECT_EQ(r->archivos[2].ruta, "y2.zip");
  EXPECT_EQ(r->archivos[2].opcion->categoria, "y.pw.toml");
  EXPECT_EQ(servidor.peticiones("/a.pw.toml"), 1);
}

// An index with no files still gives a successful plan that carries the pack's version.
TEST_F(ObtenerPack, IndexVacioDaPlanVacioConVersion) {
  publicar_index("hash-format = \"sha256\"\n");
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_TRUE(r->archivos.empty());
  EXPECT_EQ(r->version, "3.2.0");
}

// The server-only metafile names a download host outside the list, yet no failure results: it is
// dropped before its download URL is checked.
TEST_F(ObtenerPack, MetaarchivoDelServidorSeOmiteAunqueSuHostEsteProhibido) {
  std::string entradas =
      publicar_meta("mods/srv.pw.toml",
                    texto_meta("Srv", "srv.jar", "https://evil.example/srv.jar", "side = \"server\"\n")) +
      publicar_meta("mods/cli.pw.toml",
                    texto_meta("Cli", "cli.jar", "https://cdn.modrinth.com/cli.jar", "side = \"client\"\n"));
  publicar_index(index(entradas));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  ASSERT_EQ(r->archivos.size(), 1u);
  EXPECT_EQ(r->archivos[0].ruta, "mods/cli.jar");
}

TEST_F(ObtenerPack, EntradaAbsolutaEnNuestroOrigen) {
  // Also with the default index form: the entry sits outside the base path.
  std::string absoluta = servidor.url("/otros/config/a.txt");
  std::string meta = texto_meta("M", "m.jar", "https://cdn.modrinth.com/m.jar");
  servidor.poner("/otros/m.pw.toml", meta);
  // Both entries are absolute URLs on the test server's own origin but outside /vurmosync/, and
  // both are accepted.
  publicar_index(
      index(entrada_directa(absoluta, "ab") + entrada_meta(servidor.url("/otros/m.pw.toml"), sha1(meta))));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  ASSERT_EQ(r->archivos.size(), 2u);
  // The ruta of an absolute direct entry is its text as written; the
  // installer's path check refuses it later.
  EXPECT_EQ(r->archivos[0].ruta, absoluta);
  EXPECT_EQ(r->archivos[0].url.href(), absoluta);
  EXPECT_EQ(r->archivos[1].url.href(), "https://cdn.modrinth.com/m.jar");
}

// Two metafiles yield the same path "mods/x.jar"; both stay in the plan, neither replacing the
// other.
TEST_F(ObtenerPack, MismaRutaConservaAmbas) {
  std::string entradas =
      publicar_meta("mods/a.pw.toml", texto_meta("A", "x.jar", "https://cdn.modrinth.com/a.jar")) +
      publicar_meta("mods/b.pw.toml", texto_meta("B", "x.jar", "https://cdn.modrinth.com/b.jar"));
  // Delaying a's metafile by 300 ms makes b's finish first; since the plan keeps equal paths in
  // completion order, b is expected first.
  servidor.demorar("/vurmosync/mods/a.pw.toml", 300ms);
  publicar_index(index(entradas));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  ASSERT_EQ(r->archivos.size(), 2u);
  // b finished first, so it comes first.
  EXPECT_EQ(r->archivos[0].url.href(), "https://cdn.modrinth.com/b.jar");
  EXPECT_EQ(r->archivos[1].url.href(), "https://cdn.modrinth.com/a.jar");
}

// Every failure row: the server set up by `preparar`, and the exact Fallo.
TEST_F(ObtenerPack, CadaFalloConSuVariante) {
  const std::string meta_ok = texto_meta("Sodium", "sodium.jar", "https://cdn.modrinth.com/s.jar");
  const std::string roto = "name = \"Roto\"\nfilename = 3\n";
  struct Caso {
    const char* nombre;
    std::function<void(ObtenerPack&, PerfilCatalogo&)> preparar;
    std::function<Fallo(ObtenerPack&)> esperado;
  };
  // A pack over an empty index whose `[versions]` table is `v`. Version text must equal the
  // profile's exactly, so a trailing blank or another loader fails the same way as a wrong number.
  auto versiones = [](std::string v) {
    return [v](ObtenerPack& t, PerfilCatalogo&) {
      t.servidor.poner("/vurmosync/index.toml", "hash-format = \"sha1\"\n");
      t.publicar_pack(texto_pack(sha256("hash-format = \"sha1\"\n"), v));
    };
  };
  auto no_coinciden = [](ObtenerPack&) {
    return Fallo::formato("Base: las versiones del pack no coinciden con el catálogo");
  };
  // Signature failures carry the verifier's message, and a missing signature is a network failure
  // with the HTTP status and URL. A digest mismatch, including one with a trailing blank, names
  // the index or entry file as written ("./index.toml"). Hash names are case-sensitive, so
  // "SHA256" is a format failure. An https entry on our http host and port is another origin, and
  // "//otro.example" takes the server's http.
  const Caso casos[] = {
      {"sin minecraft aunque el loader coincide", versiones("fabric = \"0.15.11\"\n"), no_coinciden},
      {"minecraft distinto aunque el loader coincide",
       versiones("minecraft = \"1.20.2\"\nfabric = \"0.15.11\"\n"), no_coinciden},
      {"minecraft correcto sin loader", versiones("minecraft = \"1.20.1\"\nquilt = \"0.15.11\"\n"),
       no_coinciden},
      {"loader con otra versión", versiones("minecraft = \"1.20.1\"\nfabric = \"0.15.10\"\n"), no_coinciden},
      {"versiones con blancos", versiones("minecraft = \"1.20.1 \"\nfabric = \"0.15.11\"\n"), no_coinciden},
      {"pack en otro origen",
       [](ObtenerPack&, PerfilCatalogo& p) { p.pack = "https://otro.example/pack.toml"; },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("https://otro.example/pack.toml"); }},
      {"pack con dirección rota", [](ObtenerPack&, PerfilCatalogo& p) { p.pack = "http://[::1/pack.toml"; },
       [](ObtenerPack&) { return Fallo::formato("http://[::1/pack.toml: invalid IPv6 address"); }},
      {"firma de otra llave",
       [](ObtenerPack& t, PerfilCatalogo&) {
         std::string p = texto_pack("00");
         t.servidor.poner("/vurmosync/pack.toml", p);
         t.servidor.poner("/vurmosync/pack.toml.minisig", prueba::Firmante().firmar(p));
       },
       [](ObtenerPack&) {
         return Fallo::firma("The signature was created with a different key than the one provided");
       }},
      {"pack cambiado tras firmar",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_pack(texto_pack("00"));
         t.servidor.poner("/vurmosync/pack.toml", texto_pack("01"));
       },
       [](ObtenerPack&) { return Fallo::firma("The signature verification failed"); }},
      {"sin firma",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_pack(texto_pack("00"));
         t.servidor.estado("/vurmosync/pack.toml.minisig", 404);
       },
       [](ObtenerPack& t) {
         return Fallo::red("HTTP status client error (404 Not Found) for url (" + t.url("pack.toml.minisig") +
                           ")");
       }},
      {"pack no UTF-8", [](ObtenerPack& t, PerfilCatalogo&) { t.publicar_pack("name = \"\xff\"\n"); },
       [](ObtenerPack&) { return Fallo::formato("archivo no es UTF-8"); }},
      {"pack sin index", [](ObtenerPack& t, PerfilCatalogo&) { t.publicar_pack("name = \"Base\"\n"); },
       [](ObtenerPack&) { return leer_pack("name = \"Base\"\n").fallo(); }},
      {"index en otro origen",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_pack(texto_pack("00", kVersiones, "https://otro.example/index.toml"));
       },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("https://otro.example/index.toml"); }},
      {"digesto del index distinto",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.servidor.poner("/vurmosync/index.toml", "hash-format = \"sha1\"\n");
         t.publicar_pack(texto_pack(sha256("otro"), kVersiones, "./index.toml"));
       },
       [](ObtenerPack&) { return Fallo::hash("./index.toml"); }},
      {"digesto del index con blanco final",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.servidor.poner("/vurmosync/index.toml", "hash-format = \"sha1\"\n");
         t.publicar_pack(texto_pack(sha256("hash-format = \"sha1\"\n") + " "));
       },
       [](ObtenerPack&) { return Fallo::hash("index.toml"); }},
      {"formato del index no soportado",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.servidor.poner("/vurmosync/index.toml", "hash-format = \"sha1\"\n");
         t.publicar_pack(texto_pack(sha256("hash-format = \"sha1\"\n"), kVersiones, "index.toml", "SHA256"));
       },
       [](ObtenerPack&) { return Fallo::formato("formato de hash no soportado: SHA256"); }},
      {"index ausente",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_pack(texto_pack("00", kVersiones, "falta/index.toml"));
       },
       [](ObtenerPack& t) {
         return Fallo::red("HTTP status client error (404 Not Found) for url (" + t.url("falta/index.toml") +
                           ")");
       }},
      {"index no UTF-8",
       [](ObtenerPack& t, PerfilCatalogo&) { t.publicar_index("hash-format = \"\xfe\"\n"); },
       [](ObtenerPack&) { return Fallo::formato("archivo no es UTF-8"); }},
      {"digesto del metafile distinto",
       [&](ObtenerPack& t, PerfilCatalogo&) {
         t.servidor.poner("/vurmosync/mods/a.pw.toml", meta_ok);
         t.publicar_index(index(entrada_meta("mods/a.pw.toml", sha1(meta_ok + " "))));
       },
       [](ObtenerPack&) { return Fallo::hash("mods/a.pw.toml"); }},
      {"formato del metafile no soportado",
       [&](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(t.publicar_meta("mods/a.pw.toml", meta_ok, "hash-format = \"sha-1\"\n")));
       },
       [](ObtenerPack&) { return Fallo::formato("formato de hash no soportado: sha-1"); }},
      {"metafile ausente",
       [&](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(entrada_meta("mods/a.pw.toml", "00")));
       },
       [](ObtenerPack& t) {
         return Fallo::red("HTTP status client error (404 Not Found) for url (" + t.url("mods/a.pw.toml") +
                           ")");
       }},
      {"metafile ilegible",
       [&](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(t.publicar_meta("mods/a.pw.toml", roto)));
       },
       [&](ObtenerPack&) { return leer_metaarchivo(roto).fallo(); }},
      {"host de descarga prohibido",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(
             index(t.publicar_meta("mods/a.pw.toml", texto_meta("A", "a.jar", "https://evil.example/a.jar",
                                                                "side = \"client\"\n"))));
       },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("https://evil.example/a.jar"); }},
      {"descarga por http",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(
             t.publicar_meta("mods/a.pw.toml", texto_meta("A", "a.jar", "HTTP://CDN.MODRINTH.COM/a.jar"))));
       },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("HTTP://CDN.MODRINTH.COM/a.jar"); }},
      {"descarga relativa",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(
             index(t.publicar_meta("mods/a.pw.toml", texto_meta("Sodium", "a.jar", "mods/a.jar"))));
       },
       [](ObtenerPack&) { return Fallo::formato("Sodium: relative URL without a base"); }},
      {"entrada en otro origen",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(entrada_directa("http://otro.example/mods/a.jar", "00")));
       },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("http://otro.example/mods/a.jar"); }},
      {"entrada por https en nuestro host y puerto",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(
             index(entrada_directa("https://127.0.0.1:" + std::to_string(t.servidor.puerto()) + "/a", "0")));
       },
       [](ObtenerPack& t) {
         return Fallo::sitio_no_permitido("https://127.0.0.1:" + std::to_string(t.servidor.puerto()) + "/a");
       }},
      {"metafile en otro origen",
       [](ObtenerPack& t, PerfilCatalogo&) {
         t.publicar_index(index(entrada_meta("//otro.example/a.pw.toml", "00")));
       },
       [](ObtenerPack&) { return Fallo::sitio_no_permitido("http://otro.example/a.pw.toml"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    PerfilCatalogo perfil = perfil_base();
    c.preparar(*this, perfil);
    // The profile is copied for each row, so a row that changes its pack address does not affect
    // the next.
    auto r = obtener_pack(conexion, perfil);
    // `ASSERT_FALSE` stops the whole test at the first row that unexpectedly succeeds, since later
    // rows would run on a server in an unknown state.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), c.esperado(*this));
    // Resets what the rows may have served, answered with a status, delayed or signed, before the
    // next row prepares the server.
    for (const char* ruta : {"/vurmosync/pack.toml", "/vurmosync/pack.toml.minisig", "/vurmosync/index.toml",
                             "/vurmosync/mods/a.pw.toml"})
      servidor.restablecer(ruta);
  }
}

// Thirty metafiles that each take a while: the window fills to eight and
// never grows past it.
TEST_F(ObtenerPack, OchoEntradasALaVez) {
  std::string entradas;
  for (int i = 1; i <= 30; ++i) {
    std::string file = "mods/m" + std::to_string(i) + ".pw.toml";
    entradas += publicar_meta(
        file, texto_meta("M", "m" + std::to_string(i) + ".jar", "https://cdn.modrinth.com/m.jar"));
    // Each delay is long enough that the eight fetches overlap, so the peak count reaches the
    // limit.
    servidor.demorar("/vurmosync/" + file, 300ms);
  }
  publicar_index(index(entradas));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->archivos.size(), 30u);
  // The server's peak count of simultaneous requests shows the window reaches eight and never
  // exceeds it.
  EXPECT_EQ(servidor.maximo_simultaneas(), 8);
  // Each metafile is fetched exactly once, with no retries or duplicates.
  for (int i = 1; i <= 30; ++i)
    EXPECT_EQ(servidor.peticiones("/vurmosync/mods/m" + std::to_string(i) + ".pw.toml"), 1);
}

// The silent metafiles never answer, and the client would wait for minutes:
// only cancellation can end this call.
class CancelarPack : public ObtenerPack {
 protected:
  // With a ten-minute download limit the client would wait that long for a server that never
  // answers, so only cancellation can end these calls within the test.
  CancelarPack() : ObtenerPack(OpcionesPruebaHttp{.limite_bajar = std::chrono::minutes(10)}) {}

  std::string file(int i) { return "mods/m" + std::to_string(i) + ".pw.toml"; }
  // Publishes `n` metafile entries whose paths the server then leaves unanswered.
  std::string entradas(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
      s += publicar_meta(file(i), texto_meta("M", "m.jar", "https://cdn.modrinth.com/m.jar"));
      servidor.callar("/vurmosync/" + file(i));
    }
    return s;
  }
};

TEST_F(CancelarPack, ElPrimerFalloDetieneLoDemas) {
  std::string s = entradas(30);
  // File 3 answers at once with status 500, inside the first window of eight.
  servidor.estado("/vurmosync/" + file(3), 500);
  publicar_index(index(s));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::red("HTTP status server error (500 Internal Server Error) for url (" +
                                  url(file(3)) + ")"));
  // Only the first window was ever started.
  for (int i = 9; i <= 30; ++i) EXPECT_EQ(servidor.peticiones("/vurmosync/" + file(i)), 0) << i;
}

TEST_F(CancelarPack, GanaElFalloQueTerminaPrimero) {
  std::string s = entradas(20);
  // The 3rd fails late, the 5th at once: the 5th is reported.
  servidor.estado("/vurmosync/" + file(3), 404);
  servidor.demorar("/vurmosync/" + file(3), 400ms);
  servidor.poner("/vurmosync/" + file(5), "otro contenido");
  publicar_index(index(s));
  auto r = obtener_pack(conexion, perfil_base());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::hash(file(5)));
  // File 15 lies beyond the first window, so it is never requested.
  EXPECT_EQ(servidor.peticiones("/vurmosync/" + file(15)), 0);
}

// Each entry is copied unchanged, and its format is its own hash_format when set and the index's
// otherwise.
TEST(PrepararEntradas, FijaElFormatoDeCadaEntrada) {
  Index idx{.hash_format = "sha1", .files = {}};
  idx.files.push_back(
      {.file = "a", .hash = "1", .hash_format = std::nullopt, .metafile = false, .preserve = false});
  idx.files.push_back(
      {.file = "b", .hash = "2", .hash_format = "sha512", .metafile = true, .preserve = true});
  auto t = preparar_entradas(idx);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].formato, "sha1");
  EXPECT_EQ(t[1].formato, "sha512");
  EXPECT_EQ(t[1].entrada, idx.files[1]);
}

TEST(OrdenarPlan, OrdenDeBytesEstable) {
  // Builds plan items that differ only in path and in a mark in the URL, so that order among equal
  // paths can be seen.
  auto a = [](std::string ruta, std::string marca) {
    return ArchivoRemoto{.ruta = std::move(ruta),
                         .url = *Url::parsear("https://cdn.modrinth.com/" + marca),
                         .formato = "sha1",
                         .hash = "",
                         .opcion = std::nullopt,
                         .preservar = false};
  };
  std::vector<ArchivoRemoto> v = {a("mods/b", "1"), a("mods/a.jar", "2"), a("mods/\xc3\xa9", "3"),
                                  a("mods/a", "4"), a("Mods/z", "5"),     a("mods/a.jar", "6")};
  // Paths are ordered bytewise: "Mods" sorts before "mods", "mods/a" before its extension
  // "mods/a.jar", and the path with a byte above ASCII comes last. Items with equal paths keep
  // their input order (2 before 6).
  ordenar_plan(v);
  std::vector<std::string> orden;
  // The URL path without its leading "/" is the mark given when the item was built.
  for (const auto& x : v) orden.push_back(x.ruta + "#" + std::string(x.url.pathname().substr(1)));
  EXPECT_EQ(orden, (std::vector<std::string>{"Mods/z#5", "mods/a#4", "mods/a.jar#2", "mods/a.jar#6",
                                             "mods/b#1", "mods/\xc3\xa9#3"}));
}

}  // namespace
}  // namespace vurmo
