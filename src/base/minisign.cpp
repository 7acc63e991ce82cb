/*
 * Checks a detached minisign signature for a byte buffer against the text of a public key file,
 * every failure being a Firma failure with a fixed text and the first failing check deciding.
 * leer_llave and leer_firma split their inputs with Lineas, decode base64 lines of an exact size
 * and check the algorithm tag. verificar_minisign_comentario then compares the key ids and
 * verifies the file signature: over the BLAKE2b-512 digest for tag "ED", or over the raw bytes for
 * "Ed" when legacy is accepted. Last, it verifies the global signature over the signature followed
 * by the trusted comment. The other two entry points wrap it, one dropping the comment, one
 * decoding base64 inputs first.
 */
#include "base/minisign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/texto_unicode.h"

namespace vurmo {

namespace {

constexpr std::string_view kCodificacion = "Invalid encoding in minisign data";
constexpr std::string_view kAlgoritmo = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtraLlave = "The signature was created with a different key than the one provided";
constexpr std::string_view kLegada = "Unexpected signature algorithm";
constexpr std::string_view kVerificacion = "The signature verification failed";
constexpr std::string_view kLlaveInvalida = "llave pública inválida: ";
constexpr std::string_view kNoEsTexto = "firma no es texto";
constexpr std::string_view kPrefijoComentario = "trusted comment: ";

// Decoded sizes: a key is a 2-byte tag, 8-byte id and 32-byte Ed25519 key (42 bytes); a signature
// is tag, id and 64-byte signature (74 bytes).
constexpr std::size_t kTamId = 8;
constexpr std::size_t kTamLlave = 2 + kTamId + 32;
constexpr std::size_t kTamFirma = 2 + kTamId + 64;
constexpr std::size_t kTamGlobal = 64;

struct LlavePublica {
  std::string id;       // 8 bytes
  std::string ed25519;  // 32 bytes
};

struct FirmaLeida {
  std::string etiqueta;    // 2 bytes
  std::string id;          // 8 bytes
  std::string firma;       // 64 bytes
  std::string comentario;  // after "trusted comment: "
  std::string global;      // 64 bytes
};

// Hands out the lines of a text: each ends at a line feed, and a carriage
// return right before that line feed is not part of the line. A final line
// without a line feed counts; nothing after the last line feed does.
class Lineas {
 public:
  explicit Lineas(std::string_view texto) : resto_(texto) {}

