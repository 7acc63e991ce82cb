// The page model: everything the main page shows at once, rebuilt from the
// network and the disk on every call of the command cargar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/comandos/comandos_programa.h"
#include "base/resultado.h"
#include "catalogo/catalogo.h"
#include "instalador/hardware.h"
#include "instalador/vista.h"

namespace vurmo {

struct Vista {
  std::string versionApp;
  std::string servidor;  // the base address of the server that answered, ending with "/"
  std::string nombreServidor;
  std::optional<std::string> anuncio;
  std::vector<ServidorCatalogo> servidores;
  std::vector<VistaPerfil> perfiles;
  std::uint64_t ramTotalMb = 0;
  std::optional<std::uint64_t> ramElegidaMb;
  std::optional<std::string> avisoRam;
  std::optional<std::string> avisoMinecraft;
  bool segundoPlano = true;
  bool autoActualizar = true;
  InfoHardware hardware;
  bool operator==(const Vista&) const = default;
};

// The model as the page receives it: the thirteen members in the order of
// the record, each server with its variants (option maps with their keys
// sorted by bytes), each profile as vista_perfil_json writes it, the
// hardware as hardware_json writes it, every missing value as null.
nlohmann::ordered_json vista_json(const Vista& vista);

// One community Minecraft server: id, nombre, direccion, descripcion,
// perfiles, carpeta (or null), variantes; each variant id, nombre,
// descripcion, pack, minecraft, loader {tipo, version}, ramMB and the five
// option maps.
nlohmann::ordered_json servidor_json(const ServidorCatalogo& servidor);

// The announcement to show: the text as stored, unless it is missing or holds
// nothing but Unicode white space.
std::optional<std::string> anuncio_visible(const std::optional<std::string>& anuncio);

// The memory warning for a machine of `ram_total_mb` MB: none above 6500 MB;
// otherwise "Tu PC tiene <GB> GB de RAM: Minecraft con mods va a ir justo.
// Cierra el navegador y otros programas antes de jugar." with GB the memory
// rounded to whole gigabytes, halves up.
std::optional<std::string> aviso_ram(std::uint64_t ram_total_mb);

// The servers the page lists: a copy of the catalogue's own list when it has
// any; only otherwise one entry per profile that names a game server
// (servidor_de_perfil), in catalogue order.
std::vector<ServidorCatalogo> servidores_vista(const Catalogo& catalogo);

// The failure a load shows when no server gave a catalogue: the last
// server's, and, when `servidores` starts with the player's own server and
// that one failed otherwise (`fallos`, one per server tried, in order), the
// line "Tu servidor (<server>): <its failure's text>" after it.
Fallo con_servidor_propio(Fallo ultimo, const std::vector<std::string>& servidores,
                          const std::vector<Fallo>& fallos);

// The command cargar: with a copy of the settings and the hardware record,
// fetches the catalogue from the servers the settings give, locates the
// Minecraft folder (its absence is only the warning avisoMinecraft), and
// builds the view of every profile from its freshly fetched pack, one after
// the other. Fails with the catalogue's Fallo (`con_servidor_propio`), or
// with the first profile's pack or scan Fallo (no partial model). Writes
// nothing.
Resultado<Vista> cargar_vista(App& app, const PruebaComandos* prueba = nullptr);
Resultado<nlohmann::ordered_json> cargar(App& app, const PruebaComandos* prueba = nullptr);

}  // namespace vurmo
