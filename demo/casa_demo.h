// What the demo keeps on disk: its signing key pair, which the program is
// built to trust, and the player's home folder it starts the program in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/resultado.h"
#include "demo/comunidad_demo.h"
#include "soporte/firmante.h"

namespace vurmo::demo {

// The key pair kept in `carpeta` as llave.pub (the minisign public key file)
// and llave.pem (the private key, mode 0600). A pair that is missing, partial
// or does not match is replaced by a fresh one. Fails with Archivos when the
// files cannot be written.
Resultado<prueba::Firmante> llave_demo(const std::filesystem::path& carpeta);

// Makes `casa` afresh (anything there is removed) as the player's home:
//  - .config/VurmoSync/ajustes.json names the demo server and turns
//    `segundoPlano` off, so that closing the window ends the program (its
//    tray lives on the demo's own session bus, out of sight);
//  - .minecraft/launcher_profiles.json marks the official launcher's folder;
//  - .minecraft/versions holds the packs' Fabric version, which the program
//    would otherwise fetch from the Fabric metadata service on the internet.
Resultado<void> preparar_casa(const std::filesystem::path& casa, const ComunidadDemo& comunidad);

// The program's environment: `actual` ("NAME=value" texts) with HOME and
// the XDG user folders inside `casa`, and the loopback addresses kept away
// from any proxy.
std::vector<std::string> entorno_programa(const std::filesystem::path& casa, const std::vector<std::string>& actual);

}  // namespace vurmo::demo
