/*
 * Tests the base64 codec, the UTF-8 check and the minisign verifier, then cross-checks the
 * verifier against the installed minisign command-line tool in both directions. Verifier cases
 * start from signatures made by the fixture signer (Firmante), whose OpcionesFirma give CRLF
 * lines, other tags, a missing prefix, non-UTF-8 bytes or an altered trusted comment. The line and
 * byte helpers then break one line or one decoded byte at a time. Cases that carry two faults pin
 * the order of the checks, because comprobar compares the whole Fallo against Fallo::firma of the
 * expected text. Tool tests find minisign on PATH, run it through posix_spawn with no shell, and
 * are skipped when it is absent.
 */
#include "base/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/despliegue.h"
#include "base/texto_unicode.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/firmante.h"

// Passed to posix_spawn so the spawned tool gets this process's environment, PATH included.
extern char** environ;

namespace vurmo {
namespace {

using prueba::Firmante;
using prueba::OpcionesFirma;
using namespace std::string_literals;

// ---------------------------------------------------------------- base64

TEST(Base64, VectoresYIdaYVuelta) {
  // The last pair is built with an explicit length of 5, because the constructor from a plain
  // literal would stop at the embedded NUL byte.
  const std::pair<std::string, std::string> vectores[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x3e?", 5), "//4APj8="},
  };
  for (const auto& [bytes, texto] : vectores) {
    // Labels any failure inside the loop with the encoded text of that pair.
    SCOPED_TRACE(texto);
    EXPECT_EQ(base64_codificar(bytes), texto);
    auto r = base64_decodificar(texto);
    // Decoding returns a result object; on failure it carries a Fallo, which is printed with the
    // assertion.
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, bytes);
  }
  // Every length and every byte value survive the round trip.
  std::string todos;
  // Byte values 0 to 255 in order; the cast wraps values above 127 when char is signed, so each
  // byte value still appears once.
  for (int i = 0; i < 256; ++i) todos += static_cast<char>(i);
  // The step grows with n: lengths 0 to 16 one by one, then 18, 20 and so on, with wider gaps
  // later. Every padding case is covered early, without running all 257 round trips.
  for (std::size_t n = 0; n <= todos.size(); n += 1 + n / 16) {
    auto r = base64_decodificar(base64_codificar(todos.substr(0, n)));
    ASSERT_TRUE(r.ok()) << n;
    EXPECT_EQ(*r, todos.substr(0, n));
  }
}

// Each input must be refused as a format error whose argument starts with the given prefix, not
// merely refused.
TEST(Base64, DecodificacionEstricta) {
  const char* invalidos[] = {
      "Zg",          // no padding
      "Zg=",         // short padding
      "Zm9vY",       // length not a multiple of 4
      "Zh==",        // non-zero bits after the last byte
      "Zm9=",        // the same with one "="
      "Zm9v\n",      // white space
      " Zm9v",       //
      "Zm 9v",       //
      "Zm9v====",    // a whole group of padding
      "Z===",        // too much padding
      "=Zg=",        // padding in front
      "Zg==Zg==",    // padding in the middle
      "Zm=v",        //
      "-_8=",        // URL-safe alphabet
      "Zm9v\xc3\xa9",  // non-ASCII
  };
  for (const char* t : invalidos) {
    SCOPED_TRACE(t);
    auto r = base64_decodificar(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
    EXPECT_TRUE(r.fallo().argumento().starts_with("base64 inválido: ")) << r.fallo();
  }
  // The string_view carries an explicit length of 4, so the NUL after "Zg=" is part of the input.
  // A plain C string would stop at the NUL and only test "Zg=", which is already listed.
  EXPECT_EQ(base64_decodificar(std::string_view("Zg=\0", 4)).ok(), false);
}

// ---------------------------------------------------------------- UTF-8

TEST(Utf8, ValidosEInvalidos) {
  // One byte string and whether es_utf8 must accept it.
  struct Caso {
    std::string bytes;
    bool valido;
  };
  // Valid cases sit at the edges of each encoded length and around the surrogate gap. Invalid ones
  // are one step past those edges, truncated, or carry a bad continuation byte.
  const Caso casos[] = {
      {"", true},
      {"abc", true},
      {std::string("a\0b", 3), true},
      {"\xc3\xb1", true},              // ñ
      {"\xe2\x82\xac", true},          // €
      {"\xed\x9f\xbf", true},          // U+D7FF, last before the surrogates
      {"\xee\x80\x80", true},          // U+E000, first after them
      {"\xef\xbf\xbf", true},          // U+FFFF
      {"\xf0\x90\x80\x80", true},      // U+10000
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\x80", false},                 // lone continuation byte
      {"\xbf", false},                 //
      {"\xc0\x80", false},             // overlong NUL
      {"\xc1\xbf", false},             // overlong 2-byte
      {"\xe0\x80\x80", false},         // overlong 3-byte
      {"\xe0\x9f\xbf", false},         // overlong U+07FF
      {"\xed\xa0\x80", false},         // U+D800
      {"\xed\xbf\xbf", false},         // U+DFFF
      {"\xf0\x80\x80\x80", false},     // overlong 4-byte
      {"\xf0\x8f\xbf\xbf", false},     // overlong U+FFFF
      {"\xf4\x90\x80\x80", false},     // U+110000
      {"\xf5\x80\x80\x80", false},     //
      {"\xff", false},                 //
      {"\xfe\xff", false},             //
      {"\xc3", false},                 // truncated at the end
      {"\xe2\x82", false},             //
      {"\xf0\x90\x80", false},         //
      {"\xc3\x28", false},             // bad continuation
      {"\xe2\x28\xa1", false},         //
      {"\xe2\x82\x28", false},         //
      {"\xf0\x90\x28\xbc", false},     //
      {"ok\xc3\xb1ok\xff", false},     // bad byte after good text
  };
  for (const auto& c : casos) {
    // PrintToString escapes the bytes, so a failing invalid sequence shows readably in the trace.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(es_utf8(c.bytes), c.valido);
  }
}

// ---------------------------------------------------------------- minisign

constexpr const char* kCodificacion = "Invalid encoding in minisign data";
// These texts are compared exactly, because comprobar checks the whole Fallo and not just its
// type.
constexpr const char* kAlgoritmo = "This signature algorithm is not supported by this implementation";
constexpr const char* kOtraLlave = "The signature was created with a different key than the one provided";
constexpr const char* kLegada = "Unexpected signature algorithm";
constexpr const char* kVerificacion = "The signature verification failed";
constexpr const char* kNoEsTexto = "firma no es texto";
// A std::string rather than a const char*, so that kLlaveInvalida + kCodificacion concatenates;
// two pointers cannot be added.
const std::string kLlaveInvalida = "llave pública inválida: ";
// A key text holding only a comment line and no key line. The verifier refuses it with an encoding
// error, and the embedded-key test compares against it.
constexpr const char* kMarcador = "untrusted comment: VurmoSync sin llave configurada\n";

// Only lines ended by '\n' are kept: "a\nb" gives {"a"}. A CR before the newline stays in the
// line.
std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> v;
  std::size_t ini = 0;
  for (std::size_t fin; (fin = texto.find('\n', ini)) != std::string::npos; ini = fin + 1)
    v.push_back(texto.substr(ini, fin - ini));
  return v;
}

// Appends '\n' after every line, so unir(lineas(t)) gives back t only when t ends in a newline, as
// the signer's output does.
std::string unir(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Line `n` of a text replaced by the base64 of `cambio` applied to its bytes.
template <class F>
std::string cambiar_binario(const std::string& texto, std::size_t n, F cambio) {
  auto v = lineas(texto);
  // Dereferences the decode result without checking, so line n must already be valid base64.
  std::string bytes = *base64_decodificar(v.at(n));
  cambio(bytes);
  v.at(n) = base64_codificar(bytes);
  return unir(v);
}

// Swaps one whole line, keeping every other line and the final newline.
std::string cambiar_linea(const std::string& texto, std::size_t n, std::string nueva) {
  auto v = lineas(texto);
  v.at(n) = std::move(nueva);
  return unir(v);
}

// One verifier case: the key text, the signed content, the signature text, and the expected
// message.
struct CasoFirma {
  std::string nombre;
  std::string llave;
  std::string archivo;
  std::string firma;
  std::optional<std::string> error;  // the Firma argument, or empty when it verifies
};

class Minisign : public testing::Test {
 protected:
  // Two independent signers; b gives signatures with a key id that differs from a's. Members are
  // set up in declaration order, so a must come before llave and firma, which are computed from
  // it.
  Firmante a, b;
  // The content ends in bytes that are not valid UTF-8. Only the signature has to be text, not the
  // signed file.
  const std::string archivo = "{\"version\": 1, \"perfiles\": []}\n\x01\x02\xff";
  const std::string llave = a.llave_publica();
  const std::string firma = a.firmar(archivo);

  // Takes a plain function pointer; the captureless lambdas in the cases convert to it.
  std::string firma_con(void (*ajuste)(OpcionesFirma&)) const {
    OpcionesFirma o;
    ajuste(o);
    return a.firmar(archivo, o);
  }

  // A case with no error must verify. Otherwise the result must equal Fallo::firma of the expected
  // text, which fixes both the type and the message.
  static void comprobar(const CasoFirma& c) {
    SCOPED_TRACE(c.nombre);
    auto r = verificar_minisign(c.llave, c.archivo, c.firma);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << r.fallo();
      return;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::firma(*c.error));
  }
};

// 113 = 55 + 56 + two newlines. 55 is the 39-character prefix plus 16 hex digits of the id. 56 is
// the base64 of 42 bytes: a 2-byte tag, an 8-byte id and a 32-byte key. 152 is the base64 of all
// 113 bytes.
TEST_F(Minisign, FormatoDeLaLlaveDelFirmante) {
  EXPECT_EQ(llave.size(), 113u);
  auto v = lineas(llave);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "untrusted comment: minisign public key " + a.id_hex());
  EXPECT_EQ(v[0].size(), 55u);
  EXPECT_EQ(v[1].size(), 56u);
  EXPECT_TRUE(v[1].starts_with("RW")) << "the tag \"Ed\" in base64";
  EXPECT_EQ(a.llave_publica_base64().size(), 152u);
  EXPECT_EQ(lineas(firma).size(), 4u);
}

