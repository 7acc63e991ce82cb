/*
 * Tests two parts of the installer. The first is ruta_segura, which joins a path text from a
 * profile onto a base folder or refuses it with Fallo::ruta carrying the whole text. The second is
 * the incremental hash, which must be used as hash_nuevo, then any number of hash_agregar calls,
 * then hash_terminar, and which returns lowercase hex. The path table checks each refusal rule
 * next to near misses that must still pass. The hash tests feed known-answer vectors in many piece
 * sizes and check that where the input is cut never changes the digest.
 */
#include "instalador/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurmo {
namespace {

using namespace std::string_literals;

// ruta is a std::string rather than a char pointer so a row can hold an embedded NUL, as the
// "a\0b"s row does.
struct CasoRuta {
  std::string ruta;
  const char* esperado;  // the result below "/base", or nullptr when refused
};

TEST(RutaSegura, TablaDeRutas) {
  // By these rows, a reserved name is matched on the stem before the first dot and in any case, so
  // nul.tar.gz and Aux are refused. com and lpt count only with a single digit from 1 to 9, which
  // leaves com10, COM0 and LPT accepted. con .x passes because its stem keeps the blank. The
  // program's folder name is refused only as the first part, so config/.vurmosync/x passes.
  const CasoRuta casos[] = {
      // Accepted.
      {.ruta = "mods/a.jar", .esperado = "/base/mods/a.jar"},
      {.ruta = "mods/ñandú.jar", .esperado = "/base/mods/ñandú.jar"},
      {.ruta = "ñandú", .esperado = "/base/ñandú"},
      {.ruta = " leading/blank", .esperado = "/base/ leading/blank"},
      {.ruta = "com10.txt", .esperado = "/base/com10.txt"},
      {.ruta = "saves/com10", .esperado = "/base/saves/com10"},
      {.ruta = "COM0", .esperado = "/base/COM0"},
      {.ruta = "LPT", .esperado = "/base/LPT"},
      {.ruta = "console.txt", .esperado = "/base/console.txt"},
      {.ruta = "xcon", .esperado = "/base/xcon"},
      {.ruta = "con .x", .esperado = "/base/con .x"},
      {.ruta = ".hidden", .esperado = "/base/.hidden"},
      {.ruta = "config/.vurmosync/x", .esperado = "/base/config/.vurmosync/x"},
      {.ruta = ".vurmosync2", .esperado = "/base/.vurmosync2"},
      {.ruta = ".vurmosync2/x", .esperado = "/base/.vurmosync2/x"},
      {.ruta = ".vurmosync.bak", .esperado = "/base/.vurmosync.bak"},
      {.ruta = "a/b/c/d.e.f", .esperado = "/base/a/b/c/d.e.f"},
      {.ruta = "emoji-\xF0\x9F\x98\x80", .esperado = "/base/emoji-\xF0\x9F\x98\x80"},
      // Refused: the shape of the text.
      {.ruta = "", .esperado = nullptr},
      {.ruta = "\\", .esperado = nullptr},
      {.ruta = "mods\\a.jar", .esperado = nullptr},
      {.ruta = ":", .esperado = nullptr},
      {.ruta = "C:/x", .esperado = nullptr},
      {.ruta = "mods/a:b.jar", .esperado = nullptr},
      {.ruta = "/etc/x", .esperado = nullptr},
      {.ruta = "/", .esperado = nullptr},
      // Control characters, ASCII and C1, and ill-formed UTF-8.
      {.ruta = "mods/a\tb.jar", .esperado = nullptr},
      {.ruta = "mods/a\nb.jar", .esperado = nullptr},
      {.ruta = "a\x7F", .esperado = nullptr},
      {.ruta = "a\xC2\x85z", .esperado = nullptr},
      {.ruta = "a\xC2\x9F", .esperado = nullptr},
      {.ruta = "a\0b"s, .esperado = nullptr},
      {.ruta = "a\xFFz", .esperado = nullptr},
      {.ruta = "a\xC0\xAF", .esperado = nullptr},
      {.ruta = "a\xED\xA0\x80", .esperado = nullptr},
      {.ruta = "a\xE2\x82", .esperado = nullptr},
      // Empty, "." and ".." parts.
      {.ruta = "mods//a.jar", .esperado = nullptr},
      {.ruta = "mods/", .esperado = nullptr},
      {.ruta = "./mods/a.jar", .esperado = nullptr},
      {.ruta = "mods/./a.jar", .esperado = nullptr},
      {.ruta = "mods/../x", .esperado = nullptr},
      {.ruta = "..", .esperado = nullptr},
      {.ruta = ".", .esperado = nullptr},
      // A trailing dot or blank.
      {.ruta = "mods/a.jar.", .esperado = nullptr},
      {.ruta = "mods/a.jar ", .esperado = nullptr},
      {.ruta = "mods /a.jar", .esperado = nullptr},
      {.ruta = "...", .esperado = nullptr},
      // Reserved device names, by stem.
      {.ruta = "config/con.json", .esperado = nullptr},
      {.ruta = "con", .esperado = nullptr},
      {.ruta = "Aux", .esperado = nullptr},
      {.ruta = "saves/com1", .esperado = nullptr},
      {.ruta = "lpt9.txt", .esperado = nullptr},
      {.ruta = "nul.tar.gz", .esperado = nullptr},
      {.ruta = "PRN", .esperado = nullptr},
      // The program's own folder, first part only, any case.
      {.ruta = ".vurmosync", .esperado = nullptr},
      {.ruta = ".vurmosync/estado.json", .esperado = nullptr},
      {.ruta = ".VurmoSync/x", .esperado = nullptr},
      {.ruta = ".VURMOSYNC", .esperado = nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE("ruta: \"" + c.ruta + "\"");
    const auto r = ruta_segura("/base", c.ruta);
    if (c.esperado) {
      ASSERT_TRUE(r.ok()) << r.fallo();
      EXPECT_EQ(r->string(), c.esperado);
    } else {
      // The streamed *r is evaluated only when the assertion fails, that is when r does hold a
      // path, so it prints what was wrongly accepted.
      ASSERT_FALSE(r.ok()) << *r;
      // The whole text, exactly as given, whatever rule refused it.
      EXPECT_EQ(r.fallo(), Fallo::ruta(c.ruta));
    }
  }
}

// The message keeps its colon and blank even for an empty path, so the text is the prefix alone,
// and path refusals carry the code seguridad.
TEST(RutaSegura, RutaVaciaMuestraElMensajeConDosPuntos) {
  const auto r = ruta_segura("/base", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(), "Ruta no permitida en el perfil: ");
  EXPECT_EQ(r.fallo().codigo(), "seguridad");
}

TEST(RutaSegura, SiempreQuedaDentroDeLaBase) {
  // Each component is appended, so the result never climbs out of the base.
  const auto r = ruta_segura("/juego/base", "a/b.c/d");
  ASSERT_TRUE(r.ok());
  // Iterating a std::filesystem::path yields the root "/" first and then each name, so the base
  // and the three parts show up as separate elements.
  const std::vector<std::string> partes(r->begin(), r->end());
  EXPECT_EQ(partes, (std::vector<std::string>{"/", "juego", "base", "a", "b.c", "d"}));
  // With an empty base, the path text comes back unchanged as a relative path.
  EXPECT_EQ(ruta_segura("", "mods/a.jar")->string(), "mods/a.jar");
}

struct Vector {
  const char* formato;
  std::string datos;
  const char* hex;
};

std::vector<Vector> vectores_estandar() {
  // c448 is 56 bytes and c896 is 112 bytes, one past the 55 and 111 bytes that fit with padding in
  // a single 64-byte block (SHA-1, SHA-256) or 128-byte block (SHA-512), so each needs an extra
  // padding block.
  const std::string c448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string c896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqr"
      "stnop"
      "qrstu";
  // With the {1 << 20} split the million bytes go in as one piece, while {65536} gives sixteen
  // pieces, the last one 16960 bytes.
  const std::string millon(1000000, 'a');
  return {
      {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", c448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1", c896, "a49b2446a02c645bf419f995b67091253a04a259"},
      {"sha1", millon, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", c448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", c896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"sha256", millon, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"sha512", "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b93"
       "1bd4741"
       "7a81a538327af927da3e"},
      {"sha512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643c"
       "e80e2a9ac94fa54ca49f"},
      {"sha512", c448,
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad8"
       "5c7a71d"
       "d70354ec631238ca3445"},
      {"sha512", c896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d32"
       "9eeb6dd"
       "26545e96e55b874be909"},
      {"sha512", millon,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009"
       "c5c2c49"
       "aa2e4eadb217ad8cc09b"},
  };
}

// Feeds datos to a fresh hash in pieces whose sizes cycle through trozos, then returns the hex
// digest. trozos must not be empty and must hold a nonzero size when datos is not empty. A zero
// adds an empty piece: with {0, 5} and 12 bytes the pieces are 0, 5, 0, 5, 0, 2. substr clamps the
// last piece and i advances by the same clamped amount, so the loop ends exactly at the end of
// datos.
std::string digerir_en_trozos(const char* formato, std::string_view datos,
                              const std::vector<size_t>& trozos) {
  auto h = hash_nuevo(formato);
  EXPECT_TRUE(h.ok());
  size_t i = 0;
  for (size_t k = 0; i < datos.size(); ++k) {
    const size_t n = trozos[k % trozos.size()];
    hash_agregar(*h, datos.substr(i, n));
    i += std::min(n, datos.size() - i);
  }
  return hash_terminar(std::move(*h));
}

TEST(HashParcial, VectoresEstandarEnTrozosDeMuchosTamanos) {
  // Sizes around the 64- and 128-byte blocks and the 55/111-byte padding
  // limits, larger reads, and a mix with empty pieces in between.
  const std::vector<std::vector<size_t>> repartos = {
      {1},   {2},   {3},   {7},   {55},  {56},   {63},    {64},      {65},
      {111}, {112}, {127}, {128}, {129}, {1000}, {65536}, {1 << 20}, {0, 5, 0, 64, 127, 1, 0, 300, 4096}};
  for (const auto& v : vectores_estandar()) {
    SCOPED_TRACE(std::string(v.formato) + " de " + std::to_string(v.datos.size()) + " bytes");
    for (const auto& reparto : repartos) {
      // Single pieces under 64 bytes are skipped for the million-byte input, which with {1} would
      // mean a million calls for each hash.
      if (reparto.size() == 1 && reparto[0] < 64 && v.datos.size() > 100000) continue;  // keep it quick
      EXPECT_EQ(digerir_en_trozos(v.formato, v.datos, reparto), v.hex) << "primer trozo " << reparto[0];
    }
  }
}

TEST(HashParcial, CualquierCorteDaElMismoResultado) {
  std::string datos(201, '\0');
  // Fills 201 bytes with i*37+11 truncated to a char. Since 37 is odd, all the values differ
  // modulo 256, and 201 bytes span more than one block for every hash.
  for (size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 37 + 11);
  for (const char* formato : {"sha1", "sha256", "sha512"}) {
    SCOPED_TRACE(formato);
    auto entero = hash_nuevo(formato);
    ASSERT_TRUE(entero.ok());
    hash_agregar(*entero, datos);
    const std::string esperado = hash_terminar(std::move(*entero));

    auto h = hash_nuevo(formato);
    ASSERT_TRUE(h.ok());
    // Cuts after the first byte so every block boundary falls inside the second piece, then
    // appends an empty view, which must leave the state unchanged.
    hash_agregar(*h, std::string_view(datos).substr(0, 1));
    hash_agregar(*h, std::string_view(datos).substr(1, 200));
    hash_agregar(*h, std::string_view());
    const std::string texto = hash_terminar(std::move(*h));
    EXPECT_EQ(texto, esperado);
    // Besides matching the one-piece digest, the text must use lowercase hex only, the form the
    // vectors above are written in.
    EXPECT_EQ(texto.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(HashParcial, FormatoNoSoportado) {
  // Names are matched exactly: upper case, a dash and a trailing blank each make a name
  // unsupported, and so does the empty name.
  for (const char* nombre : {"SHA1", "SHA256", "sha-256", "md5", "", "sha512 "}) {
    SCOPED_TRACE(nombre);
    const auto h = hash_nuevo(nombre);
    ASSERT_FALSE(h.ok());
    // The failure is built by Fallo::formato with the name appended, and its texto() puts the
    // Formato inválido prefix in front.
    EXPECT_EQ(h.fallo(), Fallo::formato("formato de hash no soportado: "s + nombre));
    EXPECT_EQ(h.fallo().texto(), "Formato inválido: formato de hash no soportado: "s + nombre);
  }
}

}  // namespace
}  // namespace vurmo
