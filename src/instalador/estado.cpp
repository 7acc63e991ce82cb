#include "instalador/estado.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/archivo_atomico.h"
#include "base/digestos.h"
#include "base/json_estricto.h"
#include "base/lectura.h"

namespace vurmo {

void leer_json(json::Lector& l, PaqueteDeshecho& paquete) {
  l.registro("PaqueteDeshecho",
             {json::campo("version", paquete.version), json::campo("variante", paquete.variante),
              json::campo("archivos", paquete.archivos), json::campo("ajustes", paquete.ajustes)});
}

void leer_json(json::Lector& l, Estado& estado) {
  l.registro("Estado", {json::campo("perfil", estado.perfil), json::campo("version", estado.version),
                        json::campo("archivos", estado.archivos), json::campo("variante", estado.variante),
                        json::con_defecto("ajustes", estado.ajustes),
                        json::con_defecto("editados", estado.editados),
                        json::campo("operacion", estado.operacion),
                        json::con_defecto("deshechos", estado.deshechos)});
}

std::filesystem::path ruta_estado(const std::filesystem::path& juego) {
  return juego / ".vurmosync" / "estado.json";
}

Resultado<Estado> cargar_estado(const std::filesystem::path& juego) {
  const std::filesystem::path archivo = ruta_estado(juego);
  const int fd = abrir_sin_esperar(archivo);
  if (fd < 0) {
    const int err = errno;
    // Not there, unless the way to it cannot be seen (a ".vurmosync" linked
    // to a drive that is not mounted, a folder that may not be entered).
    if (err == ENOENT || err == ENOTDIR || err == EACCES) {
      VURMO_PROBAR(const Entrada hay, mirar_entrada(archivo));
      // A link there that leads nowhere is no missing state: the state is
      // wherever it led (a drive that is away). Taken for none, an update
      // would leave the files it drops unrecorded and put a file in the
      // link's place.
      if (err != EACCES && hay != Entrada::Enlace) return Estado{};
    }
    return Fallo::archivos(err).en(archivo);
  }
  // A folder or anything else but a file in its place holds no state: it
  // reads as a damaged file does.
  if (!exigir_archivo_normal(fd, archivo.native(), archivo)) {
    ::close(fd);
    return Estado{};
  }
  std::string datos;
  auto leido = leer_en_partes(fd, archivo, [&](std::string_view pieza) { datos.append(pieza); });
  ::close(fd);
  if (!leido) return std::move(leido).fallo();
  auto estado = json::leer_como<Estado>(datos);
  if (!estado) return Estado{};
  return std::move(estado).valor();
}

Estado leer_estado(const std::filesystem::path& juego) {
  // For what is shown: a state that cannot be read records nothing.
  auto estado = cargar_estado(juego);
  if (!estado) return {};
  return std::move(estado).valor();
}

Estado leer_estado(const Resultado<std::filesystem::path>& juego) {
  if (!juego) return {};
  return leer_estado(*juego);
}

namespace {

// A map's JSON text tells every key from its value, and lists them in the
// map's order, so one map always gives one digest.
template <class Mapa>
std::string digesto_de_mapa(const Mapa& mapa) {
  const std::string texto =
      nlohmann::json(mapa).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "sha256:" + digesto_hex("sha256", texto).value_or("");
}

}  // namespace

PaqueteDeshecho paquete_de(const Estado& estado) {
  // The option values are part of what an update brings: a catalogue that
  // changes only its presets offers another pack.
  return {.version = estado.version,
          .variante = estado.variante,
          .archivos = digesto_de_mapa(estado.archivos),
          .ajustes = digesto_de_mapa(estado.ajustes)};
}

bool mismo_paquete(const PaqueteDeshecho& guardado, const PaqueteDeshecho& paquete) {
  if (guardado.version != paquete.version || guardado.variante != paquete.variante ||
      guardado.archivos != paquete.archivos)
    return false;
  return !guardado.ajustes || !paquete.ajustes || *guardado.ajustes == *paquete.ajustes;
}

Estado con_paquete_deshecho(Estado anterior, PaqueteDeshecho paquete) {
  // Going back to the same pack (an update rolled back before it wrote its
  // state, a run that only wrote the same options again) goes back from
  // none.
  if (mismo_paquete(paquete, paquete_de(anterior))) return anterior;
  const auto ya = std::find_if(anterior.deshechos.begin(), anterior.deshechos.end(),
                               [&](const PaqueteDeshecho& p) { return mismo_paquete(p, paquete); });
  if (ya == anterior.deshechos.end()) anterior.deshechos.push_back(std::move(paquete));
  return anterior;
}

Estado con_deshecho(Estado anterior, const Estado& actual) {
  anterior.deshechos = actual.deshechos;
  if (actual.archivos.empty()) return anterior;
  return con_paquete_deshecho(std::move(anterior), paquete_de(actual));
}

bool deshecho_por_el_jugador(const Estado& leido, const Estado& nuevo) {
  if (leido.deshechos.empty()) return false;
  const PaqueteDeshecho paquete = paquete_de(nuevo);
  return std::any_of(leido.deshechos.begin(), leido.deshechos.end(),
                     [&](const PaqueteDeshecho& p) { return mismo_paquete(p, paquete); });
}

namespace {

// The object of `mapa`'s entries, in the map's order (by the bytes of the
// keys), each value through `valor`. The members are appended: the map's
// keys are already unique, and the object's own insert would look through
// every member before adding one, which grows with the square of the count.
template <class Mapa, class Valor>
nlohmann::ordered_json objeto_de(const Mapa& mapa, Valor&& valor) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto& miembros = j.get_ref<nlohmann::ordered_json::object_t&>();
  miembros.reserve(mapa.size());
  for (const auto& [clave, v] : mapa) miembros.emplace_back(clave, valor(v));
  return j;
}

nlohmann::ordered_json texto_o_nulo(const std::optional<std::string>& t) {
  return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json paquete_json(const PaqueteDeshecho& paquete) {
  nlohmann::ordered_json j{{"version", texto_o_nulo(paquete.version)},
                           {"variante", texto_o_nulo(paquete.variante)},
                           {"archivos", paquete.archivos}};
  // An entry read from an earlier release's file is written back as it was.
  if (paquete.ajustes) j["ajustes"] = *paquete.ajustes;
  return j;
}

nlohmann::ordered_json estado_json(const Estado& estado) {
  using nlohmann::ordered_json;
  const auto texto = [](const std::string& t) { return ordered_json(t); };
  ordered_json archivos = objeto_de(estado.archivos, texto);
  ordered_json ajustes = objeto_de(estado.ajustes, [&](const auto& valores) { return objeto_de(valores, texto); });

  ordered_json j = ordered_json::object();
  // Room for every member first, the optional ones included: the members
  // are (key, value) pairs whose constant keys make the list copy, not
  // move, its values when it grows, and one of them holds every file.
  j.get_ref<ordered_json::object_t&>().reserve(8);
  j["perfil"] = estado.perfil;
  j["version"] = texto_o_nulo(estado.version);
  j["archivos"] = std::move(archivos);
  j["variante"] = texto_o_nulo(estado.variante);
  j["ajustes"] = std::move(ajustes);
  // Only states that need it carry the member, so every other state file
  // stays as earlier releases wrote it.
  if (!estado.editados.empty()) {
    ordered_json editados = ordered_json::object();
    for (const auto& [ruta, hash] : estado.editados) editados[ruta] = hash;
    j["editados"] = std::move(editados);
  }
  if (estado.operacion) j["operacion"] = *estado.operacion;
  if (!estado.deshechos.empty()) {
    ordered_json deshechos = ordered_json::array();
    for (const PaqueteDeshecho& p : estado.deshechos) deshechos.push_back(paquete_json(p));
    j["deshechos"] = std::move(deshechos);
  }
  return j;
}

Resultado<void> escribir_registro_json(const std::filesystem::path& archivo, const nlohmann::ordered_json& valor) {
  if (archivo.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(archivo.parent_path(), ec);
    if (ec) return Fallo::archivos(ec).en(archivo.parent_path());
  }
  std::string texto;
  try {
    texto = valor.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fallo::formato(e.what());
  }
  // A link standing at the record's path is replaced, never followed: the
  // program's own records stay inside the game folder, and a dangling link
  // cannot stop every later write.
  return escribir_atomico(archivo, texto, nombre_con_extension(archivo, "tmp"),
                          OpcionesEscritura{.seguir_enlace = false});
}

Resultado<void> escribir_estado(const std::filesystem::path& archivo, const Estado& estado) {
  return escribir_registro_json(archivo, estado_json(estado));
}

}  // namespace vurmo