// A signer restored from its kept secret key and id signs for the same
// public key file; a text that is no Ed25519 key is refused.
TEST_F(Minisign, FirmanteRestauradoDeSuLlaveSecreta) {
  // Rebuilt from the PEM secret key and the id. It must give the same key file, and its signatures
  // must verify only against a's key.
  const Firmante restaurado(a.llave_secreta_pem(), a.id());
  EXPECT_EQ(restaurado.llave_publica(), llave);
  EXPECT_TRUE(verificar_minisign(llave, archivo, restaurado.firmar(archivo)).ok());
  EXPECT_FALSE(verificar_minisign(b.llave_publica(), archivo, restaurado.firmar(archivo)).ok());
  EXPECT_THROW(Firmante("no es una llave", a.id()), std::invalid_argument);
  EXPECT_THROW(Firmante(a.llave_secreta_pem(), "corto"), std::invalid_argument);
}

// Case groups follow the verifier's order of checks; a case with two faults shows which check runs
// first.
TEST_F(Minisign, CasosDeLaFirma) {
  // Flips the lowest bit of byte 3, so the 'e' of "version" becomes 'd'.
  const std::string alterado = [&] {
    std::string s = archivo;
    s[3] ^= 0x01;
    return s;
  }();
  const CasoFirma casos[] = {
      {"válida", llave, archivo, firma, {}},
      {"archivo vacío", llave, "", a.firmar(""), {}},
      {"líneas CRLF", llave, archivo, firma_con([](OpcionesFirma& o) { o.crlf = true; }), {}},
      {"sin salto de línea final", llave, archivo, firma.substr(0, firma.size() - 1), {}},
      {"líneas después de la cuarta", llave, archivo, firma + "otra cosa\n\xc3\xb1\n", {}},
      {"comentario confiable vacío", llave, archivo,
       firma_con([](OpcionesFirma& o) { o.comentario_confiable = ""; }), {}},
      {"llave con una línea en blanco antes", "\n" + llave, archivo, firma, {}},
      {"llave rodeada de blancos", " \t\r\n\n" + llave + "\n \n", archivo, firma, {}},
      {"llave con CRLF", cambiar_linea(llave, 0, lineas(llave)[0] + "\r"), archivo, firma, {}},
      {"llave con etiqueta ED", cambiar_binario(llave, 1, [](std::string& s) { s[1] = 'D'; }), archivo, firma, {}},

      // Step 3: the signature must be text, before anything else is read.
      {"firma no UTF-8", llave, archivo, firma_con([](OpcionesFirma& o) { o.no_utf8 = true; }), kNoEsTexto},
      {"firma no UTF-8 y llave inválida", kMarcador, archivo,
       firma_con([](OpcionesFirma& o) { o.no_utf8 = true; }), kNoEsTexto},

      // Step 4: the key.
      {"llave de marcador", kMarcador, archivo, firma, kLlaveInvalida + kCodificacion},
      {"llave vacía", "", archivo, firma, kLlaveInvalida + kCodificacion},
      {"llave sin segunda línea", lineas(llave)[0] + "\n\n", archivo, firma, kLlaveInvalida + kCodificacion},
      {"llave con base64 inválido", cambiar_linea(llave, 1, "RW" + std::string(53, 'Q') + "!"), archivo, firma,
       kLlaveInvalida + kCodificacion},
      {"llave con línea en blanco en medio", lineas(llave)[0] + "\n\n" + lineas(llave)[1] + "\n", archivo, firma,
       kLlaveInvalida + kCodificacion},
      {"llave de 41 bytes", cambiar_binario(llave, 1, [](std::string& s) { s.pop_back(); }), archivo, firma,
       kLlaveInvalida + kCodificacion},
      {"llave de 43 bytes", cambiar_binario(llave, 1, [](std::string& s) { s += 'x'; }), archivo, firma,
       kLlaveInvalida + kCodificacion},
      {"llave con etiqueta Xd", cambiar_binario(llave, 1, [](std::string& s) { s[0] = 'X'; }), archivo, firma,
       kLlaveInvalida + kAlgoritmo},
      {"llave con etiqueta Ex", cambiar_binario(llave, 1, [](std::string& s) { s[1] = 'x'; }), archivo, firma,
       kLlaveInvalida + kAlgoritmo},
      {"llave inválida antes que firma mal formada", kMarcador, archivo, "basura\n", kLlaveInvalida + kCodificacion},

      // Step 5: the signature's lines.
      {"firma vacía", llave, archivo, "", kCodificacion},
      {"firma de una línea", llave, archivo, lineas(firma)[0] + "\n", kCodificacion},
      {"firma de tres líneas", llave, archivo, firma.substr(0, firma.rfind('\n', firma.size() - 2) + 1),
       kCodificacion},
      {"firma con solo CR", llave, archivo,
       [&] {
         // Every LF becomes CR, so no line end is found at all. CRLF endings are accepted, but a
         // lone CR is not.
         std::string s = firma;
         for (char& c : s)
           if (c == '\n') c = '\r';
         return s;
       }(),
       kCodificacion},
      {"sin prefijo trusted comment", llave, archivo, firma_con([](OpcionesFirma& o) { o.sin_prefijo = true; }),
       kCodificacion},
      {"prefijo sin el blanco", llave, archivo, cambiar_linea(firma, 2, "trusted comment:"), kCodificacion},
      {"prefijo en mayúsculas", llave, archivo, cambiar_linea(firma, 2, "Trusted comment: x"), kCodificacion},
      {"línea 2 con base64 inválido", llave, archivo, cambiar_linea(firma, 1, lineas(firma)[1] + " "),
       kCodificacion},
      {"línea 2 sin relleno", llave, archivo, cambiar_linea(firma, 1, lineas(firma)[1].substr(0, 99)),
       kCodificacion},
      {"línea 2 de 73 bytes", llave, archivo, cambiar_binario(firma, 1, [](std::string& s) { s.pop_back(); }),
       kCodificacion},
      {"línea 2 de 75 bytes", llave, archivo, cambiar_binario(firma, 1, [](std::string& s) { s += '\0'; }),
       kCodificacion},
      {"línea 4 de 63 bytes", llave, archivo, cambiar_binario(firma, 3, [](std::string& s) { s.pop_back(); }),
       kCodificacion},
      {"línea 4 vacía", llave, archivo, cambiar_linea(firma, 3, ""), kCodificacion},
      {"etiqueta no soportada", llave, archivo, firma_con([](OpcionesFirma& o) { o.etiqueta = "XY"; }),
       kAlgoritmo},
      {"etiqueta ed", llave, archivo, firma_con([](OpcionesFirma& o) { o.etiqueta = "ed"; }), kAlgoritmo},
      {"etiqueta no soportada y sin prefijo", llave, archivo, firma_con([](OpcionesFirma& o) {
         // An unsupported tag together with a missing prefix gives the encoding error, so line
         // format is checked before the tag.
         o.etiqueta = "XY";
         o.sin_prefijo = true;
       }),
       kCodificacion},
      {"etiqueta no soportada de otra llave", llave, archivo, b.firmar(archivo, {.etiqueta = "XY"}), kAlgoritmo},

      // Step 6: key id, before the tag's kind is looked at.
      {"otra llave", llave, archivo, b.firmar(archivo), kOtraLlave},
      {"otra llave con etiqueta Ed", llave, archivo, b.firmar(archivo, {.etiqueta = "Ed"}), kOtraLlave},
      {"otra llave con el id de la nuestra", llave, archivo,
       cambiar_binario(b.firmar(archivo), 1, [&](std::string& s) { s.replace(2, 8, a.id()); }), kVerificacion},

      // Step 7: legacy refused even when it would verify.
      {"legada válida", llave, archivo, firma_con([](OpcionesFirma& o) { o.etiqueta = "Ed"; }), kLegada},

      // Steps 8 and 9.
      {"byte del archivo alterado", llave, alterado, firma, kVerificacion},
      {"archivo con un byte de más", llave, archivo + "\n", firma, kVerificacion},
      {"comentario confiable alterado", llave, archivo,
       firma_con([](OpcionesFirma& o) { o.comentario_alterado = true; }), kVerificacion},
      {"firma prehash sobre el archivo crudo", llave, archivo,
       cambiar_binario(firma_con([](OpcionesFirma& o) { o.etiqueta = "Ed"; }), 1, [](std::string& s) { s[1] = 'D'; }),
       kVerificacion},
      {"firma alterada", llave, archivo, cambiar_binario(firma, 1, [](std::string& s) { s[40] ^= 0x20; }),
       kVerificacion},
      {"firma global alterada", llave, archivo, cambiar_binario(firma, 3, [](std::string& s) { s[0] ^= 0x01; }),
       kVerificacion},
      {"firma global de otra firma", llave, archivo,
       cambiar_linea(firma, 3, lineas(a.firmar(archivo + "x"))[3]), kVerificacion},
  };
  // Each case runs under its own SCOPED_TRACE, so a failure names the case.
  for (const auto& c : casos) comprobar(c);
}

