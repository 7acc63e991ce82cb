#include "instalador/ajustes_juego.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_estricto.h"
#include "base/lectura.h"
#include "base/texto_unicode.h"
#include "instalador/estado.h"
#include "instalador/perfiles.h"

namespace vurmo {

// ---- Presets ----

void fusionar_ajustes(MapaAjustes& base, const MapaAjustes& encima) {
  for (const auto& [archivo, claves] : encima) {
    auto& destino = base[archivo];
    for (const auto& [clave, valor] : claves) destino.insert_or_assign(clave, valor);
  }
}

AjustesEfectivos ajustes_efectivos(const ServidorCatalogo& servidor, const VarianteCatalogo& elegida,
                                   const std::optional<std::string>& instalada, const MapaAjustes& ajustes_estado,
                                   NivelHardware nivel) {
  AjustesEfectivos r;
  r.deseados = elegida.ajustes;
  fusionar_ajustes(r.deseados, elegida.ajustesExtra);
  fusionar_ajustes(r.deseados, elegida.ajustesMods);
  if (nivel == NivelHardware::Bajo) fusionar_ajustes(r.deseados, elegida.ajustesNivelBajo);

  // What the program wrote last: the state file knows it best; without it,
  // the installed variant's base values are the best guess.
  const MapaAjustes* fuente = &elegida.ajustes;
  if (!ajustes_estado.empty()) {
    fuente = &ajustes_estado;
  } else if (instalada) {
    for (const VarianteCatalogo& v : servidor.variantes) {
      if (v.id == *instalada) {
        fuente = &v.ajustes;
        break;
      }
    }
  }
  r.previos = *fuente;
  for (const auto& [archivo, claves] : elegida.ajustesAntes) {
    auto& destino = r.previos[archivo];
    for (const auto& [clave, valor] : claves) destino.try_emplace(clave, valor);
  }
  return r;
}

AjustesEfectivos ajustes_efectivos(const PerfilLocal& perfil, const Estado& estado, NivelHardware nivel) {
  if (!perfil.servidor_variantes) return {};
  const ServidorVariantes& sv = *perfil.servidor_variantes;
  return ajustes_efectivos(sv.servidor, sv.elegida, sv.instalada, estado.ajustes, nivel);
}

Estado estado_de_la_corrida(const PerfilLocal& perfil, Estado nuevo, const AjustesEfectivos& efectivos) {
  if (perfil.servidor_variantes) {
    nuevo.variante = perfil.servidor_variantes->elegida.id;
    nuevo.ajustes = efectivos.deseados;
  }
  return nuevo;
}

std::size_t contar_ajustes_pendientes(const AjustesEfectivos& ajustes) {
  std::size_t pendientes = 0;
  for (const auto& [archivo, claves] : ajustes.deseados) {
    const auto previo = ajustes.previos.find(archivo);
    for (const auto& [clave, valor] : claves) {
      if (previo == ajustes.previos.end()) {
        ++pendientes;
        continue;
      }
      const auto v = previo->second.find(clave);
      if (v == previo->second.end() || v->second != valor) ++pendientes;
    }
  }
  return pendientes;
}

// ---- Option files ----

namespace {

constexpr std::string_view kMarcaOrden = "\xEF\xBB\xBF";  // U+FEFF

using Lineas = std::vector<std::string>;
// One value to write: the key and its text, or, for a JSON file, the JSON
// value itself when it is taken over from another copy of the file.
struct Cambio {
  std::string clave;
  std::string valor;
  std::optional<nlohmann::json> nodo{};
};
using Cambios = std::vector<Cambio>;

std::string_view sin_marcas_de_orden(std::string_view t) {
  while (t.starts_with(kMarcaOrden)) t.remove_prefix(kMarcaOrden.size());
  return t;
}

// Split at every line feed; every piece loses the carriage returns at its
// end. A final line feed leaves an empty last line; the empty text is one
// empty line.
Lineas partir_lineas(std::string_view texto) {
  Lineas lineas;
  for (std::string_view linea : dividir(texto, '\n')) {
    while (linea.ends_with('\r')) linea.remove_suffix(1);
    lineas.emplace_back(linea);
  }
  return lineas;
}

// A file that uses "\r\n" anywhere is written with it everywhere.
std::string_view fin_de_linea(std::string_view texto) {
  return texto.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string unir_lineas(const Lineas& lineas, std::string_view fin) {
  std::string r;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (i) r += fin;
    r += lineas[i];
  }
  return r;
}

// Where a line that belongs at the end goes: before an empty last line, so
// that a final line ending stays final.
std::size_t posicion_final(const Lineas& lineas) {
  return !lineas.empty() && lineas.back().empty() ? lineas.size() - 1 : lineas.size();
}

std::string_view separador(TipoArchivoAjustes tipo) { return tipo == TipoArchivoAjustes::DosPuntos ? ":" : "="; }

// The lines "key=value" / "key:value" of a key: the key must start the
// line, directly followed by the separator; nothing is trimmed. The game and
// the properties reader both read such a file line by line, so when a key
// stands on several lines the last one gives its value; reading takes that
// line's value and writing sets them all.
std::vector<std::size_t> lineas_de_clave(const Lineas& lineas, std::string_view prefijo) {
  std::vector<std::size_t> r;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (lineas[i].starts_with(prefijo)) r.push_back(i);
  }
  return r;
}

// One JSON document, nothing but white space after it, read by the records'
// strict reader: the whole byte string (a NUL ends nothing, so what follows
// one fails the document) and at most 128 levels deep, so that neither this
// reader nor the writer and comparisons after it recurse without bound. A
// byte-order mark, a comment or a trailing comma make it fail.
std::optional<nlohmann::json> json_estricto(std::string_view texto) {
  if (texto.starts_with(kMarcaOrden)) return std::nullopt;
  auto j = json::leer_valor(texto);
  if (!j) return std::nullopt;
  return std::move(*j);
}

std::string texto_json(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The file as read, in the form its kind reads values from.
struct Contenido {
  std::string texto;
  Lineas lineas;                      // line kinds
  std::optional<nlohmann::json> doc;  // Json, when it parses
};

Contenido contenido(std::optional<TipoArchivoAjustes> tipo, std::string texto) {
  Contenido c;
  c.texto = std::move(texto);
  if (tipo == TipoArchivoAjustes::Json)
    c.doc = json_estricto(c.texto);
  else
    c.lineas = partir_lineas(c.texto);
  return c;
}

// A value as a file holds it: its text, and for a JSON file the value itself
// (pointing into the Contenido it was read from).
struct Valor {
  std::string texto;
  const nlohmann::json* nodo = nullptr;
};

std::optional<Valor> valor_actual(std::optional<TipoArchivoAjustes> tipo, const Contenido& c,
                                  const std::string& clave) {
  if (!tipo) return std::nullopt;
  switch (*tipo) {
    case TipoArchivoAjustes::Ini: {
      const auto i = buscar_clave_ini(c.lineas, clave);
      if (!i) return std::nullopt;
      return Valor{par_clave_valor(c.lineas[*i])->valor};
    }
    case TipoArchivoAjustes::Igual:
    case TipoArchivoAjustes::DosPuntos: {
      const std::string prefijo = clave + std::string(separador(*tipo));
      const std::vector<std::size_t> i = lineas_de_clave(c.lineas, prefijo);
      if (i.empty()) return std::nullopt;
      return Valor{c.lineas[i.back()].substr(prefijo.size())};
    }
    case TipoArchivoAjustes::Json: {
      if (!c.doc) return std::nullopt;
      const nlohmann::json* nodo = &*c.doc;
      for (std::string_view parte : dividir(clave, '.')) {
        if (!nodo->is_object()) return std::nullopt;
        const auto it = nodo->find(parte);
        if (it == nodo->end()) return std::nullopt;
        nodo = &*it;
      }
      return Valor{texto_json(*nodo), nodo};
    }
  }
  return std::nullopt;
}

// The JSON value written for a preset's text: the text parsed, or else the
// text itself as a string.
nlohmann::json valor_json(const std::string& texto) {
  std::optional<nlohmann::json> v = json_estricto(texto);
  return v ? std::move(*v) : nlohmann::json(texto);
}

// The member paths, relative to a JSON key, of the file's other keys that
// lie inside it ("e.b" and "e.c.d" inside "e": b and c.d).
using Debajo = std::vector<std::vector<std::string_view>>;

Debajo claves_debajo(const std::map<std::string, std::string>& claves, const std::string& clave) {
  Debajo r;
  const std::string prefijo = clave + ".";
  // They follow one another from the first key at or after "<key>.": keys
  // such as "e-x" sort between "e" and "e.a", never among the keys in e.
  for (auto it = claves.lower_bound(prefijo); it != claves.end() && it->first.starts_with(prefijo); ++it)
    r.push_back(dividir(std::string_view(it->first).substr(prefijo.size()), '.'));
  return r;
}

// `v` without the members at those paths: what is left of a value once the
// keys inside it have had their say. The objects on such a path that are
// left empty go too: a key deeper inside ("e.a.b" inside "e") makes the
// objects on its way where there were none.
nlohmann::json sin_lo_de_debajo(nlohmann::json v, const Debajo& debajo) {
  for (const auto& partes : debajo) {
    std::vector<nlohmann::json*> camino{&v};
    for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
      nlohmann::json* nodo = camino.back();
      const auto it = nodo->is_object() ? nodo->find(partes[i]) : nodo->end();
      if (it == nodo->end()) break;
      camino.push_back(&*it);
    }
    if (camino.size() != partes.size() || !camino.back()->is_object()) continue;
    camino.back()->erase(std::string(partes.back()));
    for (std::size_t i = camino.size() - 1; i > 0 && camino[i]->is_object() && camino[i]->empty(); --i)
      camino[i - 1]->erase(std::string(partes[i - 1]));
  }
  return v;
}

// Whether the file holds `texto` as the program writes it. Besides the same
// text, a JSON value equal to the one the text is written as ("0.50" went in
// as 0.5) and a sectioned-file value equal to the text without the blanks
// around it (reading trims them) count: the program's own writes never come
// back as the player's changes. A JSON key that other keys of the file lie
// inside ("e" with "e.b") is written first and they are then written into
// it, so it is compared without the members they address: those are theirs
// to judge.
bool coincide(TipoArchivoAjustes tipo, const Valor& actual, const std::string& texto, const Debajo& debajo = {}) {
  if (actual.texto == texto) return true;
  if (tipo == TipoArchivoAjustes::Json) {
    if (!actual.nodo) return false;
    if (debajo.empty()) return *actual.nodo == valor_json(texto);
    return sin_lo_de_debajo(*actual.nodo, debajo) == sin_lo_de_debajo(valor_json(texto), debajo);
  }
  if (tipo == TipoArchivoAjustes::Ini) return actual.texto == recortar(texto);
  return false;
}

bool mismo_valor(const Valor& a, const Valor& b) {
  if (a.nodo && b.nodo) return *a.nodo == *b.nodo;
  return a.texto == b.texto;
}

bool con_seccion(std::string_view clave) { return clave.find('.') != std::string_view::npos; }

// Whether line `i` is the one that a sectioned key of the file addresses.
bool linea_con_seccion(const Lineas& lineas, std::size_t i, const std::vector<std::string>& seccionadas) {
  for (const std::string& s : seccionadas)
    if (buscar_clave_ini(lineas, s) == i) return true;
  return false;
}

// In a sectioned file a bare key matches in any section, so "k" can land on
// the line of "a.k". That line belongs to the sectioned key, the more
// precise: the bare key neither reads nor writes it, or each run would undo
// the other's value and report it as the player's.
bool sombreada(std::optional<TipoArchivoAjustes> tipo, const Contenido& c, const std::string& clave,
               const std::vector<std::string>& seccionadas) {
  if (tipo != TipoArchivoAjustes::Ini || con_seccion(clave)) return false;
  const auto i = buscar_clave_ini(c.lineas, clave);
  return i && linea_con_seccion(c.lineas, *i, seccionadas);
}

std::string escribir_lineas(const std::string& texto, TipoArchivoAjustes tipo, const Cambios& cambios) {
  Lineas lineas = partir_lineas(texto);
  for (const auto& [clave, valor, nodo] : cambios) {
    const std::string prefijo = clave + std::string(separador(tipo));
    const std::vector<std::size_t> donde = lineas_de_clave(lineas, prefijo);
    if (donde.empty())
      lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(posicion_final(lineas)), prefijo + valor);
    // Every line of the key, each where it stands, whole: anything after the
    // old value goes.
    for (const std::size_t i : donde) lineas[i] = prefijo + valor;
  }
  return unir_lineas(lineas, fin_de_linea(texto));
}

