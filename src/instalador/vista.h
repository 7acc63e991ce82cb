// The page's card of one profile: its names and versions, whether it is
// installed and up to date, what a sync would change, its optional files and
// variants, the variant warning, the game's memory and the newest backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.h"
#include "catalogo/ajustes.h"
#include "catalogo/catalogo.h"
#include "instalador/ajustes_juego.h"
#include "instalador/escaneo.h"
#include "instalador/hardware.h"
#include "instalador/perfiles.h"

namespace vurmo {

// One optional file of the pack, with whether it is selected now.
struct FilaOpcion {
  std::string clave;
  std::string nombre;
  std::string descripcion;
  std::string categoria;
  bool marcado = false;
  bool operator==(const FilaOpcion&) const = default;
};

// One variant of a server, marked when it is the one the hardware suggests.
struct FilaVariante {
  std::string id;
  std::string nombre;
  std::string descripcion;
  bool recomendada = false;
  bool operator==(const FilaVariante&) const = default;
};

// The warning shown when the chosen variant is heavier than the machine
// suits.
struct AvisoVariante {
  bool grave = false;
  std::string texto;
  std::string sugerida;  // id of the recommended variant
  bool operator==(const AvisoVariante&) const = default;
};

// The pack the catalogue offers now, when it is one the player went back
// from with an undo: the automatic update leaves it out, and only the
// player's own sync installs it.
struct PaqueteRetenido {
  std::optional<std::string> version;   // its version text
  std::optional<std::string> variante;  // its variant's id, for a server record
  bool operator==(const PaqueteRetenido&) const = default;
};

struct VistaPerfil {
  std::string id;
  std::string nombre;
  std::string nombreLauncher;
  std::string descripcion;
  std::string minecraft;
  std::string loader;
  std::string estado;  // "no_instalado", "al_dia" or "actualizar"
  std::uint64_t descargar = 0;
  std::uint64_t quitar = 0;
  std::uint64_t ajustesPendientes = 0;
  std::vector<FilaOpcion> opciones;
  std::string carpeta;
  std::optional<std::string> respaldo;
  std::uint64_t ramMb = 0;
  std::uint64_t ramMinimaMb = 0;
  std::optional<ServidorMc> servidor;
  std::optional<bool> entradaDirecta;
  std::vector<FilaVariante> variantes;
  std::optional<std::string> variante;
  std::optional<std::string> varianteInstalada;
  std::optional<AvisoVariante> avisoVariante;
  std::vector<std::string> respetados;
  // Last, so that readers of the card that know only the members before it
  // read it as ever.
  std::optional<PaqueteRetenido> retenida;
  bool operator==(const VistaPerfil&) const = default;
};

// "Vurmo – <nombre>": the profile's name in the official launcher.
std::string nombre_launcher(const PerfilCatalogo& perfil);

// The option row of a pack file that has an option, with `marcado` as
// archivo_incluido decides for `seleccion`; none for any other file.
std::optional<FilaOpcion> fila_opcion(const ArchivoRemoto& archivo, const SeleccionOpcional& seleccion);

// The rows of a record's server variants in catalogue order; empty for a
// plain profile. A row is `recomendada` when its id is the hardware's
// `variante`, byte for byte.
std::vector<FilaVariante> filas_variantes(const PerfilLocal& registro, const InfoHardware& hardware);

// The warning for a server record whose chosen variant is not the one the
// hardware suggests, on a machine that is not `alto`, when the server offers
// the suggested variant: grave on `bajo` ("Con <elegida> este PC podría ir
// muy lento o cerrarse: <motivos>. Te recomendamos <sugerida>."), mild on
// `medio` ("Con <elegida> este PC podría ir algo justo: <motivos>. Si notas
// tirones, prueba <sugerida>."). The reasons are the hardware `motivo` after
// its first ": " without the final "." (the whole `motivo` when it lacks
// either). None otherwise.
std::optional<AvisoVariante> aviso_variante(const PerfilLocal& registro, const InfoHardware& hardware);

// The pack of `nuevo`, the state a run would write over `leido`
// (estado_de_la_corrida), when the player went back from it: the test the
// automatic update makes (deshecho_por_el_jugador). None otherwise.
std::optional<PaqueteRetenido> paquete_retenido(const Estado& leido, const Estado& nuevo);

// The heap the launcher entry gives the game, in MB, on a machine of
// `ram_total` MB: the setting (else the profile's minimum) capped by
// tope_ram_mb, and never below 2048.
std::uint64_t ram_juego_mb(std::optional<std::uint64_t> ajuste, std::uint64_t minima, std::uint64_t ram_total);

// The card of `registro` with its pack plan and version, for the selection
// stored in the settings under the profile id. Scans the game folder (on
// the blocking pool), reads its state and backups and the launcher's files,
// and writes nothing. `estado`: "no_instalado" when nothing is recorded and
// the game folder does not exist; "al_dia" when nothing is to download,
// remove or set, the launcher entry and its version file are in place
// (which needs a Minecraft folder) and the installed variant is the chosen
// one; else "actualizar". `retenida`, only for "actualizar": the pack a
// sync would install, when the player went back from it (paquete_retenido
// with the state the scan read and the one the sync would write).
// `respetados` is empty. Fails only as the scan does (or when the profile
// id is no valid folder name).
Resultado<VistaPerfil> vista_perfil(const PerfilLocal& registro, const std::vector<ArchivoRemoto>& plan,
                                    const std::optional<std::string>& version, const Ajustes& ajustes,
                                    const std::optional<std::filesystem::path>& minecraft,
                                    const InfoHardware& hardware);

// The card as the page receives it: the 23 members in the order of the
// record above, options, variants, the warning and the held pack ({version,
// variante}) as nested objects, every missing value as null.
nlohmann::ordered_json vista_perfil_json(const VistaPerfil& vista);

}  // namespace vurmo