// The person-facing text wraps the verifier's message, and the code "seguridad" classifies it.
TEST_F(Minisign, TextoDelFalloParaLaPersona) {
  auto r = verificar_minisign(llave, archivo + "x", firma);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(),
            "La firma no es válida (The signature verification failed). Por seguridad no se instaló nada.");
  EXPECT_EQ(r.fallo().codigo(), "seguridad");
}

// verificar_minisign_comentario returns the trusted comment on success.
TEST_F(Minisign, ComentarioConfiableYFirmaLegadaAceptada) {
  OpcionesFirma o;
  o.comentario_confiable = "timestamp:1\tfile:vurmosync.AppImage\tversion:0.4.0";
  auto r = verificar_minisign_comentario(llave, archivo, a.firmar(archivo, o));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, o.comentario_confiable);

  // The same options with the legacy tag: refused by default, accepted only with
  // FirmaLegada::Aceptar.
  o.etiqueta = "Ed";
  const std::string legada = a.firmar(archivo, o);
  EXPECT_EQ(verificar_minisign_comentario(llave, archivo, legada).fallo(), Fallo::firma(kLegada));
  auto aceptada = verificar_minisign_comentario(llave, archivo, legada, FirmaLegada::Aceptar);
  ASSERT_TRUE(aceptada.ok()) << aceptada.fallo();
  EXPECT_EQ(*aceptada, o.comentario_confiable);
  // Accepting the legacy form still checks it, and still checks the key id first.
  EXPECT_EQ(verificar_minisign_comentario(llave, archivo + "x", legada, FirmaLegada::Aceptar).fallo(),
            Fallo::firma(kVerificacion));
  // o still holds the legacy tag here, so even an accepted legacy form from another key is refused
  // for its key id.
  EXPECT_EQ(verificar_minisign_comentario(llave, archivo, b.firmar(archivo, o), FirmaLegada::Aceptar).fallo(),
            Fallo::firma(kOtraLlave));
}