std::string blancos_iniciales(std::string_view linea) {
  return std::string(linea.substr(0, linea.size() - recortar_inicio(linea).size()));
}

void insertar_en_ini(Lineas& lineas, const std::string& buscado, const std::string& valor) {
  const std::size_t punto = buscado.rfind('.');
  if (punto == std::string::npos) {
    lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(posicion_final(lineas)), buscado + " = " + valor);
    return;
  }
  const std::string seccion = buscado.substr(0, punto);
  const std::string clave = buscado.substr(punto + 1);

  std::optional<std::size_t> cabecera;
  for (std::size_t i = 0; i < lineas.size() && !cabecera; ++i) {
    if (seccion_ini(lineas[i]) == seccion) cabecera = i;
  }
  if (cabecera) {
    std::size_t fin = *cabecera + 1;
    while (fin < lineas.size() && !seccion_ini(lineas[fin])) ++fin;
    // After the section's last key line, so blank lines and comments that
    // close the section stay below the new key.
    for (std::size_t i = fin; i > *cabecera + 1; --i) {
      if (par_clave_valor(lineas[i - 1])) {
        lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(i),
                      blancos_iniciales(lineas[i - 1]) + clave + " = " + valor);
        return;
      }
    }
    lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(*cabecera + 1), "\t" + clave + " = " + valor);
    return;
  }

  const std::size_t donde = posicion_final(lineas);
  Lineas nuevas;
  for (std::size_t i = 0; i < donde; ++i) {
    if (!recortar(lineas[i]).empty()) {
      nuevas.emplace_back();
      break;
    }
  }
  nuevas.push_back("[" + seccion + "]");
  nuevas.push_back("\t" + clave + " = " + valor);
  lineas.insert(lineas.begin() + static_cast<std::ptrdiff_t>(donde), nuevas.begin(), nuevas.end());
}

