#include "catalogo/documentos_pack.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

namespace vurmo {
namespace {

// A reading problem: where it is and what it is, before it becomes the report.
struct Problema {
  toml::source_position posicion;
  std::string mensaje;
};
using Lectura = std::optional<Problema>;

#define VURMO_LEER(expr)                \
  do {                                  \
    if (Lectura p_ = (expr)) return p_; \
  } while (0)

// The report names the line and shows it with a caret under the column, in
// the layout people know from other TOML tools.
std::string informe(std::string_view texto, toml::source_position pos, std::string_view mensaje) {
  std::uint32_t linea = pos.line == 0 ? 1 : pos.line;
  std::uint32_t columna = pos.column == 0 ? 1 : pos.column;
  std::string_view contenido = texto;
  for (std::uint32_t i = 1; i < linea; ++i) {
    auto nl = contenido.find('\n');
    contenido = nl == std::string_view::npos ? std::string_view() : contenido.substr(nl + 1);
  }
  contenido = contenido.substr(0, contenido.find('\n'));
  if (!contenido.empty() && contenido.back() == '\r') contenido.remove_suffix(1);

  std::string num = std::to_string(linea);
  std::string margen(num.size() + 1, ' ');
  std::string r = "TOML parse error at line " + num + ", column " + std::to_string(columna) + "\n";
  r += margen + "|\n";
  r += num + " | " + std::string(contenido) + "\n";
  r += margen + "|" + std::string(columna, ' ') + "^\n";
  r += mensaje;
  return r;
}

std::string entre_comillas(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        r += "\\\"";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      case '\t':
        r += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          r += "\\u{";
          if (c >= 16) r += hex[c >> 4];
          r += hex[c & 15];
          r += "}";
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r + "\"";
}

std::string flotante(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? fin : buf);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// What a value is, for "invalid type: <this>, expected …".
std::string descripcion(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + entre_comillas(n.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + flotante(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default: {
      std::ostringstream os;
      os << n.type() << " `";
      n.visit([&](const auto& v) { os << v; });
      os << "`";
      return os.str();
    }
  }
}

Problema tipo_invalido(const toml::node& n, std::string_view esperado) {
  return {n.source().begin, "invalid type: " + descripcion(n) + ", expected " + std::string(esperado)};
}

Problema falta(const toml::table& t, std::string_view clave) {
  return {t.source().begin, "missing field `" + std::string(clave) + "`"};
}

Lectura texto_opcional(const toml::table& t, std::string_view clave, std::optional<std::string>& out) {
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  const auto* s = n->as_string();
  if (!s) return tipo_invalido(*n, "a string");
  out = s->get();
  return std::nullopt;
}

Lectura texto(const toml::table& t, std::string_view clave, std::string& out) {
  std::optional<std::string> v;
  VURMO_LEER(texto_opcional(t, clave, v));
  if (!v) return falta(t, clave);
  out = std::move(*v);
  return std::nullopt;
}

Lectura bandera(const toml::table& t, std::string_view clave, bool& out) {
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  const auto* b = n->as_boolean();
  if (!b) return tipo_invalido(*n, "a boolean");
  out = b->get();
  return std::nullopt;
}

// The sub-table under `clave`, null when absent.
Lectura tabla(const toml::table& t, std::string_view clave, std::string_view registro,
              const toml::table*& out) {
  out = nullptr;
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  out = n->as_table();
  if (!out) return tipo_invalido(*n, registro);
  return std::nullopt;
}

Lectura tabla_requerida(const toml::table& t, std::string_view clave, std::string_view registro,
                        const toml::table*& out) {
  VURMO_LEER(tabla(t, clave, registro, out));
  if (!out) return falta(t, clave);
  return std::nullopt;
}

Lectura mapear(const toml::table& t, IndexRef& r) {
  VURMO_LEER(texto(t, "file", r.file));
  VURMO_LEER(texto(t, "hash-format", r.hash_format));
  return texto(t, "hash", r.hash);
}

Lectura mapear(const toml::table& t, Pack& r) {
  VURMO_LEER(texto(t, "name", r.name));
  VURMO_LEER(texto_opcional(t, "version", r.version));
  const toml::table* index;
  VURMO_LEER(tabla_requerida(t, "index", "struct IndexRef", index));
  VURMO_LEER(mapear(*index, r.index));
  const toml::table* versions;
  VURMO_LEER(tabla(t, "versions", "a map", versions));
  if (versions) {
    for (const auto& [k, v] : *versions) {
      const auto* s = v.as_string();
      if (!s) return tipo_invalido(v, "a string");
      r.versions.emplace(std::string(k.str()), s->get());
    }
  }
  return std::nullopt;
}

Lectura mapear(const toml::table& t, EntradaIndex& r) {
  VURMO_LEER(texto(t, "file", r.file));
  VURMO_LEER(texto(t, "hash", r.hash));
  VURMO_LEER(texto_opcional(t, "hash-format", r.hash_format));
  VURMO_LEER(bandera(t, "metafile", r.metafile));
  return bandera(t, "preserve", r.preserve);
}

Lectura mapear(const toml::table& t, Index& r) {
  VURMO_LEER(texto(t, "hash-format", r.hash_format));
  const toml::node* n = t.get("files");
  if (!n) return std::nullopt;
  const auto* arr = n->as_array();
  if (!arr) return tipo_invalido(*n, "a sequence");
  for (const auto& e : *arr) {
    const auto* et = e.as_table();
    if (!et) return tipo_invalido(e, "struct EntradaIndex");
    VURMO_LEER(mapear(*et, r.files.emplace_back()));
  }
  return std::nullopt;
}

Lectura mapear(const toml::table& t, Descarga& r) {
  VURMO_LEER(texto(t, "url", r.url));
  VURMO_LEER(texto(t, "hash-format", r.hash_format));
  return texto(t, "hash", r.hash);
}

Lectura mapear(const toml::table& t, Opcion& r) {
  VURMO_LEER(bandera(t, "optional", r.optional));
  VURMO_LEER(bandera(t, "default", r.por_defecto));
  return texto_opcional(t, "description", r.description);
}

Lectura mapear(const toml::table& t, MetaArchivo& r) {
  VURMO_LEER(texto(t, "name", r.name));
  VURMO_LEER(texto(t, "filename", r.filename));
  VURMO_LEER(texto_opcional(t, "side", r.side));
  const toml::table* download;
  VURMO_LEER(tabla_requerida(t, "download", "struct Descarga", download));
  VURMO_LEER(mapear(*download, r.download));
  const toml::table* option;
  VURMO_LEER(tabla(t, "option", "struct Opcion", option));
  if (option) VURMO_LEER(mapear(*option, r.option.emplace()));
  return std::nullopt;
}

// The TOML reader builds one nested table per part of a key path and walks
// and frees them recursively, so a key of tens of thousands of parts
// overflows the stack. No document of ours needs more than a few levels:
// a key deeper than this from the root is refused before the reader runs.
// The depth is the table header's parts plus the key's, plus those of every
// key of an inline table around it; arrays add none (the reader bounds
// their nesting, and that of inline tables, itself).
constexpr std::size_t kPartesClaveMax = 128;

// Just enough of TOML's lexing to find key paths: strings (where dots and
// brackets are text), comments, table headers, keys, and the inline tables
// and arrays of values. It never refuses anything else; the reader does.
class Profundidad {
 public:
  // The reader passes over a byte-order mark at the start, and so does this.
  explicit Profundidad(std::string_view texto)
      : t_(texto), inicio_(texto.starts_with("\xEF\xBB\xBF") ? 3 : 0), i_(inicio_) {}

  Lectura revisar() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        // A line ends whatever stood on it, unless an array (or a broken
        // inline table) goes on to the next line.
        if (pila_.empty()) espera_ = Espera::Clave;
      } else if (c == '#') {
        saltar_comentario();
      } else if (espera_ == Espera::Clave) {
        VURMO_LEER(clave_o_cabecera());
      } else if (espera_ == Espera::Valor) {
        valor();
      } else {
        tras_valor();
      }
    }
    return std::nullopt;
  }

