// The three TOML documents that describe a profile's content: the signed pack
// file, the index it guards by digest, and the metafiles the index guards by
// digest. The program only reads them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

// The pack's `index` table: where the index is and how to check it.
struct IndexRef {
  std::string file;         // absolute, or relative to the pack's address
  std::string hash_format;  // key `hash-format`
  std::string hash;         // hexadecimal digest of the index file's bytes
  bool operator==(const IndexRef&) const = default;
};

// Root of the pack file.
struct Pack {
  std::string name;
  std::optional<std::string> version;
  IndexRef index;
  // Component name → version ("minecraft", "fabric", …); empty when absent.
  std::map<std::string, std::string> versions;
  bool operator==(const Pack&) const = default;
};

// One element of the index's `files`.
struct EntradaIndex {
  std::string file;                        // relative to the index's address
  std::string hash;                        // digest of the final file, or of the metafile when `metafile`
  std::optional<std::string> hash_format;  // absent: the index's applies
  bool metafile = false;
  bool preserve = false;
  bool operator==(const EntradaIndex&) const = default;
};

// Root of the index file.
struct Index {
  std::string hash_format;
  std::vector<EntradaIndex> files;  // in file order; empty when absent
  bool operator==(const Index&) const = default;
};

// A metafile's `download` table.
struct Descarga {
  std::string url;
  std::string hash_format;
  std::string hash;
  bool operator==(const Descarga&) const = default;
};

// A metafile's `option` table.
struct Opcion {
  bool optional = false;
  bool por_defecto = false;  // key `default`
  std::optional<std::string> description;
  bool operator==(const Opcion&) const = default;
};

// Root of a metafile.
struct MetaArchivo {
  std::string name;
  std::string filename;
  std::optional<std::string> side;
  Descarga download;
  std::optional<Opcion> option;
  bool operator==(const MetaArchivo&) const = default;
};

// Each reader parses a whole UTF-8 document and maps its root table onto the
// record. Keys the record does not declare are ignored at every level. Any
// failure (TOML syntax, a required key missing, a value of the wrong TOML
// type) is one Formato whose text begins "TOML parse error at line L,
// column C", shows the line, and ends with the message: the TOML reader's
// own, "missing field `<key>`", or "invalid type: <what>, expected <what>"
// where the expected part is "a string", "a boolean", "a map" (versions),
// "a sequence" (files) or "struct <Record>". A key more than 128 parts
// deep (a table header's parts and those of the inline tables around it
// count too) is such a failure as well, "key path of more than 128 parts",
// found before the TOML reader sees the text. Addresses, digest names and
// digest texts are not examined here.
Resultado<Pack> leer_pack(std::string_view texto);
Resultado<Index> leer_index(std::string_view texto);
Resultado<MetaArchivo> leer_metaarchivo(std::string_view texto);

}  // namespace vurmo