std::string escribir_ini(const std::string& texto, const Cambios& cambios, const std::vector<std::string>& seccionadas) {
  Lineas lineas = partir_lineas(texto);
  for (const auto& [buscado, valor, nodo] : cambios) {
    const auto i = buscar_clave_ini(lineas, buscado);
    // A bare key never takes a sectioned key's line (see sombreada).
    if (i && !con_seccion(buscado) && linea_con_seccion(lineas, *i, seccionadas)) continue;
    if (i) {
      // Keep the line up to its "=" and the blanks after it; a trailing
      // comment goes with the old value.
      std::string& linea = lineas[*i];
      const std::size_t igual = linea.find('=');
      const std::string_view resto = std::string_view(linea).substr(igual + 1);
      const std::size_t conservar = igual + 1 + (resto.size() - recortar_inicio(resto).size());
      linea = linea.substr(0, conservar) + valor;
    } else {
      insertar_en_ini(lineas, buscado, valor);
    }
  }
  return unir_lineas(lineas, fin_de_linea(texto));
}

std::optional<std::string> escribir_json(const std::string& texto, const Cambios& cambios) {
  std::optional<nlohmann::json> doc = json_estricto(texto);
  if (!doc) return std::nullopt;
  for (const auto& [clave, valor, tomado] : cambios) {
    const std::vector<std::string_view> partes = dividir(clave, '.');
    nlohmann::json* nodo = &*doc;
    for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
      if (!nodo->is_object()) return std::nullopt;
      const std::string nombre(partes[i]);
      auto it = nodo->find(nombre);
      nodo = it != nodo->end() ? &*it : &((*nodo)[nombre] = nlohmann::json::object());
    }
    // A value that is no object on the way is the player's structure, not
    // ours to replace: the whole file is left alone.
    if (!nodo->is_object()) return std::nullopt;
    (*nodo)[std::string(partes.back())] = tomado ? *tomado : valor_json(valor);
  }
  return doc->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> escribir(TipoArchivoAjustes tipo, const std::string& texto, const Cambios& cambios,
                                    const std::vector<std::string>& seccionadas) {
  switch (tipo) {
    case TipoArchivoAjustes::Ini: return escribir_ini(texto, cambios, seccionadas);
    case TipoArchivoAjustes::Igual:
    case TipoArchivoAjustes::DosPuntos: return escribir_lineas(texto, tipo, cambios);
    case TipoArchivoAjustes::Json: return escribir_json(texto, cambios);
  }
  return std::nullopt;
}