// Same verifier, with the key file and the signature file both given as base64 of their full text.
TEST_F(Minisign, LlaveYFirmaEnBase64) {
  const std::string llave64 = a.llave_publica_base64();
  auto r = verificar_minisign_base64(llave64, archivo, base64_codificar(firma));
  ASSERT_TRUE(r.ok()) << r.fallo();
  // A signature made with default options yields the default trusted comment.
  EXPECT_EQ(*r, OpcionesFirma{}.comentario_confiable);

  struct Caso {
    const char* nombre;
    std::string llave64;
    std::string firma64;
    std::string archivo;
    std::string error;
  };
  // A signature that is not base64 gives the bare encoding error, while a key that is not base64
  // gets the key prefix. The "!" case shows the text check on the decoded signature still runs
  // first.
  const Caso casos[] = {
      {"firma no es base64", llave64, firma, archivo, kCodificacion},
      {"llave no es base64", llave, base64_codificar(firma), archivo, kLlaveInvalida + kCodificacion},
      {"firma decodificada no es texto", llave64,
       base64_codificar(a.firmar(archivo, {.no_utf8 = true})), archivo, kNoEsTexto},
      {"firma no es texto y llave no es base64", "!", base64_codificar(a.firmar(archivo, {.no_utf8 = true})),
       archivo, kNoEsTexto},
      {"llave de marcador", base64_codificar(kMarcador), base64_codificar(firma), archivo,
       kLlaveInvalida + kCodificacion},
      {"otra llave", b.llave_publica_base64(), base64_codificar(firma), archivo, kOtraLlave},
      {"archivo alterado", llave64, base64_codificar(firma), archivo + "x", kVerificacion},
      {"legada", llave64, base64_codificar(a.firmar(archivo, {.etiqueta = "Ed"})), archivo, kLegada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto f = verificar_minisign_base64(c.llave64, c.archivo, c.firma64);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.fallo(), Fallo::firma(c.error));
  }
}

