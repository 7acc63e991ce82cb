// The packaged page table: every file of ui/ (and the page font), stored as one
// brotli stream each, with the content-policy hashes of the page scripts. The
// build produces it; it is read-only data and may be read from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurmo {

enum class TipoHashCsp { Script, Estilo };

// A content-policy source that allows a script or style by its digest:
// "'sha256-" + base64 of the SHA-256 digest + "'" (53 characters).
struct HashCsp {
  TipoHashCsp tipo;
  std::string_view texto;
};

// The hashes that every page's policy receives (one per packaged script file).
using HashesCsp = std::span<const HashCsp>;

// The hashes of one page's own inline scripts and styles.
struct HashesDePagina {
  std::string_view pagina;
  HashesCsp hashes;
};
// Sorted by page key, unique keys.
using HashesPagina = std::span<const HashesDePagina>;

// One packaged file: its key ("/" + its path below ui/, "/" as separator) and
// its bytes as one brotli stream.
struct ArchivoEmpaquetado {
  std::string_view clave;
  std::span<const unsigned char> comprimido;
};

struct TablaActivos {
  // Sorted by key in byte order, unique keys; this is also the order of iteration.
  std::span<const ArchivoEmpaquetado> archivos;
  HashesCsp hashes_csp;
  HashesPagina hashes_pagina;
};

// The table that the build made from ui/.
TablaActivos tabla_empaquetada();

// The decompressed bytes of the entry with exactly this key (case-sensitive),
// in a new buffer; nothing when no entry has the key or its bytes are not one
// complete brotli stream.
std::optional<std::string> leer_activo(const TablaActivos& tabla, std::string_view clave);

// The global hashes followed by the page's own ones (none for a key without a list).
std::vector<HashCsp> hashes_de_pagina(const TablaActivos& tabla, std::string_view pagina);

// Every entry (key and stored bytes) in table order.
std::span<const ArchivoEmpaquetado> listar_activos(const TablaActivos& tabla);

}  // namespace vurmo