// The file's text; none when it is to be skipped. A missing sectioned file
// reads as empty so that the edit creates it; only one where nothing at all
// stands (mirar_entrada): a link that leads nowhere, or a path that cannot
// be looked at, is skipped like any file that cannot be read.
std::optional<std::string> leer_opciones(const std::filesystem::path& archivo, std::optional<TipoArchivoAjustes> tipo) {
  auto datos = leer_archivo_completo(archivo);
  if (datos && es_utf8(*datos)) return std::move(*datos);
  if (!datos && tipo == TipoArchivoAjustes::Ini) {
    if (const auto hay = mirar_entrada(archivo); hay && *hay == Entrada::Ninguna) return std::string();
  }
  return std::nullopt;
}

}  // namespace

std::optional<TipoArchivoAjustes> tipo_archivo_ajustes(std::string_view ruta) {
  if (ruta.ends_with(".json")) return TipoArchivoAjustes::Json;
  if (ruta.ends_with(".ini")) return TipoArchivoAjustes::Ini;
  if (ruta.ends_with(".properties") || (ruta.starts_with("shaderpacks/") && ruta.ends_with(".txt")))
    return TipoArchivoAjustes::Igual;
  if (ruta.ends_with(".txt")) return TipoArchivoAjustes::DosPuntos;
  return std::nullopt;
}