// Whatever the build embedded, a key made here never verifies against it:
// unset, the embedded keys are placeholders that fail closed.
TEST_F(Minisign, LasLlavesIncrustadasNoAceptanUnaLlaveDePrueba) {
  // Both embedded keys must refuse a signature from a key made in this test.
  auto catalogo = verificar_minisign(llave_catalogo(), archivo, firma);
  ASSERT_FALSE(catalogo.ok());
  EXPECT_EQ(catalogo.fallo().tipo(), TipoFallo::Firma);
  auto actualizacion = verificar_minisign_base64(llave_actualizacion(), archivo, base64_codificar(firma));
  ASSERT_FALSE(actualizacion.ok());
  EXPECT_EQ(actualizacion.fallo().tipo(), TipoFallo::Firma);
  // The exact message is pinned only when the build kept the marker key text.
  if (llave_catalogo() == kMarcador) {
    EXPECT_EQ(catalogo.fallo(), Fallo::firma(kLlaveInvalida + kCodificacion));
  }
  if (llave_actualizacion() == base64_codificar(kMarcador)) {
    EXPECT_EQ(actualizacion.fallo(), Fallo::firma(kLlaveInvalida + kCodificacion));
  }
}

// ---------------------------------------------------------------- the minisign tool

std::optional<std::string> buscar_programa(const std::string& nombre) {
  // Walks PATH entry by entry, falling back to "/usr/bin:/bin" when PATH is unset. It returns the
  // first folder/name that access reports as executable; empty entries are skipped.
  const char* path = std::getenv("PATH");
  std::string_view resto = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto fin = resto.find(':');
    const std::string carpeta(resto.substr(0, fin));
    if (!carpeta.empty()) {
      const std::string ruta = carpeta + "/" + nombre;
      if (access(ruta.c_str(), X_OK) == 0) return ruta;
    }
    // The last entry has no ':' after it, so the search ends there with no match.
    if (fin == std::string_view::npos) return std::nullopt;
    resto.remove_prefix(fin + 1);
  }
}

