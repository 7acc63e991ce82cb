#include "app/actualizacion/actualizador.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/actualizacion/desempaquetar.h"
#include "base/archivo_atomico.h"
#include "base/http.h"
#include "base/json_estricto.h"
#include "base/minisign.h"
#include "base/url.h"

namespace vurmo {

namespace {

bool es_digito(char c) { return c >= '0' && c <= '9'; }
bool es_alfanumerico_o_guion(char c) {
  return es_digito(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool solo_digitos(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> numero_version(std::string_view s) {
  if (!solo_digitos(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated identifiers, none empty; numeric ones of a pre-release
// without leading zeros.
bool identificadores_validos(std::string_view s, bool pre) {
  for (std::size_t ini = 0;;) {
    const auto fin = s.find('.', ini);
    const std::string_view id =
        s.substr(ini, fin == std::string_view::npos ? std::string_view::npos : fin - ini);
    if (id.empty()) return false;
    for (char c : id)
      if (!es_alfanumerico_o_guion(c)) return false;
    if (pre && solo_digitos(id) && id.size() > 1 && id[0] == '0') return false;
    if (fin == std::string_view::npos) return true;
    ini = fin + 1;
  }
}

std::vector<std::string_view> partes(std::string_view s) {
  std::vector<std::string_view> v;
  for (std::size_t ini = 0;;) {
    const auto fin = s.find('.', ini);
    v.push_back(s.substr(ini, fin == std::string_view::npos ? std::string_view::npos : fin - ini));
    if (fin == std::string_view::npos) return v;
    ini = fin + 1;
  }
}

std::strong_ordering comparar_identificador(std::string_view a, std::string_view b) {
  const bool na = solo_digitos(a), nb = solo_digitos(b);
  if (na && nb) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

const char* tipo_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "a sequence";
    case nlohmann::json::value_t::object:
      return "a map";
    default:
      return "a number";
  }
}

Fallo tipo_invalido(std::string_view campo, const nlohmann::json& v, std::string_view esperado) {
  return Fallo::mensaje("invalid type for `" + std::string(campo) + "`: " + tipo_json(v) + ", expected " +
                        std::string(esperado));
}

// A string member that may be absent or null.
Resultado<std::optional<std::string>> texto_opcional(const nlohmann::json& objeto, std::string_view clave) {
  auto it = objeto.find(clave);
  if (it == objeto.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return tipo_invalido(clave, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Resultado<std::string> url_absoluta(std::string_view campo, const std::string& texto) {
  auto u = Url::parsear(texto);
  if (!u) return Fallo::mensaje("invalid value for `" + std::string(campo) + "`: " + u.fallo().argumento());
  return u->href();
}

Resultado<PaqueteManifiesto> paquete_de_plataforma(const std::string& clave, const nlohmann::json& v) {
  const std::string donde = "platforms." + clave;
  if (!v.is_object()) return tipo_invalido(donde, v, "a map");
  VURMO_PROBAR(auto url, texto_opcional(v, "url"));
  VURMO_PROBAR(auto firma, texto_opcional(v, "signature"));
  if (!url) return Fallo::mensaje("missing field `url` in `" + donde + "`");
  if (!firma) return Fallo::mensaje("missing field `signature` in `" + donde + "`");
  VURMO_PROBAR(std::string href, url_absoluta(donde + ".url", *url));
  return PaqueteManifiesto{std::move(href), std::move(*firma)};
}

int dias_del_mes(int anio, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
  return mes == 2 && bisiesto ? 29 : kDias[mes - 1];
}

constexpr std::string_view kSinPlataforma =
    "None of the fallback platforms `{}` were found in the response `platforms` object";

std::string lista_depurada(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", \"" : "\"") + v[i] + "\"";
  return s + "]";
}

// The value of the trusted comment's "version:" field, if it has one.
std::optional<std::string_view> version_firmada(std::string_view comentario) {
  for (std::size_t ini = 0;;) {
    const auto fin = comentario.find('\t', ini);
    const std::string_view campo =
        comentario.substr(ini, fin == std::string_view::npos ? std::string_view::npos : fin - ini);
    if (campo.starts_with("version:")) return campo.substr(8);
    if (fin == std::string_view::npos) return std::nullopt;
    ini = fin + 1;
  }
}

bool misma_version(std::string_view a, std::string_view b) {
  a = sin_v_inicial(a);
  b = sin_v_inicial(b);
  auto va = leer_version(a), vb = leer_version(b);
  if (va.ok() && vb.ok()) return *va == *vb;
  return a == b;
}

// The program file to replace is there (a link to it is followed).
Resultado<void> programa_existe(const std::filesystem::path& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return Fallo::mensaje(Fallo::archivos(errno).argumento());
  return {};
}

}  // namespace

Resultado<VersionSemantica> leer_version(std::string_view texto) {
  const Fallo invalida = Fallo::mensaje("invalid semantic version `" + std::string(texto) + "`");
  VersionSemantica v;
  std::string_view resto = texto;
  if (const auto mas = resto.find('+'); mas != std::string_view::npos) {
    v.compilacion = std::string(resto.substr(mas + 1));
    if (!identificadores_validos(v.compilacion, false)) return invalida;
    resto = resto.substr(0, mas);
  }
  if (const auto guion = resto.find('-'); guion != std::string_view::npos) {
    v.pre = std::string(resto.substr(guion + 1));
    if (!identificadores_validos(v.pre, true)) return invalida;
    resto = resto.substr(0, guion);
  }
  const auto nums = partes(resto);
  if (nums.size() != 3) return invalida;
  const auto mayor = numero_version(nums[0]), menor = numero_version(nums[1]),
             parche = numero_version(nums[2]);
  if (!mayor || !menor || !parche) return invalida;
  v.mayor = *mayor;
  v.menor = *menor;
  v.parche = *parche;
  return v;
}

std::string_view sin_v_inicial(std::string_view texto) {
  const auto ini = texto.find_first_not_of('v');
  return ini == std::string_view::npos ? std::string_view() : texto.substr(ini);
}

std::string texto_version(const VersionSemantica& v) {
  std::string s = std::to_string(v.mayor) + "." + std::to_string(v.menor) + "." + std::to_string(v.parche);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.compilacion.empty()) s += "+" + v.compilacion;
  return s;
}

std::strong_ordering comparar_versiones(const VersionSemantica& a, const VersionSemantica& b) {
  if (auto c = std::tie(a.mayor, a.menor, a.parche) <=> std::tie(b.mayor, b.menor, b.parche); c != 0)
    return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const auto pa = partes(a.pre), pb = partes(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (auto c = comparar_identificador(pa[i], pb[i]); c != 0) return c;
  return pa.size() <=> pb.size();
}

bool fecha_rfc3339(std::string_view t) {
  auto dig = [&](std::size_t ini, std::size_t n) -> std::optional<int> {
    if (ini + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = ini; i < ini + n; ++i) {
      if (!es_digito(t[i])) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto en = [&](std::size_t i, std::string_view de) {
    return i < t.size() && de.find(t[i]) != std::string_view::npos;
  };
  const auto anio = dig(0, 4), mes = dig(5, 2), dia = dig(8, 2), hora = dig(11, 2), minuto = dig(14, 2),
             segundo = dig(17, 2);
  if (!anio || !mes || !dia || !hora || !minuto || !segundo) return false;
  if (!en(4, "-") || !en(7, "-") || !en(10, "Tt") || !en(13, ":") || !en(16, ":")) return false;
  if (*mes < 1 || *mes > 12 || *dia < 1 || *dia > dias_del_mes(*anio, *mes)) return false;
  if (*hora > 23 || *minuto > 59 || *segundo > 60) return false;
  std::size_t i = 19;
  if (en(i, ".")) {
    const std::size_t ini = ++i;
    while (i < t.size() && es_digito(t[i])) ++i;
    if (i == ini) return false;
  }
  if (en(i, "Zz")) return i + 1 == t.size();
  if (!en(i, "+-")) return false;
  const auto oh = dig(i + 1, 2), om = dig(i + 4, 2);
  return oh && om && en(i + 3, ":") && *oh <= 23 && *om <= 59 && i + 6 == t.size();
}

Resultado<Manifiesto> leer_manifiesto(const nlohmann::json& valor) {
  if (!valor.is_object()) return tipo_invalido("latest.json", valor, "a map");
  Manifiesto m;
  auto v = valor.find("version");
  if (v == valor.end()) return Fallo::mensaje("missing field `version`");
  if (!v->is_string()) return tipo_invalido("version", *v, "a string");
  auto version = leer_version(sin_v_inicial(v->get_ref<const std::string&>()));
  if (!version) return Fallo::mensaje("invalid value for `version`: " + version.fallo().argumento());
  m.version = std::move(version).valor();
  VURMO_PROBAR(m.notas, texto_opcional(valor, "notes"));
  VURMO_PROBAR(m.fecha, texto_opcional(valor, "pub_date"));
  if (m.fecha && !fecha_rfc3339(*m.fecha)) return Fallo::mensaje("invalid value for `pub_date`: " + *m.fecha);

  auto p = valor.find("platforms");
  if (p != valor.end() && !p->is_null()) {
    if (!p->is_object()) return tipo_invalido("platforms", *p, "a map");
    std::map<std::string, PaqueteManifiesto> plataformas;
    for (const auto& [clave, entrada] : p->items()) {
      VURMO_PROBAR(plataformas[clave], paquete_de_plataforma(clave, entrada));
    }
    m.plataformas = std::move(plataformas);
    return m;
  }
  VURMO_PROBAR(auto url, texto_opcional(valor, "url"));
  if (!url) return Fallo::mensaje("the `url` field was not set on the updater response");
  VURMO_PROBAR(auto firma, texto_opcional(valor, "signature"));
  if (!firma) return Fallo::mensaje("the `signature` field was not set on the updater response");
  VURMO_PROBAR(std::string href, url_absoluta("url", *url));
  m.paquete = PaqueteManifiesto{std::move(href), std::move(*firma)};
  return m;
}

Resultado<PaqueteManifiesto> paquete_para(const Manifiesto& m, const std::vector<std::string>& plataformas) {
  if (!m.plataformas) return *m.paquete;
  for (const auto& clave : plataformas)
    if (auto it = m.plataformas->find(clave); it != m.plataformas->end()) return it->second;
  std::string texto(kSinPlataforma);
  texto.replace(texto.find("{}"), 2, lista_depurada(plataformas));
  return Fallo::mensaje(std::move(texto));
}

Resultado<std::vector<std::string>> plataformas_del_sistema() {
#if !defined(__linux__)
  return Fallo::mensaje("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
#if defined(__x86_64__)
  const std::string arq = "x86_64";
#elif defined(__aarch64__)
  const std::string arq = "aarch64";
#elif defined(__i386__)
  const std::string arq = "x86";
#elif defined(__arm__)
  const std::string arq = "arm";
#else
  return Fallo::mensaje(
      "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
  return std::vector<std::string>{"linux-" + arq + "-appimage", "linux-" + arq};
}

Resultado<void> validar_endpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.empty()) return Fallo::mensaje("Updater does not have any endpoints set.");
  for (const auto& e : endpoints) {
    auto u = Url::parsear(e);
    if (!u || u->esquema() != "https")
      return Fallo::mensaje("The configured updater endpoint must use a secure protocol like `https`.");
  }
  return {};
}

Resultado<std::optional<Actualizacion>> consultar_actualizacion(const Actualizador& a) {
  VURMO_EXIGIR(validar_endpoints(a.endpoints));
  std::optional<Fallo> recordado;
  std::optional<std::pair<Manifiesto, nlohmann::json>> hallado;
  for (const auto& endpoint : a.endpoints) {
    auto r = a.pedir(endpoint, "application/json", true, kTopeManifiesto);
    if (!r) {
      recordado = std::move(r).fallo();
      continue;
    }
    if (r->estado < 200 || r->estado > 299) continue;
    if (r->estado == 204) return std::optional<Actualizacion>();
    // A body that breaks off or is no JSON ends the check: this server
    // answered, and it answered wrong.
    if (r->error_cuerpo) return Fallo::mensaje(*r->error_cuerpo);
    auto valor = json::leer_valor(r->cuerpo);
    if (!valor) return Fallo::mensaje(valor.fallo().argumento());
    auto m = leer_manifiesto(*valor);
    if (!m) {
      recordado = std::move(m).fallo();
      continue;
    }
    hallado.emplace(std::move(m).valor(), std::move(valor).valor());
    recordado.reset();
    break;
  }
  if (recordado) return std::move(*recordado);
  if (!hallado) return Fallo::mensaje("Could not fetch a valid release JSON from the remote");

  auto& [manifiesto, valor] = *hallado;
  VURMO_PROBAR(const VersionSemantica actual, leer_version(a.version_actual));
  if (comparar_versiones(manifiesto.version, actual) <= 0) return std::optional<Actualizacion>();
  VURMO_PROBAR(PaqueteManifiesto paquete, paquete_para(manifiesto, a.plataformas));
  return std::optional<Actualizacion>(Actualizacion{texto_version(manifiesto.version), std::move(paquete.url),
                                                    std::move(paquete.firma), std::move(manifiesto.notas),
                                                    std::move(manifiesto.fecha), std::move(valor)});
}

Resultado<void> verificar_paquete(std::string_view llave, std::string_view paquete, const Actualizacion& a) {
  // Both minisign algorithms sign release packages; the key alone decides.
  auto comentario = verificar_minisign_base64(llave, paquete, a.firma, FirmaLegada::Aceptar);
  if (!comentario) return Fallo::mensaje(comentario.fallo().argumento());
  if (auto firmada = version_firmada(*comentario); firmada && !misma_version(*firmada, a.version))
    return Fallo::mensaje(
        "The update was signed for version " + std::string(*firmada) +
        " but the update endpoint announced version " + a.version +
        ". The endpoint response may have been tampered with to force installing a different "
        "release.");
  return {};
}

Resultado<std::string> programa_del_paquete(std::string_view paquete) {
  if (paquete.starts_with("\x7f"
                          "ELF"))
    return std::string(paquete);
  if (!paquete.starts_with("\x1f\x8b\x08")) return Fallo::mensaje("invalid updater binary format");
  VURMO_PROBAR(auto programa, archivo_de_tar_gz(paquete, ".AppImage"));
  if (!programa) return Fallo::mensaje("binary for the current target not found in the archive");
  return std::move(*programa);
}

Resultado<void> reemplazar_programa(const std::filesystem::path& appimage, std::string_view programa) {
  VURMO_EXIGIR(programa_existe(appimage));
  // escribir_atomico gives the new file the permission bits of the one it replaces.
  auto r = escribir_atomico(appimage, programa, "." + appimage.filename().string() + ".actualizacion");
  if (!r) return Fallo::mensaje(r.fallo().argumento());
  return {};
}

bool puede_instalar(const Actualizador& actualizador) {
  return actualizador.appimage && actualizador.appimage().has_value();
}

Resultado<void> instalar_paquete(const Actualizador& actualizador, const Actualizacion& a) {
  // Asked first: without an AppImage there is nothing to replace, so nothing
  // to download.
  const auto appimage = actualizador.appimage ? actualizador.appimage() : std::nullopt;
  if (!appimage)
    return Fallo::mensaje("VurmoSync no se ejecuta como AppImage: no hay archivo que actualizar");
  auto r = actualizador.pedir(a.url, "application/octet-stream", false, std::nullopt);
  if (!r) return std::move(r).fallo();
  if (r->estado < 200 || r->estado > 299)
    return Fallo::mensaje("Download request failed with status: " + std::to_string(r->estado) + " " +
                          std::string(razon_estado_http(r->estado)));
  if (r->error_cuerpo) return Fallo::mensaje(*r->error_cuerpo);
  VURMO_EXIGIR(verificar_paquete(actualizador.llave, r->cuerpo, a));

  // Checked before the package is unpacked, so a missing program file is
  // reported as such whatever the package holds.
  VURMO_EXIGIR(programa_existe(*appimage));
  VURMO_PROBAR(const std::string programa, programa_del_paquete(r->cuerpo));
  return reemplazar_programa(*appimage, programa);
}

}  // namespace vurmo