std::optional<std::string> seccion_ini(std::string_view linea) {
  const std::string_view t = recortar(sin_marcas_de_orden(linea));
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return std::string(recortar(t.substr(1, t.size() - 2)));
}

std::optional<ParClaveValor> par_clave_valor(std::string_view linea) {
  const std::string_view t = recortar(sin_marcas_de_orden(linea));
  if (t.empty() || t.front() == '#' || t.front() == ';' || t.front() == '[') return std::nullopt;
  const std::size_t igual = t.find('=');
  if (igual == std::string_view::npos) return std::nullopt;
  return ParClaveValor{std::string(recortar(t.substr(0, igual))), std::string(recortar(t.substr(igual + 1)))};
}

std::optional<std::size_t> buscar_clave_ini(const std::vector<std::string>& lineas, std::string_view buscado) {
  std::optional<std::string_view> seccion_buscada;
  std::string_view clave = buscado;
  if (const std::size_t punto = buscado.rfind('.'); punto != std::string_view::npos) {
    seccion_buscada = buscado.substr(0, punto);
    clave = buscado.substr(punto + 1);
  }
  std::optional<std::string> actual;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (auto s = seccion_ini(lineas[i])) {
      actual = std::move(s);
      continue;
    }
    const auto par = par_clave_valor(lineas[i]);
    if (!par || par->clave != clave) continue;
    if (!seccion_buscada || (actual && *actual == *seccion_buscada)) return i;
  }
  return std::nullopt;
}

