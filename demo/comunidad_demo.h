// The demo community: a signed catalogue with one plain profile and one game
// server offering the variants "rendimiento" and "calidad", their signed
// packs made of small generated files, and a game server that answers the
// status query, all on 127.0.0.1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "soporte/comunidad_prueba.h"
#include "soporte/firmante.h"
#include "soporte/servidor_mc.h"

namespace vurmo::demo {

// The Minecraft and Fabric loader versions of every demo pack.
inline constexpr const char* kMinecraft = "1.20.1";
inline constexpr const char* kLoader = "0.15.11";

class ComunidadDemo {
 public:
  // Publishes the first release of everything, signed with `firmante`.
  // `demora_ms` delays every pack file's answer, so that a person sees the
  // download progress.
  ComunidadDemo(prueba::Firmante firmante, int demora_ms);

  // The server's base address, the settings' `servidor` text.
  std::string base() const { return comunidad_.base(); }
  // The Fabric loader version document of the packs' versions, as the
  // Fabric metadata service would serve it.
  const std::string& documento_fabric() const { return fabric_; }

  // Publishes the next release: new and changed files in every pack and a
  // new announcement. Returns false when there is no further release.
  bool publicar_siguiente();

  // Requests seen for the catalogue, and for the pack files of all packs
  // (the page's first load asks for one per profile: two).
  int peticiones_catalogo();
  int peticiones_packs();
  // Status queries that reached the running game server ("Survival"): the
  // page asks as soon as it has drawn that server's card.
  int consultas_estado() const;

 private:
  void publicar(int entrega);

  prueba::ComunidadPrueba comunidad_;
  std::unique_ptr<prueba::ServidorMcFalso> survival_;
  std::uint16_t creativo_ = 0;  // a port where no game server listens
  std::string fabric_;
  int demora_ms_;
  int entrega_ = 0;
};

}  // namespace vurmo::demo