  // For "a\r\nb" this gives "a", then "b", then nullopt; for "a\n" it gives "a" then nullopt. A CR
  // is dropped only before a LF, so a final line without LF keeps its CR.
  std::optional<std::string_view> siguiente() {
    if (resto_.empty()) return std::nullopt;
    const auto fin = resto_.find('\n');
    if (fin == std::string_view::npos) {
      std::string_view linea = resto_;
      resto_ = {};
      return linea;
    }
    std::string_view linea = resto_.substr(0, fin);
    resto_.remove_prefix(fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    return linea;
  }

 private:
  std::string_view resto_;
};

// Text that is all white space trims to empty, so leer_llave then fails at its first line with the
// encoding text.
std::string_view recortar(std::string_view s) {
  constexpr std::string_view kBlancos = " \t\n\v\f\r";
  const auto ini = s.find_first_not_of(kBlancos);
  if (ini == std::string_view::npos) return {};
  return s.substr(ini, s.find_last_not_of(kBlancos) - ini + 1);
}

// The base64 of a line decoded, only when it has exactly `tam` bytes.
std::optional<std::string> decodificar_exacto(std::optional<std::string_view> linea, std::size_t tam) {
  if (!linea) return std::nullopt;
  auto bytes = base64_decodificar(*linea);
  // Base64 that does not decode and a wrong length both give nullopt; callers report either as the
  // encoding error.
  if (!bytes.ok() || bytes->size() != tam) return std::nullopt;
  return std::move(bytes).valor();
}

Resultado<LlavePublica> leer_llave(std::string_view texto) {
  auto falla = [](std::string_view texto_verificador) {
    return Fallo::firma(std::string(kLlaveInvalida) + std::string(texto_verificador));
  };
  Lineas lineas(recortar(texto));
  if (!lineas.siguiente()) return falla(kCodificacion);  // the comment line: present, content ignored
  auto bytes = decodificar_exacto(lineas.siguiente(), kTamLlave);
  if (!bytes) return falla(kCodificacion);
  // The second byte may be 'd' or 'D'; bytes 2 to 9 are the id and the remaining 32 are the
  // Ed25519 key.
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return falla(kAlgoritmo);
  return LlavePublica{bytes->substr(2, kTamId), bytes->substr(2 + kTamId)};
}

Resultado<FirmaLeida> leer_firma(std::string_view texto) {
  const Fallo codificacion = Fallo::firma(std::string(kCodificacion));
  // Unlike the key, the signature text is not trimmed. All four lines are read before the prefix
  // and tag checks, so a malformed line reports the encoding error even when the tag is also
  // wrong.
  Lineas lineas(texto);
  if (!lineas.siguiente()) return codificacion;  // the untrusted comment
  auto firma = decodificar_exacto(lineas.siguiente(), kTamFirma);
  if (!firma) return codificacion;
  auto comentario = lineas.siguiente();
  if (!comentario) return codificacion;
  auto global = decodificar_exacto(lineas.siguiente(), kTamGlobal);
  if (!global) return codificacion;
  if (!comentario->starts_with(kPrefijoComentario)) return codificacion;

  // The 74 decoded bytes split as tag [0,2), id [2,10) and signature [10,74); the comment keeps
  // only the text after the prefix.
  FirmaLeida leida{firma->substr(0, 2), firma->substr(2, kTamId), firma->substr(2 + kTamId),
                   std::string(comentario->substr(kPrefijoComentario.size())), std::move(*global)};
  if (leida.etiqueta != "ED" && leida.etiqueta != "Ed") return Fallo::firma(std::string(kAlgoritmo));
  return leida;
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool ed25519_verifica(std::string_view llave, std::string_view mensaje, std::string_view firma) {
  // The raw key is null unless it has the Ed25519 length, and then verification fails through the
  // null check.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(llave), llave.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = pk && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), u8(firma), firma.size(), u8(mensaje), mensaje.size()) == 1;
  // A refused signature leaves entries in this thread's OpenSSL error queue;
  // drop them so they are not blamed on a later, unrelated TLS call.
  if (!ok) ERR_clear_error();
  return ok;
}

std::optional<std::string> blake2b512(std::string_view datos) {
  // Sized for the largest digest and cut to the length EVP_Digest reports.
  std::string digesto(EVP_MAX_MD_SIZE, '\0');
  unsigned int tam = 0;
  if (EVP_Digest(datos.data(), datos.size(), reinterpret_cast<unsigned char*>(digesto.data()), &tam,
                 EVP_blake2b512(), nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  digesto.resize(tam);
  return digesto;
}

}  // namespace

Resultado<std::string> verificar_minisign_comentario(std::string_view llave_publica_texto, std::string_view archivo,
                                                     std::string_view firma_bytes, FirmaLegada legado) {
  // Checked before either input is parsed, so a binary signature gives this text even when the key
  // is also malformed.
  if (!es_utf8(firma_bytes)) return Fallo::firma(std::string(kNoEsTexto));
  VURMO_PROBAR(LlavePublica llave, leer_llave(llave_publica_texto));
  VURMO_PROBAR(FirmaLeida firma, leer_firma(firma_bytes));
  // Ids are compared before any cryptographic work, so a wrong key never reaches verification.
  if (firma.id != llave.id) return Fallo::firma(std::string(kOtraLlave));

  const Fallo fallida = Fallo::firma(std::string(kVerificacion));
  if (firma.etiqueta == "ED") {
    auto digesto = blake2b512(archivo);
    if (!digesto || !ed25519_verifica(llave.ed25519, *digesto, firma.firma)) return fallida;
  } else {
    if (legado == FirmaLegada::Rechazar) return Fallo::firma(std::string(kLegada));
    if (!ed25519_verifica(llave.ed25519, archivo, firma.firma)) return fallida;
  }
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so an altered comment fails here even after the file signature verified.
  if (!ed25519_verifica(llave.ed25519, firma.firma + firma.comentario, firma.global)) return fallida;
  return std::move(firma.comentario);
}

Resultado<void> verificar_minisign(std::string_view llave_publica_texto, std::string_view archivo,
                                   std::string_view firma_bytes) {
  // Uses the default FirmaLegada::Rechazar and drops the trusted comment.
  VURMO_EXIGIR(verificar_minisign_comentario(llave_publica_texto, archivo, firma_bytes));
  return {};
}

Resultado<std::string> verificar_minisign_base64(std::string_view llave_base64, std::string_view archivo,
                                                 std::string_view firma_base64, FirmaLegada legado) {
  // The signature is looked at before the key, as in verificar_minisign_comentario.
  auto firma = base64_decodificar(firma_base64);
  if (!firma.ok()) return Fallo::firma(std::string(kCodificacion));
  if (!es_utf8(*firma)) return Fallo::firma(std::string(kNoEsTexto));
  auto llave = base64_decodificar(llave_base64);
  // Worded like a key that leer_llave cannot decode, so both forms of the key give the same
  // message.
  if (!llave.ok()) return Fallo::firma(std::string(kLlaveInvalida) + std::string(kCodificacion));
  return verificar_minisign_comentario(*llave, archivo, *firma, legado);
}

}  // namespace vurmo
