#include <iostream>
#include <string>
#include <vector>

#include "app/argumentos.h"
#include "app/inicio.h"

int main(int argc, char** argv) {
  // "--help" and "--version" are answered before anything starts.
  if (auto estado = vurmo::atender_argumentos(std::vector<std::string>(argv, argv + argc), std::cout))
    return *estado;
  vurmo::iniciar(argc, argv);
}
