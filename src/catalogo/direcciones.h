// The two address rules that keep a pack's downloads where they belong, and
// the digest of a whole downloaded buffer.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "base/url.h"

namespace vurmo {

// The only hosts final files may be downloaded from, in this order: the
// Modrinth CDN, then the two CurseForge CDN hosts. Fixed on purpose.
inline constexpr std::array<std::string_view, 3> kHostsDescarga = {
    "cdn.modrinth.com",
    "edge.forgecdn.net",
    "mediafilez.forgecdn.net",
};

// Resolves `texto` (absolute, relative, "/…", "//…", "?…", "#…") against
// `base` and returns it when its origin is the origin of `servidor`: the
// same (scheme, host, port) triple, a default port written out counting as
// the default. Fails with Formato "<texto>: <parser message>" when the text
// does not resolve, and with SitioNoPermitido holding the resolved address's
// serialization when the origin differs or either origin is opaque.
Resultado<Url> url_permitida(const Url& servidor, const Url& base, std::string_view texto);

// Parses a metafile's download address (absolute only, no base). Fails with
// Formato "<nombre>: <parser message>" when it is no absolute address, and
// with SitioNoPermitido holding `url` as written when the scheme is not
// https or the normalised host is not exactly one of kHostsDescarga. Port,
// credentials, path, query and fragment are not examined.
Resultado<Url> descarga_permitida(std::string_view url, std::string_view nombre);

// The digest of the whole buffer as lowercase hex, for "sha1", "sha256" or
// "sha512" (exact, case-sensitive). Any other name fails with Formato
// "formato de hash no soportado: <name>" and nothing is hashed.
Resultado<std::string> hash_hex(std::string_view formato, std::string_view datos);

// An expected digest, as a document wrote it, in the form it is compared
// in: lowercased, never trimmed.
std::string hash_esperado(std::string_view texto);

// Whether `calculado` (lowercase hex from hash_hex) matches the expected
// digest text: equal once the expected text is lowercased, byte for byte.
bool hash_coincide(std::string_view esperado, std::string_view calculado);

}  // namespace vurmo
