// The URL Standard's own test data (urltestdata.json from the web platform
// tests), run case by case through Url::parsear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Cases that are not run, each with its reason. Every other case runs.
const std::map<std::string, const char*> kOmitidos = {};

std::optional<fs::path> ubicar(const char* variable, const char* archivo) {
  if (const char* env = std::getenv(variable); env && *env && fs::exists(env)) return fs::path(env);
  fs::path compartido = fs::path(VURMO_COMPARTIDO) / "conformance" / archivo;
  if (fs::exists(compartido)) return compartido;
  return std::nullopt;
}

// The data holds lone UTF-16 surrogates ("\uD800"), which a browser turns
// into U+FFFD before parsing; the JSON reader refuses them, so they become
// U+FFFD here as well.
std::string sin_sustitutos_sueltos(const std::string& texto) {
  auto unidad = [&](std::size_t i) -> long {
    if (i + 6 > texto.size() || texto[i] != '\\' || texto[i + 1] != 'u') return -1;
    return std::strtol(texto.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    if (texto[i] != '\\') {
      r += texto[i++];
      continue;
    }
    const long u = unidad(i);
    if (u < 0) {  // another escape: copy it whole
      r.append(texto, i, 2);
      i += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      const long siguiente = unidad(i + 6);
      if (siguiente >= 0xDC00 && siguiente <= 0xDFFF) {
        r.append(texto, i, 12);
        i += 12;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) r += "\\uFFFD";
    else r.append(texto, i, 6);
    i += 6;
  }
  return r;
}

json leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return json::parse(sin_sustitutos_sueltos(ss.str()));
}

// The scheme a text starts with, as the parser would read it ("" when none).
std::string esquema_de(std::string_view s) {
  std::string limpio;
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') limpio += c;
  std::size_t a = 0;
  while (a < limpio.size() && static_cast<unsigned char>(limpio[a]) <= 0x20) ++a;
  std::string esquema;
  for (std::size_t i = a; i < limpio.size(); ++i) {
    const char c = limpio[i];
    if (c == ':') return esquema;
    const bool alfa = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alfa && (esquema.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
    esquema += static_cast<char>(c | (alfa ? 0x20 : 0));
  }
  return "";
}

bool especial(const std::string& esquema) {
  return esquema == "http" || esquema == "https" || esquema == "ws" || esquema == "wss" || esquema == "ftp" ||
         esquema == "file";
}

// What differs between the expectation and the result; empty when the case passes.
std::string diferencias(const json& caso) {
  const std::string entrada = caso["input"].get<std::string>();
  std::optional<Resultado<Url>> base;
  if (caso["base"].is_string()) base = Url::parsear(caso["base"].get<std::string>());
  const bool base_mala = base && !base->ok();
  std::optional<Resultado<Url>> r;
  if (!base_mala) r = Url::parsear(entrada, base ? &base->valor() : nullptr);

  if (caso.value("failure", false)) {
    if (base_mala || !r->ok()) return "";
    return "expected failure, got " + r->valor().href();
  }
  if (base_mala) return "base failed: " + base->fallo().argumento();
  if (!r->ok()) return "failed: " + r->fallo().argumento();
  const Url& u = r->valor();
  const std::pair<const char*, std::string> campos[] = {
      {"href", u.href()},
      {"protocol", std::string(u.protocol())},
      {"username", std::string(u.username())},
      {"password", std::string(u.password())},
      {"host", std::string(u.host())},
      {"hostname", std::string(u.hostname())},
      {"port", std::string(u.port())},
      {"pathname", std::string(u.pathname())},
      {"search", std::string(u.search())},
      {"hash", std::string(u.hash())},
      {"origin", u.origen().serializar()},
  };
  std::string d;
  for (const auto& [nombre, valor] : campos) {
    if (!caso.contains(nombre)) continue;
    const std::string esperado = caso[nombre].get<std::string>();
    if (esperado != valor) d += std::string(nombre) + ": expected \"" + esperado + "\", got \"" + valor + "\"; ";
  }
  return d;
}

TEST(UrlConformidad, DatosDelEstandar) {
  const auto ruta = ubicar("VURMO_URLTESTDATA", "urltestdata.json");
  if (!ruta) GTEST_SKIP() << "URL conformance data not found (urltestdata.json): set VURMO_URLTESTDATA";
  const json datos = leer(*ruta);

  int especiales = 0, otros = 0, otros_bien = 0, omitidos = 0;
  for (const auto& caso : datos) {
    if (!caso.is_object()) continue;  // comments
    const std::string entrada = caso["input"].get<std::string>();
    const std::string base = caso["base"].is_string() ? caso["base"].get<std::string>() : "";
    if (kOmitidos.count(entrada)) {
      ++omitidos;
      continue;
    }
    const bool es_especial = especial(esquema_de(entrada)) || (!base.empty() && especial(esquema_de(base)));
    const std::string d = diferencias(caso);
    if (es_especial) {
      ++especiales;
      EXPECT_EQ(d, "") << "input \"" << entrada << "\" base \"" << base << "\"";
    } else {
      ++otros;
      if (d.empty()) ++otros_bien;
      else std::cout << "  non-special case differs: input \"" << entrada << "\" base \"" << base << "\": " << d << "\n";
    }
  }
  std::cout << "URL conformance (special schemes): " << especiales << " cases run, all must pass\n";
  std::cout << "URL conformance: " << otros_bien << " passed, " << (otros - otros_bien) << " failed of " << otros
            << "\n";
  if (omitidos) std::cout << "URL conformance: " << omitidos << " cases skipped by list\n";
  // The shared copy is the whole suite; a cut-short file must not pass for it.
  // A file named through VURMO_URLTESTDATA may be any size.
  if (!std::getenv("VURMO_URLTESTDATA")) {
    EXPECT_GT(especiales, 400);
  }
}

// Domain to ASCII, through the host of an https URL.
TEST(UrlConformidad, DatosIdna) {
  const auto ruta = ubicar("VURMO_IDNATESTDATA", "IdnaTestV2.json");
  if (!ruta) GTEST_SKIP() << "IDNA conformance data not found (IdnaTestV2.json)";
  const json datos = leer(*ruta);
  int total = 0, bien = 0;
  for (const auto& caso : datos) {
    if (!caso.is_object()) continue;
    const std::string entrada = caso["input"].get<std::string>();
    if (entrada.empty()) continue;  // no host to parse
    ++total;
    auto r = Url::parsear("https://" + entrada + "/x");
    bool paso;
    if (caso["output"].is_null()) {
      paso = !r.ok();
    } else {
      const std::string esperado = caso["output"].get<std::string>();
      paso = r.ok() && r->hostname() == esperado && r->href() == "https://" + esperado + "/x";
    }
    if (paso) {
      ++bien;
    } else {
      std::cout << "  IDNA case differs: input \"" << entrada << "\" expected "
                << (caso["output"].is_null() ? std::string("failure") : "\"" + caso["output"].get<std::string>() + "\"")
                << ", got " << (r.ok() ? "\"" + std::string(r->hostname()) + "\"" : "failure: " + r.fallo().argumento())
                << "\n";
    }
  }
  std::cout << "IDNA conformance: " << bien << " passed, " << (total - bien) << " failed of " << total << "\n";
  EXPECT_GT(total, 0);
  EXPECT_EQ(bien, total);
}

}  // namespace
}  // namespace vurmo