ResultadoAjustes aplicar_ajustes_juego(const std::filesystem::path& carpeta_juego, const AjustesEfectivos& ajustes,
                                       const ResolverRuta& resolver_ruta, const ArchivosRenovados& renovados) {
  ResultadoAjustes r;
  for (const auto& [ruta, claves] : ajustes.deseados) {
    auto archivo = resolver_ruta(carpeta_juego, ruta);
    if (!archivo) continue;
    const std::optional<TipoArchivoAjustes> tipo = tipo_archivo_ajustes(ruta);
    // A path of no kind is never written, and nothing of it is reported.
    if (!tipo) continue;
    std::optional<std::string> texto = leer_opciones(*archivo, tipo);
    if (!texto) continue;
    const Contenido c = contenido(tipo, std::move(*texto));

    // A file the run has just put in place from the pack holds the pack's
    // values, never the player's; the player's own are read from the copy it
    // replaced, when there was one.
    const auto renovado = renovados.find(ruta);
    std::optional<Contenido> anterior;
    if (renovado != renovados.end() && renovado->second) {
      auto datos = leer_archivo_completo(*renovado->second);
      if (datos && es_utf8(*datos)) anterior = contenido(tipo, std::move(*datos));
    }

    std::vector<std::string> seccionadas;
    for (const auto& [clave, deseado] : claves)
      if (con_seccion(clave)) seccionadas.push_back(clave);

    const auto previos_archivo = ajustes.previos.find(ruta);
    // Every decision is taken against the file as read, before any edit.
    Cambios cambios;
    for (const auto& [clave, deseado] : claves) {
      if (sombreada(tipo, c, clave, seccionadas)) continue;
      std::optional<std::string> previo;
      if (previos_archivo != ajustes.previos.end()) {
        if (auto v = previos_archivo->second.find(clave); v != previos_archivo->second.end()) previo = v->second;
      }
      const Debajo debajo = tipo == TipoArchivoAjustes::Json ? claves_debajo(claves, clave) : Debajo{};
      // Set by the player: neither absent, nor what is wanted, nor what the
      // program wrote last.
      // Named again for the capture: clang before 16 cannot capture a
      // structured binding.
      const auto del_jugador = [&, &deseado = deseado](const Valor& v) {
        return !coincide(*tipo, v, deseado, debajo) && !(previo && coincide(*tipo, v, *previo, debajo));
      };
      const std::optional<Valor> actual = valor_actual(tipo, c, clave);

      if (renovado != renovados.end()) {
        std::optional<Valor> suyo;
        if (anterior && !sombreada(tipo, *anterior, clave, seccionadas)) {
          suyo = valor_actual(tipo, *anterior, clave);
          if (suyo && !del_jugador(*suyo)) suyo.reset();
        }
        if (suyo) {
          // The player's value goes into the new copy as well.
          r.respetados.push_back(clave);
          if (!actual || !mismo_valor(*actual, *suyo))
            cambios.push_back({clave, suyo->texto, suyo->nodo ? std::optional(*suyo->nodo) : std::nullopt});
        } else if (!actual || !coincide(*tipo, *actual, deseado, debajo)) {
          cambios.push_back({clave, deseado});
        }
        continue;
      }

      if (actual && coincide(*tipo, *actual, deseado, debajo)) continue;
      if (actual && del_jugador(*actual)) {
        r.respetados.push_back(clave);
        continue;
      }
      cambios.push_back({clave, deseado});
    }
    if (cambios.empty()) continue;
    if (auto nuevo = escribir(*tipo, c.texto, cambios, seccionadas)) {
      r.ediciones.push_back({ruta, std::move(*nuevo)});
    } else if (c.doc) {
      // A document that does not parse is skipped as an unreadable file is;
      // this is the writer refusing a document it could read.
      auto& claves_rechazadas = r.rechazados[ruta];
      for (const Cambio& cambio : cambios) claves_rechazadas.push_back(cambio.clave);
    }
  }
  return r;
}