 private:
  enum class Espera { Clave, Valor, Fin };
  // An open inline table or array: the depth of the values inside it and,
  // in an inline table, the parts of the key being assigned.
  struct Marco {
    char apertura;
    std::size_t base;
    std::size_t clave = 0;
  };

  static bool es_delimitador(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '.':
      case '=':
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
      case '#':
      case '"':
      case '\'':
        return true;
      default:
        return false;
    }
  }

  bool en(std::size_t i, std::string_view s) const { return t_.substr(i, s.size()) == s; }

  void saltar_blancos() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }

  void saltar_comentario() {
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }

  // Any of the four kinds of string, from its opening quote to past its
  // closing one (or to where a broken one stops: the reader refuses it).
  void saltar_texto() {
    const char q = t_[i_];
    const std::string_view triple = q == '"' ? "\"\"\"" : "'''";
    if (en(i_, triple)) {
      i_ += 3;
      while (i_ < t_.size()) {
        if (q == '"' && t_[i_] == '\\') {
          i_ += 2;
        } else if (en(i_, triple)) {
          // Up to two quotes of the text may stand right before the closing three.
          for (std::size_t n = 0; n < 5 && i_ < t_.size() && t_[i_] == q; ++n) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      i_ = t_.size();
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != '\n') {
      if (q == '"' && t_[i_] == '\\') {
        i_ += 2;
        continue;
      }
      if (t_[i_++] == q) return;
    }
    i_ = std::min(i_, t_.size());
  }

  // The depth below which the current context's keys sit.
  std::size_t base() const { return pila_.empty() ? cabecera_ : pila_.back().base; }

  std::size_t& clave_actual() { return pila_.empty() ? clave_raiz_ : pila_.back().clave; }

  toml::source_position posicion(std::size_t i) const {
    std::uint32_t linea = 1, columna = 1;
    for (std::size_t k = inicio_; k < i; ++k) {
      if (t_[k] == '\n') {
        ++linea;
        columna = 1;
      } else if ((static_cast<unsigned char>(t_[k]) & 0xC0) != 0x80) {
        ++columna;
      }
    }
    return {linea, columna};
  }

  // A dotted key at i_: its parts, each a bare word or a quoted string,
  // with blanks allowed around the dots. `base` parts lie above it.
  Lectura clave(std::size_t base, std::size_t& partes) {
    partes = 0;
    for (;;) {
      saltar_blancos();
      if (i_ >= t_.size()) return std::nullopt;
      const std::size_t inicio = i_;
      if (t_[i_] == '"' || t_[i_] == '\'') {
        saltar_texto();
      } else {
        while (i_ < t_.size() && !es_delimitador(t_[i_])) ++i_;
        if (i_ == inicio) return std::nullopt;
      }
      if (base + ++partes > kPartesClaveMax)
        return Problema{posicion(inicio), "key path of more than " + std::to_string(kPartesClaveMax) + " parts"};
      saltar_blancos();
      if (i_ >= t_.size() || t_[i_] != '.') return std::nullopt;
      ++i_;
    }
  }

  Lectura clave_o_cabecera() {
    const char c = t_[i_];
    if (c == '[' && pila_.empty()) {
      i_ += en(i_, "[[") ? 2 : 1;
      std::size_t partes;
      VURMO_LEER(clave(0, partes));
      cabecera_ = partes;
      saltar_blancos();
      if (i_ < t_.size() && t_[i_] == ']') i_ += en(i_, "]]") ? 2 : 1;
      espera_ = Espera::Fin;
      return std::nullopt;
    }
    if (c == '}' && !pila_.empty() && pila_.back().apertura == '{') {
      ++i_;
      pila_.pop_back();
      espera_ = Espera::Fin;
      return std::nullopt;
    }
    if (c == ',' || c == ']' || c == '=' || c == '[' || c == '{' || c == '}') {
      // Nothing a key starts with: the reader refuses it.
      ++i_;
      return std::nullopt;
    }
    std::size_t partes;
    VURMO_LEER(clave(base(), partes));
    saltar_blancos();
    if (i_ < t_.size() && t_[i_] == '=') {
      ++i_;
      clave_actual() = partes;
      espera_ = Espera::Valor;
    } else {
      espera_ = Espera::Fin;
    }
    return std::nullopt;
  }

  void valor() {
    const char c = t_[i_];
    if (c == '"' || c == '\'') {
      saltar_texto();
      espera_ = Espera::Fin;
    } else if (c == '[' || c == '{') {
      ++i_;
      pila_.push_back({c, base() + clave_actual()});
      espera_ = c == '[' ? Espera::Valor : Espera::Clave;
    } else if (c == ']' || c == '}' || c == ',') {
      // An empty array, or a comma after the last element.
      tras_valor();
    } else {
      // A number, date, time or boolean: no key inside, whatever its dots.
      while (i_ < t_.size() && !es_delimitador(t_[i_])) ++i_;
      espera_ = Espera::Fin;
    }
  }

  void tras_valor() {
    const char c = t_[i_];
    if (c == '"' || c == '\'') {
      saltar_texto();
      return;
    }
    ++i_;
    if (pila_.empty()) return;
    const char apertura = pila_.back().apertura;
    if (c == ',') {
      espera_ = apertura == '[' ? Espera::Valor : Espera::Clave;
    } else if ((c == ']' && apertura == '[') || (c == '}' && apertura == '{')) {
      pila_.pop_back();
      espera_ = Espera::Fin;
    }
  }

  std::string_view t_;
  std::size_t inicio_;
  std::size_t i_;
  Espera espera_ = Espera::Clave;
  std::vector<Marco> pila_;
  std::size_t cabecera_ = 0;   // parts of the last table header
  std::size_t clave_raiz_ = 0;  // parts of the key assigned at the top level
};

#undef VURMO_LEER

// The one place where the TOML reader's exceptions become a Fallo.
template <class Registro>
Resultado<Registro> leer(std::string_view texto) {
  if (Lectura p = Profundidad(texto).revisar()) return Fallo::formato(informe(texto, p->posicion, p->mensaje));
  toml::table raiz;
  try {
    raiz = toml::parse(texto, std::string_view());
  } catch (const toml::parse_error& e) {
    return Fallo::formato(informe(texto, e.source().begin, e.description()));
  }
  Registro r;
  if (Lectura p = mapear(raiz, r)) return Fallo::formato(informe(texto, p->posicion, p->mensaje));
  return r;
}

}  // namespace

Resultado<Pack> leer_pack(std::string_view texto) { return leer<Pack>(texto); }
Resultado<Index> leer_index(std::string_view texto) { return leer<Index>(texto); }
Resultado<MetaArchivo> leer_metaarchivo(std::string_view texto) { return leer<MetaArchivo>(texto); }

}  // namespace vurmo
