// The sync run: installs or updates one profile so that its game folder,
// state file, version files and launcher entry match the catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "catalogo/ajustes.h"
#include "catalogo/remoto.h"
#include "instalador/descargas.h"
#include "instalador/escaneo.h"
#include "instalador/hardware.h"
#include "instalador/vista.h"

namespace vurmo {

struct ResultadoSincronizacion {
  VistaPerfil vista;       // the refreshed card, `respetados` filled
  std::uint64_t cambios;   // files downloaded plus files removed
};

// Test-only context of a sync run; the program never builds one and always
// uses its built-in values.
struct PruebaSincronizacion {
  // The catalogue key and the HTTP options of every client of the run.
  PruebaCatalogo catalogo;
  // Base address of the Fabric metadata service.
  std::string servicio_fabric;
  // The folder whose "proc" lists the processes that the checks look at.
  std::filesystem::path raiz_procesos = "/";
};

// Installs or updates the profile `perfil` with a copy of the settings and
// the hardware record, for the optional files chosen in `seleccion`. In
// order: finds the Minecraft folder (SinLauncher); in the profile's game
// folder, finishes an apply or an undo that was cut short (refused with
// JuegoAbierto while the game runs with it) and clears what a cut run left
// in the program's folder (recuperar_aplicacion); loads the profile and its
// pack plan; scans the game folder; works out the option presets and the
// launcher entry. An automatic run with nothing to do (no file to download
// or remove, the version file present, the entry up to date, no pending
// option, the chosen variant installed) returns the view with 0 changes at
// once, having looked at no process and written nothing more. One that
// would install a pack the player went back from (deshecho_por_el_jugador:
// the same version, variant, files and option values) leaves the game
// folder, its state and its backups alone and returns the same way, having
// made for the pack in place (the installed variant's) only the launcher
// entry and the version files it starts where they are missing or out of
// date: refused with LauncherAbierto when that entry must change while the
// official launcher runs, and failing as those steps below do. Otherwise it
// refuses with JuegoAbierto when the game runs with the game folder, with
// LauncherAbierto when the entry must be written while the official
// launcher runs, and with Mensaje "Loader no soportado todavía: <tipo>" for
// a loader other than "fabric";
// then installs the Fabric version and, when direct entry is on, the
// direct-entry version; creates the game folder; runs sincronizar_archivos
// (events through `progreso`); writes the launcher entry when it must
// change; and returns the refreshed view with `respetados` and the number of
// files downloaded plus removed. Every failure ends the run and is returned
// as it came, except that an Archivos failure names the path that blocks it
// (fallo_en_ruta): relative to the game folder inside it, in full outside it
// (the version files, the launcher's file, the game folder itself). The
// caller holds the sync lock for the whole call.
Resultado<ResultadoSincronizacion> sincronizar_perfil(const Ajustes& ajustes, const InfoHardware& hardware,
                                                      std::string_view perfil, const SeleccionOpcional& seleccion,
                                                      bool automatico, const AlProgresar& progreso,
                                                      const PruebaSincronizacion* prueba = nullptr);

}  // namespace vurmo