namespace {

// The lines of a key taken out of a line file, or of a sectioned file (the
// line buscar_clave_ini gives, not one a sectioned key of `seccionadas`
// addresses), with the section the update made for a sectioned key when
// nothing is left in it and `antes` had no such section: the header and the
// blank line put before it. The text comes back joined as it was read.
std::string quitar_lineas(TipoArchivoAjustes tipo, const std::string& texto, const std::vector<std::string>& claves,
                          const std::vector<std::string>& seccionadas, const Lineas& antes) {
  Lineas lineas = partir_lineas(texto);
  for (const std::string& clave : claves) {
    if (tipo != TipoArchivoAjustes::Ini) {
      const std::string prefijo = clave + std::string(separador(tipo));
      std::erase_if(lineas, [&](const std::string& l) { return l.starts_with(prefijo); });
      continue;
    }
    const auto i = buscar_clave_ini(lineas, clave);
    if (!i || (!con_seccion(clave) && linea_con_seccion(lineas, *i, seccionadas))) continue;
    lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(*i));
    if (!con_seccion(clave)) continue;
    const std::string seccion = clave.substr(0, clave.rfind('.'));
    if (std::any_of(antes.begin(), antes.end(), [&](const std::string& l) { return seccion_ini(l) == seccion; }))
      continue;
    std::size_t cabecera = 0;
    while (cabecera < lineas.size() && seccion_ini(lineas[cabecera]) != seccion) ++cabecera;
    if (cabecera == lineas.size()) continue;
    std::size_t fin = cabecera + 1;
    while (fin < lineas.size() && !seccion_ini(lineas[fin])) ++fin;
    const bool vacia = std::all_of(lineas.begin() + static_cast<std::ptrdiff_t>(cabecera + 1),
                                   lineas.begin() + static_cast<std::ptrdiff_t>(fin),
                                   [](const std::string& l) { return recortar(l).empty(); });
    if (!vacia) continue;
    lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(cabecera));
    // The blank line the update put before a new section when anything
    // stood above it.
    const bool algo_arriba = std::any_of(lineas.begin(), lineas.begin() + static_cast<std::ptrdiff_t>(cabecera),
                                         [](const std::string& l) { return !recortar(l).empty(); });
    if (cabecera > 0 && recortar(lineas[cabecera - 1]).empty() && algo_arriba)
      lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(cabecera - 1));
  }
  return unir_lineas(lineas, fin_de_linea(texto));
}

