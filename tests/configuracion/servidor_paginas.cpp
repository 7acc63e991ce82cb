// A loopback server that answers every GET with the packaged pages, through the
// same serving rule the window uses. It prints one JSON line with its port and
// the primary host, and stops when its standard input closes.
#include <httplib.h>

#include <iostream>
#include <thread>

#include "base/despliegue.h"
#include "configuracion/contexto.h"
#include "configuracion/servir.h"

int main() {
  const vurmo::TablaActivos tabla = vurmo::tabla_empaquetada();
  httplib::Server servidor;
  servidor.Get(".*", [&](const httplib::Request& pedido, httplib::Response& respuesta) {
    // The rule decodes the path itself, so it gets the path as sent.
    std::string ruta = pedido.target.empty() ? pedido.path : pedido.target;
    ruta = ruta.substr(0, ruta.find_first_of("?#"));
    auto r = vurmo::servir_activo(tabla, vurmo::PoliticaCsp, ruta);
    respuesta.status = r.estado;
    for (const auto& [nombre, valor] : r.cabeceras)
      if (nombre != "Content-Type") respuesta.set_header(nombre, valor);
    respuesta.set_header("Cache-Control", "no-store");
    respuesta.set_content(r.cuerpo, r.tipo_contenido);
  });
  const int puerto = servidor.bind_to_any_port("127.0.0.1");
  if (puerto <= 0) {
    std::cerr << "servidor_paginas: no se pudo abrir un puerto\n";
    return 1;
  }
  std::cout << "{\"puerto\": " << puerto << ", \"host\": \"" << vurmo::host_principal() << "\"}" << std::endl;
  std::thread vigia([&] {
    std::string linea;
    while (std::getline(std::cin, linea)) {
    }
    servidor.stop();
  });
  servidor.listen_after_bind();
  vigia.join();
  return 0;
}
