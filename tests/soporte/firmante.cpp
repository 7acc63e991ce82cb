/*
 * Creates or loads an Ed25519 key through OpenSSL and writes minisign key and signature files with
 * it. The key lives in Impl behind a pointer; the public half and the 8-byte id are worked out
 * once, at construction. firmar signs the file or its BLAKE2b-512 digest, then signs that
 * signature together with the trusted comment, and only afterwards applies the requested damage.
 */
#include "soporte/firmante.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "base/base64.h"

namespace vurmo::prueba {

namespace {

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// EVP_MAX_MD_SIZE is only an upper bound, so the buffer is cut to the length the digest reports,
// 64 bytes for BLAKE2b-512.
std::string blake2b512(std::string_view datos) {
  std::string digesto(EVP_MAX_MD_SIZE, '\0');
  unsigned int tam = 0;
  if (EVP_Digest(datos.data(), datos.size(), reinterpret_cast<unsigned char*>(digesto.data()), &tam,
                 EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b-512");
  digesto.resize(tam);
  return digesto;
}

// The raw 32-byte public half of an Ed25519 key.
std::string publica_de(EVP_PKEY* llave) {
  std::string publica(32, '\0');
  std::size_t tam = publica.size();
  if (EVP_PKEY_get_raw_public_key(llave, reinterpret_cast<unsigned char*>(publica.data()), &tam) != 1 || tam != 32)
    throw std::runtime_error("Ed25519 public key");
  return publica;
}

}  // namespace

struct Firmante::Impl {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> llave{nullptr, EVP_PKEY_free};

  // Ed25519 takes no separate digest, so both digest arguments are null and EVP_DigestSign signs
  // the whole message in one pass; a signature of any length other than 64 bytes throws.
  std::string firmar(std::string_view mensaje) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string firma(64, '\0');
    std::size_t tam = firma.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, llave.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &tam, u8(mensaje),
                       mensaje.size()) != 1 ||
        tam != 64)
      throw std::runtime_error("Ed25519 sign");
    return firma;
  }
};

Firmante::Firmante() : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                   EVP_PKEY_CTX_free);
  EVP_PKEY* llave = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &llave) != 1)
    throw std::runtime_error("Ed25519 keygen");
  impl_->llave.reset(llave);

  // The id is eight random bytes, drawn separately from the key.
  id_.assign(8, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(id_.data()), 8) != 1) throw std::runtime_error("RAND_bytes");
  publica_ = publica_de(llave);
}

Firmante::Firmante(std::string_view llave_secreta_pem, std::string id)
    : impl_(std::make_unique<Impl>()), id_(std::move(id)) {
  if (id_.size() != 8) throw std::invalid_argument("el id de la llave tiene 8 bytes");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(llave_secreta_pem.data(), static_cast<int>(llave_secreta_pem.size())), BIO_free);
  EVP_PKEY* llave = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (llave == nullptr) throw std::invalid_argument("no es una llave privada PEM");
  impl_->llave.reset(llave);
  // The key is already owned by impl_ when this check runs, so throwing here still frees it.
  if (EVP_PKEY_get_id(llave) != EVP_PKEY_ED25519) throw std::invalid_argument("la llave no es Ed25519");
  publica_ = publica_de(llave);
}

std::string Firmante::llave_secreta_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->llave.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("PEM");
  char* datos = nullptr;
  // BLOB_get_mem_data returns the length and points datos at the BIO's own buffer, which the
  // string copies before the BIO is freed.
  const long tam = BIO_get_mem_data(bio.get(), &datos);
  return std::string(datos, static_cast<std::size_t>(tam));
}

Firmante::~Firmante() = default;
Firmante::Firmante(Firmante&&) noexcept = default;
Firmante& Firmante::operator=(Firmante&&) noexcept = default;

std::string Firmante::id_hex() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Walking from the last byte to the first reads the id as a little-endian number: bytes 01 02 …
  // 08 give "0807060504030201".
  for (std::size_t i = id_.size(); i-- > 0;) {
    const auto b = static_cast<unsigned char>(id_[i]);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string Firmante::llave_publica() const {
  // base64 of the 42 bytes ("Ed", 8-byte id, 32-byte key) is 56 characters; with the 55-character
  // first line and two newlines, that makes 113.
  return "untrusted comment: minisign public key " + id_hex() + "\n" + base64_codificar("Ed" + id_ + publica_) +
         "\n";
}

std::string Firmante::llave_publica_base64() const { return base64_codificar(llave_publica()); }

std::string Firmante::firmar(std::string_view archivo, const OpcionesFirma& op) const {
  if (op.etiqueta.size() != 2) throw std::invalid_argument("etiqueta de dos bytes");
  // Only the tag "Ed" signs the raw file; "ED" and every other tag sign the digest. The global
  // signature binds the trusted comment as given, before any alteration.
  const std::string firma = impl_->firmar(op.etiqueta == "Ed" ? std::string(archivo) : blake2b512(archivo));
  const std::string global = impl_->firmar(firma + op.comentario_confiable);

  std::string comentario = op.comentario_confiable;
  // The change comes after signing, so the global signature stops matching. Flipping the first
  // character between 'x' and 'y' always changes it, and an empty comment becomes "x".
  if (op.comentario_alterado) {
    if (comentario.empty())
      comentario = "x";
    else
      comentario[0] = comentario[0] == 'x' ? 'y' : 'x';
  }
  std::string no_confiable = op.comentario_no_confiable;
  if (op.no_utf8) no_confiable += "\xff\xfe";

  // Every line, including the last, ends with fin. sin_prefijo drops only the label and keeps the
  // comment text.
  const std::string fin = op.crlf ? "\r\n" : "\n";
  return "untrusted comment: " + no_confiable + fin + base64_codificar(op.etiqueta + id_ + firma) + fin +
         (op.sin_prefijo ? "" : "trusted comment: ") + comentario + fin + base64_codificar(global) + fin;
}

}  // namespace vurmo::prueba