// The members of a JSON document taken out, with each object on their path
// that is left empty and that `antes` did not have. None when the text does
// not parse.
std::optional<std::string> quitar_miembros(const std::string& texto, const std::vector<std::string>& claves,
                                           const std::optional<nlohmann::json>& antes) {
  std::optional<nlohmann::json> doc = json_estricto(texto);
  if (!doc) return std::nullopt;
  const auto estaba = [&](const std::vector<std::string_view>& partes, std::size_t hasta) {
    if (!antes) return false;
    const nlohmann::json* nodo = &*antes;
    for (std::size_t i = 0; i < hasta; ++i) {
      if (!nodo->is_object()) return false;
      const auto it = nodo->find(partes[i]);
      if (it == nodo->end()) return false;
      nodo = &*it;
    }
    return true;
  };
  for (const std::string& clave : claves) {
    const std::vector<std::string_view> partes = dividir(clave, '.');
    std::vector<nlohmann::json*> camino{&*doc};
    for (std::size_t i = 0; i + 1 < partes.size() && camino.back()->is_object(); ++i) {
      const auto it = camino.back()->find(partes[i]);
      if (it == camino.back()->end()) break;
      camino.push_back(&*it);
    }
    if (camino.size() != partes.size() || !camino.back()->is_object()) continue;
    camino.back()->erase(std::string(partes.back()));
    for (std::size_t n = camino.size() - 1; n > 0; --n) {
      if (!camino[n]->empty() || estaba(partes, n)) break;
      camino[n - 1]->erase(std::string(partes[n - 1]));
    }
  }
  return doc->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::map<std::string, std::string> valores_escritos(std::string_view ruta, std::string_view antes,
                                                    std::string_view despues,
                                                    const std::map<std::string, std::string>& deseados) {
  std::map<std::string, std::string> escritos;
  const std::optional<TipoArchivoAjustes> tipo = tipo_archivo_ajustes(ruta);
  if (!tipo) return escritos;
  const Contenido previo = contenido(tipo, std::string(antes));
  const Contenido nuevo = contenido(tipo, std::string(despues));
  std::vector<std::string> seccionadas;
  for (const auto& [clave, valor] : deseados)
    if (con_seccion(clave)) seccionadas.push_back(clave);
  for (const auto& [clave, valor] : deseados) {
    if (sombreada(tipo, nuevo, clave, seccionadas)) continue;
    const auto ahora = valor_actual(tipo, nuevo, clave);
    if (!ahora || !coincide(*tipo, *ahora, valor)) continue;
    const auto antes_valor = valor_actual(tipo, previo, clave);
    if (antes_valor && coincide(*tipo, *antes_valor, valor)) continue;
    escritos.emplace(clave, valor);
  }
  return escritos;
}

std::string revertir_ajustes(std::string_view ruta, const std::string& antes, const std::string& ahora,
                             const std::map<std::string, std::string>& escritos) {
  const std::optional<TipoArchivoAjustes> tipo = tipo_archivo_ajustes(ruta);
  if (!tipo || escritos.empty()) return ahora;
  const Contenido previo = contenido(tipo, antes);
  const Contenido actual = contenido(tipo, ahora);
  if (*tipo == TipoArchivoAjustes::Json && !actual.doc) return ahora;
  std::vector<std::string> seccionadas;
  for (const auto& [clave, valor] : escritos)
    if (con_seccion(clave)) seccionadas.push_back(clave);

  // Nobody touched the file since: what the update made of `antes` is
  // still there whole, and `antes` comes back byte for byte.
  Cambios hechos;
  for (const auto& [clave, valor] : escritos) {
    if (sombreada(tipo, previo, clave, seccionadas)) continue;
    const auto v = valor_actual(tipo, previo, clave);
    if (!v || !coincide(*tipo, *v, valor)) hechos.push_back({clave, valor});
  }
  const std::optional<std::string> hecho = hechos.empty() ? std::optional(antes) : escribir(*tipo, antes, hechos, seccionadas);
  if (hecho == ahora) return antes;

  // Key by key: only what still holds the update's value.
  Cambios devolver;
  std::vector<std::string> quitar;
  for (const auto& [clave, valor] : escritos) {
    if (sombreada(tipo, actual, clave, seccionadas)) continue;
    const auto v = valor_actual(tipo, actual, clave);
    if (!v || !coincide(*tipo, *v, valor)) continue;
    const auto anterior = sombreada(tipo, previo, clave, seccionadas) ? std::nullopt : valor_actual(tipo, previo, clave);
    if (!anterior) {
      quitar.push_back(clave);
    } else if (!mismo_valor(*v, *anterior)) {
      devolver.push_back({clave, anterior->texto, anterior->nodo ? std::optional(*anterior->nodo) : std::nullopt});
    }
  }
  std::string texto = ahora;
  if (!devolver.empty()) {
    auto escrito = escribir(*tipo, texto, devolver, seccionadas);
    if (!escrito) return ahora;
    texto = std::move(*escrito);
  }
  if (!quitar.empty()) {
    if (*tipo == TipoArchivoAjustes::Json) {
      auto sin = quitar_miembros(texto, quitar, previo.doc);
      if (!sin) return ahora;
      texto = std::move(*sin);
    } else {
      texto = quitar_lineas(*tipo, texto, quitar, seccionadas, previo.lineas);
    }
  }
  return texto;
}

}  // namespace vurmo
