/*
 * Tests for reading the three TOML documents of a pack: the pack file, its index and a metafile.
 * They also test matching an expected digest text. Each reader's result is reduced by a summary
 * helper to one line, either the fields that matter or "L:C message" taken from the reader's
 * framed error report, and table rows compare that line. A second table checks the limit on
 * dotted-key depth, including what counts towards it and what does not. The remaining tests pin
 * the full error report and every field of a read metafile.
 */
#include "catalogo/documentos_pack.h"

#include <gtest/gtest.h>

#include "base/digestos.h"
#include "catalogo/direcciones.h"
#include "catalogo/pack.h"

namespace vurmo {
namespace {

// Chooses which summary helper a table row goes through.
enum class Documento { Pack, Index, Meta, Digesto };

// A failed reading as "L:C <message>", after checking that the report has
// the promised shape: position first, the offending line, message last.
std::string resumen_fallo(const Fallo& f) {
  // Every reading failure is expected to be `Formato`; any other variant shows up under "no
  // Formato" so that the row fails.
  if (f.tipo() != TipoFallo::Formato) return "no Formato: " + f.texto();
  const std::string& s = f.argumento();
  const std::string inicio = "TOML parse error at line ";
  // `rfind(inicio, 0)` is a prefix test; a report not starting with the position line is shown
  // whole under "sin posición".
  if (s.rfind(inicio, 0) != 0) return "sin posición: " + s;
  auto coma = s.find(", column ");
  auto nl = s.find('\n');
  std::string pos = s.substr(inicio.size(), coma - inicio.size()) + ":" + s.substr(coma + 9, nl - coma - 9);
  // The message is whatever follows the last newline. The frame lines in between are dropped, and
  // `InformeCompletoVaEnFormato` checks them.
  return pos + " " + s.substr(s.rfind('\n') + 1);
}

// Absent `version` prints "-". Versions print in the map's iteration order, which the rows expect
// sorted by key (fabric, minecraft, quilt).
std::string resumen_pack(const std::string& texto) {
  auto r = leer_pack(texto);
  if (!r) return resumen_fallo(r.fallo());
  std::string s = "name=" + r->name + " version=" + r->version.value_or("-") + " index=" + r->index.file +
                  "," + r->index.hash_format + "," + r->index.hash + " versions=";
  for (const auto& [k, v] : r->versions) s += k + ":" + v + ";";
  // A fixed catalogue profile of minecraft 1.20.1 with fabric 0.15.11. In the rows, a pack matches
  // when both appear with these exact values, and an extra loader key such as quilt does not
  // prevent it.
  PerfilCatalogo perfil;
  perfil.minecraft = "1.20.1";
  perfil.loader = {"fabric", "0.15.11"};
  s += comprobar_versiones(*r, perfil).ok() ? " coinciden" : " no coinciden";
  return s;
}

// Each entry with the algorithm its work is given.
std::string resumen_index(const std::string& texto) {
  // Each entry is printed with the algorithm `preparar_entradas` gave it: its own `hash-format`
  // when present, otherwise the index's.
  auto r = leer_index(texto);
  if (!r) return resumen_fallo(r.fallo());
  std::string s = "files=";
  for (const auto& t : preparar_entradas(*r)) {
    s += t.entrada.file + "@" + t.formato + "=" + t.entrada.hash;
    if (t.entrada.metafile) s += " meta";
    if (t.entrada.preserve) s += " preserve";
    s += ";";
  }
  return s;
}

// What a metafile becomes in the plan under the entry "mods/x.pw.toml".
std::string resumen_meta(const std::string& texto) {
  // Feeds a read metafile to `archivo_de_metaarchivo` as if it came from the entry
  // "mods/x.pw.toml" with sha1. The rows show that the plan's format and hash come from the
  // metafile's `[download]` instead.
  auto r = leer_metaarchivo(texto);
  if (!r) return resumen_fallo(r.fallo());
  TrabajoEntrada t;
  t.entrada.file = "mods/x.pw.toml";
  t.entrada.hash = "00";
  t.entrada.metafile = true;
  t.formato = "sha1";
  auto a = archivo_de_metaarchivo(t, *r);
  // The conversion itself can fail; its full text is returned so the row shows it.
  if (!a) return a.fallo().texto();
  // An empty optional means the metafile is skipped; in the rows this happens only for side
  // exactly "server".
  if (!*a) return "se omite";
  const ArchivoRemoto& x = **a;
  // The path is the entry's folder followed by the metafile's `filename` ("mods/" + "x.jar"), and
  // the hash is lower-cased ("AbCd" becomes "abcd").
  std::string s = x.ruta + " " + x.url.href() + " " + x.formato + ":" + x.hash;
  if (x.opcion)
    s += " opcion(" + x.opcion->clave + "," + x.opcion->nombre + "," + x.opcion->descripcion + "," +
         x.opcion->categoria + "," + (x.opcion->porDefecto ? "sí" : "no") + ")";
  return s;
}

// Whether the expected digest text matches SHA-256("abc").
std::string resumen_digesto(const std::string& texto) {
  // `hash_coincide` ignores letter case but not surrounding blanks or a "sha256:" prefix, as the
  // four Digesto rows show.
  return hash_coincide(texto, *digesto_hex("sha256", "abc")) ? "coincide" : "no coincide";
}

// One table row: which reader runs, the input text and the expected summary line. An empty
// expectation marks a TOML syntax error whose message belongs to the reader.
struct Caso {
  const char* nombre;
  Documento documento;
  std::string texto;
  std::string esperado;
};

// A valid `[download]` table shared by the metafile rows; its hash is mixed case so that the
// lower-casing can be seen.
const std::string kDescarga =
    "[download]\nurl = \"https://cdn.modrinth.com/data/x.jar\"\nhash-format = \"sha512\"\nhash = \"AbCd\"\n";

TEST(DocumentosPack, CasosDeLectura) {
  // Unknown keys are ignored at every level in all three documents. A missing required field is
  // reported at 1:1 or at the start of its table's header. Wrong types name the expected type.
  // Side "Server" is not "server" and installs. An `[option]` yields a choice only with `optional
  // = true`, and then the category is the entry's first folder ("mods"), the key is the entry
  // file, the name comes from `name`, a missing description is empty and a missing default is
  // "no".
  const Caso casos[] = {
      // Pack.
      {"pack sin versions", Documento::Pack,
       "name = \"P\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"AB\"\n",
       "name=P version=- index=index.toml,sha256,AB versions= no coinciden"},
      {"pack completo", Documento::Pack,
       "name = \"P\"\nversion = \"2.1\"\n[index]\nfile = \"i.toml\"\nhash-format = \"sha1\"\nhash = \"x\"\n"
       "[versions]\nminecraft = \"1.20.1\"\nfabric = \"0.15.11\"\nquilt = \"9\"\n",
       "name=P version=2.1 index=i.toml,sha1,x versions=fabric:0.15.11;minecraft:1.20.1;quilt:9; coinciden"},
      {"pack con claves desconocidas en todos los niveles", Documento::Pack,
       "name = \"P\"\nautor = 5\npack-format = \"x:1\"\n[index]\nfile = \"i\"\nhash-format = \"h\"\nhash = "
       "\"x\"\n"
       "otra = [1, 2]\n[options]\nacceptable-game-versions = [\"1.20\"]\n[extra.mas.hondo]\nq = true\n",
       "name=P version=- index=i,h,x versions= no coinciden"},
      {"pack sin index", Documento::Pack, "name = \"P\"\n", "1:1 missing field `index`"},
      {"pack sin name", Documento::Pack, "\n[index]\nfile = \"i\"\nhash-format = \"h\"\nhash = \"x\"\n",
       "1:1 missing field `name`"},
      {"index del pack sin hash", Documento::Pack,
       "name = \"P\"\n\n[index]\nfile = \"i\"\nhash-format = \"h\"\n", "3:1 missing field `hash`"},
      {"index del pack no es tabla", Documento::Pack, "name = \"P\"\nindex = \"i.toml\"\n",
       "2:9 invalid type: string \"i.toml\", expected struct IndexRef"},
      {"versions no es tabla", Documento::Pack,
       "name = \"P\"\nversions = [\"1.20\"]\n[index]\nfile = \"i\"\nhash-format = \"h\"\nhash = \"x\"\n",
       "2:12 invalid type: sequence, expected a map"},
      {"versión numérica", Documento::Pack,
       "name = \"P\"\n[index]\nfile = \"i\"\nhash-format = \"h\"\nhash = \"x\"\n[versions]\nminecraft = "
       "1.2\n",
       "7:13 invalid type: floating point `1.2`, expected a string"},
      {"name numérico", Documento::Pack, "name = 7\n", "1:8 invalid type: integer `7`, expected a string"},
      {"sintaxis rota", Documento::Pack, "name = \"P\"\nindex = [\n", ""},

      // Index.
      {"index sin files", Documento::Index, "hash-format = \"sha256\"\n", "files="},
      {"hash-format propio frente al del index", Documento::Index,
       "hash-format = \"md5\"\n[[files]]\nfile = \"a.txt\"\nhash = \"1\"\n"
       "[[files]]\nfile = \"b.txt\"\nhash = \"2\"\nhash-format = \"sha512\"\nmetafile = false\npreserve = "
       "true\n",
       "files=a.txt@md5=1;b.txt@sha512=2 preserve;"},
      {"files en línea y claves desconocidas", Documento::Index,
       "hash-format = \"sha1\"\ncomentario = \"x\"\n"
       "files = [{file = \"m/a.pw.toml\", hash = \"3\", metafile = true, alias = \"q\", n = {k = 1}}]\n",
       "files=m/a.pw.toml@sha1=3 meta;"},
      {"metafile escrito como texto", Documento::Index,
       "hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\nmetafile = \"true\"\n",
       "5:12 invalid type: string \"true\", expected a boolean"},
      {"entrada sin hash", Documento::Index, "hash-format = \"sha1\"\n\n[[files]]\nfile = \"a\"\n",
       "3:1 missing field `hash`"},
      {"index sin hash-format", Documento::Index, "[[files]]\nfile = \"a\"\nhash = \"1\"\n",
       "1:1 missing field `hash-format`"},
      {"files no es lista", Documento::Index, "hash-format = \"sha1\"\nfiles = \"a\"\n",
       "2:9 invalid type: string \"a\", expected a sequence"},
      {"elemento de files no es tabla", Documento::Index, "hash-format = \"sha1\"\nfiles = [true]\n",
       "2:10 invalid type: boolean `true`, expected struct EntradaIndex"},

      // Metafile.
      {"side server se omite", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\nside = \"server\"\n" + kDescarga, "se omite"},
      {"side Server se instala", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\nside = \"Server\"\n" + kDescarga,
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd"},
      {"side client se instala", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\nside = \"client\"\n" + kDescarga,
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd"},
      {"side both se instala", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\nside = \"both\"\n" + kDescarga,
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd"},
      {"optional false con default true", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\n" + kDescarga + "[option]\noptional = false\ndefault = true\n",
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd"},
      {"option sin optional", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\n" + kDescarga + "[option]\ndefault = true\ndescription = \"d\"\n",
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd"},
      {"optional sin description", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\n" + kDescarga + "[option]\noptional = true\n",
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd opcion(mods/x.pw.toml,X,,mods,no)"},
      {"claves desconocidas en todos los niveles", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\nx-extra = 1\n"
       "[download]\nurl = \"https://cdn.modrinth.com/data/x.jar\"\nhash-format = \"sha512\"\nhash = "
       "\"AbCd\"\n"
       "mode = \"metadata:curseforge\"\n"
       "[option]\noptional = true\ndefault = true\ndescription = \"Sombras\"\npeso = 3.5\n"
       "[update.modrinth]\nmod-id = \"AANobbMI\"\n",
       "mods/x.jar https://cdn.modrinth.com/data/x.jar sha512:abcd opcion(mods/x.pw.toml,X,Sombras,mods,sí)"},
      {"metafile sin download", Documento::Meta, "name = \"X\"\nfilename = \"x.jar\"\n",
       "1:1 missing field `download`"},
      {"download sin url", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\n[download]\nhash-format = \"sha1\"\nhash = \"1\"\n",
       "3:1 missing field `url`"},
      {"option no es tabla", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\noption = true\n" + kDescarga,
       "3:10 invalid type: boolean `true`, expected struct Opcion"},
      {"download no es tabla", Documento::Meta, "name = \"X\"\nfilename = \"x.jar\"\ndownload = 1\n",
       "3:12 invalid type: integer `1`, expected struct Descarga"},
      {"default como texto", Documento::Meta,
       "name = \"X\"\nfilename = \"x.jar\"\n" + kDescarga + "[option]\noptional = true\ndefault = \"yes\"\n",
       "9:11 invalid type: string \"yes\", expected a boolean"},

      // Digest texts, compared with SHA-256("abc").
      {"digesto en minúsculas", Documento::Digesto,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "coincide"},
      {"digesto en mayúsculas", Documento::Digesto,
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "coincide"},
      {"digesto con blanco final", Documento::Digesto,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ", "no coincide"},
      {"digesto con prefijo", Documento::Digesto,
       "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "no coincide"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string obtenido;
    switch (c.documento) {
      case Documento::Pack:
        obtenido = resumen_pack(c.texto);
        break;
      case Documento::Index:
        obtenido = resumen_index(c.texto);
        break;
      case Documento::Meta:
        obtenido = resumen_meta(c.texto);
        break;
      case Documento::Digesto:
        obtenido = resumen_digesto(c.texto);
        break;
    }
    if (c.esperado.empty()) {
      // A syntax error: the TOML reader's own message and column, on the
      // line where the document broke off.
      EXPECT_EQ(obtenido.rfind("2:", 0), 0u) << obtenido;
    } else {
      EXPECT_EQ(obtenido, c.esperado);
    }
  }
}

TEST(DocumentosPack, InformeCompletoVaEnFormato) {
  // The `metafile = "true"` row again, this time looking at the whole report rather than its
  // summary.
  auto r = leer_index("hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\nmetafile = \"true\"\n");
  ASSERT_FALSE(r.ok());
  // The argument holds the reader's full framed report: the position line, a gutter line, the
  // offending line with its number, a caret under column 12, and the message last.
  EXPECT_EQ(r.fallo(), Fallo::formato("TOML parse error at line 5, column 12\n"
                                      "  |\n"
                                      "5 | metafile = \"true\"\n"
                                      "  |            ^\n"
                                      "invalid type: string \"true\", expected a boolean"));
  // `texto()` puts "Formato inválido: " in front of that same report.
  EXPECT_EQ(r.fallo().texto().rfind("Formato inválido: TOML parse error at line 5, column 12\n", 0), 0u);

  // The reader's own syntax report keeps the same frame around its message.
  auto s = leer_metaarchivo("name = \"X\"\r\nfilename = = 1\r\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.fallo().tipo(), TipoFallo::Formato);
  EXPECT_EQ(s.fallo().argumento().rfind("TOML parse error at line 2, column ", 0), 0u)
      << s.fallo().argumento();
  EXPECT_NE(s.fallo().argumento().find("\n2 | filename = = 1\n"), std::string::npos) << s.fallo().argumento();
}

// A dotted key of `n` parts, each `parte`.
std::string partes(std::size_t n, const std::string& parte = "a") {
  std::string s = parte;
  for (std::size_t i = 1; i < n; ++i) s += "." + parte;
  return s;
}

// A text of `n` dots between words, as a long name or address may hold.
std::string puntos(std::size_t n) { return partes(n + 1, "x"); }

// A valid `[index]` table placed after each deep key, so a pack that is not refused reads as
// `kPackLeido`.
const std::string kIndexPack = "[index]\nfile = \"i\"\nhash-format = \"h\"\nhash = \"x\"\n";
const std::string kPackLeido = "name=P version=- index=i,h,x versions= no coinciden";
// The message for a key path over the limit of 128 parts.
const std::string kHondo = "key path of more than 128 parts";

TEST(DocumentosPack, ClavesDemasiadoHondasSeRechazanSinRomperElLector) {
  // A dotted key may have 128 parts in all, counting the current table header and every enclosing
  // inline-table key. The column reported is the start of part 129: 257 for a bare key, 258 after
  // "[" and 259 after "[[". After a byte order mark it is still 258, so those bytes do not count
  // as columns. In "x = {a.a…}" the "x" is part 1, so the 128th "a" at column 260 is part 129.
  // Likewise "files" counts once before the inline table at column 37. Blanks around dots only
  // move the column (1+128*4), and a new header starts the count again.
  const Caso casos[] = {
      // Far too deep: the TOML reader would overflow the stack on these.
      {"clave de 40.000 partes", Documento::Pack, "name = \"P\"\n" + partes(40'000) + " = 1\n" + kIndexPack,
       "2:257 " + kHondo},
      {"cabecera de 40.000 partes", Documento::Index, "hash-format = \"sha1\"\n\n[" + partes(40'000) + "]\n",
       "3:258 " + kHondo},
      {"cabecera tras la marca de orden de bytes", Documento::Index,
       "\xEF\xBB\xBF[" + partes(40'000) + "]\nhash-format = \"sha1\"\n", "1:258 " + kHondo},
      {"cabecera de tabla de arreglos", Documento::Index, "hash-format = \"sha1\"\n[[" + partes(40'000) + "]]\n",
       "2:259 " + kHondo},
      {"clave dentro de una tabla en línea", Documento::Meta, "name = \"X\"\nx = {" + partes(40'000) + " = 1}\n",
       "2:260 " + kHondo},
      {"clave dentro de una tabla en línea dentro de un arreglo", Documento::Index,
       "hash-format = \"sha1\"\nfiles = [{file = \"a\", hash = \"1\"}, {" + partes(200) + " = 1}]\n",
       "2:" + std::to_string(37 + 127 * 2) + " " + kHondo},

      // The limit, and what adds up to it.
      {"clave de 128 partes", Documento::Pack, "name = \"P\"\n" + partes(128) + " = 1\n" + kIndexPack, kPackLeido},
      {"clave de 129 partes", Documento::Pack, "name = \"P\"\n" + partes(129) + " = 1\n" + kIndexPack,
       "2:257 " + kHondo},
      {"blancos alrededor de los puntos", Documento::Pack,
       "name = \"P\"\n" + partes(129, "a \t") + " = 1\n" + kIndexPack,
       "2:" + std::to_string(1 + 128 * 4) + " " + kHondo},
      {"cabecera y clave de 64 partes", Documento::Index,
       "hash-format = \"sha1\"\n[" + partes(64) + "]\n" + partes(64, "b") + " = 1\n", "files="},
      {"cabecera de 64 partes y clave de 65", Documento::Index,
       "hash-format = \"sha1\"\n[" + partes(64) + "]\n" + partes(65, "b") + " = 1\n", "3:129 " + kHondo},
      {"tablas en línea anidadas suman sus claves", Documento::Pack,
       "name = \"P\"\n" + partes(64) + " = {" + partes(64, "b") + " = {c = 1}}\n" + kIndexPack,
       "2:" + std::to_string(1 + 127 + 4 + 127 + 4) + " " + kHondo},
      {"una cabecera nueva no suma la anterior", Documento::Index,
       "hash-format = \"sha1\"\n[" + partes(100) + "]\n[" + partes(100, "b") + "]\n" + partes(28, "c") + " = 1\n",
       "files="},

      // A quoted key is one part, whatever it holds.
      {"clave entre comillas con puntos", Documento::Pack,
       "name = \"P\"\n" + partes(127) + ".\"" + puntos(500) + "\" = 1\n" + partes(127, "b") + ".'" + puntos(500) +
           "' = 2\n" + kIndexPack,
       kPackLeido},
      {"clave entre comillas con comillas escapadas", Documento::Pack,
       "name = \"P\"\n" + partes(127) + ".\"x\\\".y\\\\\" = 1\n" + kIndexPack, kPackLeido},

      // Dots in values, addresses and comments never count.
      {"cientos de puntos en textos, direcciones y comentarios", Documento::Meta,
       "# " + puntos(600) + "\nname = \"" + puntos(300) + "\" # " + puntos(300) + "\nfilename = 'x.jar'\n" +
           "notas = \"\"\"\n" + partes(300) + " = 1\n\\\"\"\" " + partes(300) + " = 1\n\"\"\"\n" +
           "literal = '''\n[" + partes(300) + "]\n'''\n" + "cita = '''a''''\n" + "basico = \"\"\"b\"\"\"\"\"\n" +
           "numeros = [1.5, 2.5e3, 1979-05-27T07:32:00.999Z, 07:32:00.5, {v = 0.5}]\n" +
           "[download]\nurl = \"https://cdn.modrinth.com/data/" + puntos(300) + ".jar\"\n" +
           "hash-format = \"sha512\"\nhash = \"AbCd\"\n",
       "mods/x.jar https://cdn.modrinth.com/data/" + puntos(300) + ".jar sha512:abcd"},
      {"un valor con puntos bajo una cabecera honda", Documento::Index,
       "hash-format = \"sha1\"\n[" + partes(127) + "]\nv = 1.5\nw = 1979-05-27T07:32:00.999Z\n" +
           "t = [[0.5, 1.5], [\"a.b.c\"]]\n",
       "files="},
      {"tras un texto de varias líneas la clave honda sigue contando", Documento::Pack,
       "name = \"P\"\nnotas = \"\"\"\n\\\"\"\"\n" + puntos(10) + "\"\"\"\n" + partes(129) + " = 1\n" + kIndexPack,
       "5:257 " + kHondo},
      {"tras un texto literal con comillas al final la clave honda sigue contando", Documento::Pack,
       "name = \"P\"\ncita = '''x'''''\n" + partes(129) + " = 1\n" + kIndexPack, "3:257 " + kHondo},
      {"tras un comentario con comillas la clave honda sigue contando", Documento::Pack,
       "name = \"P\" # \"\"\" '\n" + partes(129) + " = 1\n" + kIndexPack, "2:257 " + kHondo},
  };
  // The Digesto arm does nothing: this table has no digest rows, and the arm exists only to cover
  // every enumerator.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    switch (c.documento) {
      case Documento::Pack:
        EXPECT_EQ(resumen_pack(c.texto), c.esperado);
        break;
      case Documento::Index:
        EXPECT_EQ(resumen_index(c.texto), c.esperado);
        break;
      case Documento::Meta:
        EXPECT_EQ(resumen_meta(c.texto), c.esperado);
        break;
      case Documento::Digesto:
        break;
    }
  }

  // The same report as every other reading failure.
  auto r = leer_index("hash-format = \"sha1\"\n[a]\n" + partes(128, "b") + " = 1\n");
  // Header "[a]" is part 1, so the 128th "b" is part 129, at column 1+127*2 = 255.
  ASSERT_FALSE(r.ok());
  // The depth refusal uses the same frame as other reading failures, with the caret preceded by "
  // |" and 255 spaces.
  EXPECT_EQ(r.fallo(), Fallo::formato("TOML parse error at line 3, column 255\n"
                                      "  |\n"
                                      "3 | " +
                                      partes(128, "b") + " = 1\n" + "  |" + std::string(255, ' ') + "^\n" +
                                      "key path of more than 128 parts"));
  EXPECT_EQ(r.fallo().texto().rfind("Formato inválido: TOML parse error at line 3, column 255\n", 0), 0u);
}

TEST(DocumentosPack, ValoresCompletosDelMetaarchivo) {
  // Checks every field rather than a summary. `default` is stored as `por_defecto` and
  // `hash-format` as `hash_format`, and the hash keeps its case ("ABC") at this stage, before the
  // plan lower-cases it.
  auto r = leer_metaarchivo(
      "name = \"Sodium\"\nfilename = \"sodium.jar\"\nside = \"client\"\n"
      "[download]\nurl = \"https://cdn.modrinth.com/s.jar\"\nhash-format = \"sha1\"\nhash = \"ABC\"\n"
      "[option]\noptional = true\ndefault = true\ndescription = \"Rendimiento\"\n");
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r,
            (MetaArchivo{
                .name = "Sodium",
                .filename = "sodium.jar",
                .side = "client",
                .download = {.url = "https://cdn.modrinth.com/s.jar", .hash_format = "sha1", .hash = "ABC"},
                .option = Opcion{.optional = true, .por_defecto = true, .description = "Rendimiento"}}));
}

}  // namespace
}  // namespace vurmo