// What one run of a program produced.
struct Salida {
  int codigo = -1;  // exit status, or -1 when the program did not exit normally
  std::string texto;  // standard output and error together
};

// Runs a program with an argument vector (no shell), standard input empty,
// its output collected in `registro`.
Salida ejecutar(const std::vector<std::string>& argumentos, const std::filesystem::path& registro) {
  // posix_spawn takes non-const char pointers. The strings belong to argumentos, which outlives
  // the spawn.
  std::vector<char*> argv;
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // Standard input is /dev/null, so any read by the tool sees end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  // Standard output goes to the log file, truncated on each run and readable only by the owner.
  posix_spawn_file_actions_addopen(&acciones, 1, registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This must follow the open of descriptor 1, so that standard error joins the same file.
  posix_spawn_file_actions_adddup2(&acciones, 1, 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must already be a full path, as buscar_programa
  // returns.
  const int error = posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  Salida s;
  // posix_spawn returns its error number instead of setting errno; it is turned into text in place
  // of the output.
  if (error != 0) {
    s.texto = "posix_spawn: " + std::string(strerror(error));
    return s;
  }
  int estado = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(estado)) s.codigo = WEXITSTATUS(estado);
  // The file is read only after the child has ended, so all its output is there.
  s.texto = prueba::leer_archivo(registro);
  return s;
}

// Every test here needs the real tool; SetUp skips the test when it is not on PATH.
class HerramientaMinisign : public testing::Test {
 protected:
  void SetUp() override {
    auto p = buscar_programa("minisign");
    if (!p) GTEST_SKIP() << "the minisign tool is not installed (Debian package minisign); cross-check skipped";
    programa = *p;
  }

  // Puts the tool's path first as argv[0]; each run overwrites the same output file in the test
  // folder.
  Salida minisign(std::vector<std::string> args) {
    args.insert(args.begin(), programa);
    return ejecutar(args, dir / "salida.txt");
  }

  std::string programa;
  prueba::CarpetaTemporal dir;
};

// The tool generates a key with no password (-W), signs with a trusted comment (-t), and writes
// catalogo.json.minisig beside the file.
TEST_F(HerramientaMinisign, NuestroVerificadorAceptaLoQueFirmaLaHerramienta) {
  const auto pub = dir / "clave.pub", sec = dir / "clave.key", arch = dir / "catalogo.json";
  const std::string contenido = "{\"servidores\": [\"a\", \"b\"]}\n";
  prueba::escribir_archivo(arch, contenido);
  auto g = minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()});
  ASSERT_EQ(g.codigo, 0) << g.texto;
  auto s = minisign({"-S", "-s", sec.string(), "-m", arch.string(), "-t", "comentario de prueba"});
  ASSERT_EQ(s.codigo, 0) << s.texto;
  const std::string llave = prueba::leer_archivo(pub);
  const std::string firma = prueba::leer_archivo(dir / "catalogo.json.minisig");

  // The tool's key file has the layout our fixture signer writes, and the
  // comment names the key id read as a little-endian number. The tool prints
  // that number without leading zeros, so one key in 16 has a shorter
  // comment; the verifier ignores the comment line.
  auto v = lineas(llave);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].size(), 56u);
  const std::string bytes = *base64_decodificar(v[1]);
  std::string id_hex;
  // Bytes 2 to 9 of the decoded key are the id. They are read from byte 9 down to 2, so the hex
  // shows that little-endian number with its most significant byte first.
  for (int i = 9; i >= 2; --i) {
    char dos[3];
    std::snprintf(dos, sizeof dos, "%02X", static_cast<unsigned char>(bytes[i]));
    id_hex += dos;
  }
  // Strips leading zeros but keeps one digit. For an all-zero id, find_first_not_of returns npos,
  // the min gives 15, and "0" is left.
  id_hex.erase(0, std::min(id_hex.find_first_not_of('0'), id_hex.size() - 1));
  EXPECT_EQ(v[0], "untrusted comment: minisign public key " + id_hex);
  // 97 = 39 for the comment prefix + 56 for the key line + 2 newlines.
  EXPECT_EQ(llave.size(), 97u + id_hex.size());

  auto r = verificar_minisign_comentario(llave, contenido, firma);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "comentario de prueba");
  EXPECT_EQ(verificar_minisign(llave, contenido + " ", firma).fallo(), Fallo::firma(kVerificacion));
  // A freshly made signer has another key id, so the id check fails before the signature is
  // checked.
  EXPECT_EQ(verificar_minisign(Firmante().llave_publica(), contenido, firma).fallo(), Fallo::firma(kOtraLlave));

  // The tool's legacy form is read as legacy.
  auto l = minisign({"-S", "-l", "-s", sec.string(), "-m", arch.string(), "-x", (dir / "legada.minisig").string()});
  ASSERT_EQ(l.codigo, 0) << l.texto;
  EXPECT_EQ(verificar_minisign(llave, contenido, prueba::leer_archivo(dir / "legada.minisig")).fallo(),
            Fallo::firma(kLegada));
}

