// The running program's shared state: the live settings, the sync lock, the
// profiles already told that an update waits and the program versions already
// told.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "base/sincronia.h"
#include "catalogo/ajustes.h"
#include "instalador/hardware.h"

namespace vurmo {

class App {
 public:
  // The settings loaded at start-up; the program keeps no other live copy.
  explicit App(Ajustes ajustes);
  // The settings as start-up finds them (leer_ajustes_guardados). While the
  // file is there and cannot be read, the live settings are the defaults and
  // every read or change first tries the file again; once it can be read,
  // its settings are the live ones (changes made meanwhile, whose saves
  // failed, are not carried over), and no save replaces it before.
  explicit App(Resultado<Ajustes> del_archivo);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A deep copy of the live settings.
  Ajustes leer_ajustes() const;

  // Applies `cambio` to the live settings and saves them while still holding
  // their lock, so two saves never interleave. Returns a copy of the changed
  // record, or the save's Archivos failure; the change stays in memory either
  // way and is written by the next save that succeeds.
  Resultado<Ajustes> cambiar_ajustes(const std::function<void(Ajustes&)>& cambio);

  // Whether a change saved now would reach the settings file (probar_guardado),
  // looked at under the settings' lock without changing anything: for work
  // that must save a change after it has done something it cannot take back.
  Resultado<void> probar_guardado() const;

  // The right to run a sync or an undo. Commands wait for it (tomar); the
  // background check only tries it (intentar). Taken before any other lock.
  CandadoFifo sincronizacion;

  // Ids of the profiles whose owner was told that an update waits. Held only
  // for one insertion or removal, never together with the settings' lock.
  struct Avisados {
    std::mutex candado;
    std::set<std::string> ids;
  } avisados;

  // Program versions the user was told of while the program cannot install
  // them itself (it does not run as an AppImage), so each is told once per
  // process. Held only for one insertion.
  struct VersionesAvisadas {
    std::mutex candado;
    std::set<std::string> versiones;
  } versiones_avisadas;

  // The machine's hardware, detected once per process on the blocking pool;
  // callers that come while it runs wait for the same result.
  InfoHardware obtener_hardware();
  CeldaUnica<InfoHardware> hardware;

 private:
  // Takes the file's settings as the live ones when they still stand in
  // for a file that could not be read and it now can. Lock held.
  void releer_si_hace_falta() const;

  mutable std::mutex candado_ajustes_;
  // Mutable for releer_si_hace_falta: a read may find the file readable again.
  mutable Ajustes ajustes_;
  mutable bool releer_ = false;
};

// The program's version as the page shows it (the project's version).
std::string_view version_app();

}  // namespace vurmo
