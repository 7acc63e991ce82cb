// Makes minisign keys and signatures at test time (Ed25519 over OpenSSL), in
// minisign's own file formats, including the broken variants the verifier
// must refuse. No key is ever stored in the repository.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vurmo::prueba {

struct OpcionesFirma {
  std::string comentario_no_confiable = "signature from minisign secret key";
  std::string comentario_confiable = "timestamp:1700000000\tfile:archivo.json";
  // "ED": Ed25519 over the BLAKE2b-512 digest of the file. "Ed": the legacy
  // form, over the raw file. Any other two bytes: signed as "ED" but written
  // with this tag.
  std::string etiqueta = "ED";
  bool crlf = false;                 // every line ends with CR LF
  bool sin_prefijo = false;          // the third line lacks "trusted comment: "
  bool comentario_alterado = false;  // one character of the trusted comment changed after signing
  bool no_utf8 = false;              // the untrusted comment holds bytes that are not UTF-8
};

class Firmante {
 public:
  // A fresh Ed25519 key pair with a random 8-byte key id.
  Firmante();
  // The key pair kept by llave_secreta_pem with its raw 8-byte key id.
  // Throws std::invalid_argument when the text holds no Ed25519 private key
  // or the id is not 8 bytes.
  Firmante(std::string_view llave_secreta_pem, std::string id);
  ~Firmante();
  Firmante(Firmante&&) noexcept;
  Firmante& operator=(Firmante&&) noexcept;

  // The public key file: "untrusted comment: minisign public key <ID>\n"
  // then base64("Ed" + key id + public key) and "\n"; 113 characters.
  std::string llave_publica() const;
  // The base64 of the whole public key file (the form the update key takes).
  std::string llave_publica_base64() const;
  // The key id as minisign prints it: 16 upper-case hex digits of the id
  // read as a little-endian number.
  std::string id_hex() const;
  // The raw 8-byte key id.
  const std::string& id() const { return id_; }
  // The private key as unencrypted PKCS#8 PEM, for a tool that keeps one
  // key across runs.
  std::string llave_secreta_pem() const;

  // The text of a signature file for `archivo`.
  std::string firmar(std::string_view archivo, const OpcionesFirma& opciones = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string id_;
  std::string publica_;
};

}  // namespace vurmo::prueba