// The reverse check: signatures from our signer must pass or fail under the tool's -V.
TEST_F(HerramientaMinisign, LaHerramientaAceptaLoQueFirmaNuestroFirmante) {
  Firmante f;
  const auto pub = dir / "clave.pub", arch = dir / "paquete.toml", sig = dir / "paquete.toml.minisig";
  // The s suffix keeps the embedded NUL byte in the content.
  const std::string contenido = "name = \"pack\"\n\x00\xff"s;
  prueba::escribir_archivo(pub, f.llave_publica());
  prueba::escribir_archivo(arch, contenido);

  struct Caso {
    const char* nombre;
    std::string firma;
    bool valida;
  };
  // The tool accepts the legacy form, even though our verifier refuses it by default.
  const Caso casos[] = {
      {"prehash", f.firmar(contenido), true},
      {"legada", f.firmar(contenido, {.etiqueta = "Ed"}), true},
      {"CRLF", f.firmar(contenido, {.crlf = true}), true},
      {"comentario alterado", f.firmar(contenido, {.comentario_alterado = true}), false},
      {"otra llave", Firmante().firmar(contenido), false},
      {"archivo alterado", f.firmar(contenido + "x"), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each case overwrites the same signature file before the tool reads it.
    prueba::escribir_archivo(sig, c.firma);
    auto v = minisign({"-V", "-p", pub.string(), "-m", arch.string(), "-x", sig.string()});
    EXPECT_EQ(v.codigo == 0, c.valida) << v.texto;
    if (c.valida) {
      // On success the tool prints the trusted comment, which must be the signer's default.
      EXPECT_NE(v.texto.find(OpcionesFirma{}.comentario_confiable), std::string::npos) << v.texto;
    }
  }
  // The tool's own prehash requirement (-H) holds for our default form.
  prueba::escribir_archivo(sig, f.firmar(contenido));
  // -H makes the tool require the prehashed form, which our signer writes by default.
  EXPECT_EQ(minisign({"-V", "-H", "-p", pub.string(), "-m", arch.string(), "-x", sig.string()}).codigo, 0);
}

}  // namespace
}  // namespace vurmo
