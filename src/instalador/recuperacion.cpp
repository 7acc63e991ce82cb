#include "instalador/recuperacion.h"

#include <algorithm>

namespace vurmo {

bool es_operacion(std::string_view texto) {
  return texto.size() == 32 && std::all_of(texto.begin(), texto.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Earlier releases wrote the name alone and read all of the text but the
// final line break as the name. Every name the backup listing can give is
// kept (a trailing blank or dot, ":" or "\\", a device name), since an
// undo cut short is finished under the name it was started with.
Marca leer_marca(std::string texto) {
  Marca marca;
  if (texto.ends_with('\n')) texto.pop_back();
  if (const auto salto = texto.rfind('\n');
      salto != std::string::npos && es_operacion(std::string_view(texto).substr(salto + 1))) {
    marca.operacion = texto.substr(salto + 1);
    texto.resize(salto);
  }
  const bool una_parte = texto.find('/') == std::string::npos && texto.find('\0') == std::string::npos;
  if (!texto.empty() && texto != "." && texto != ".." && una_parte) marca.nombre = std::move(texto);
  return marca;
}

DecisionTrasCorte decidir_tras_corte(const HalladoTrasCorte& h, QuienRecupera quien,
                                     const std::string& operacion_nueva) {
  using A = AccionTrasCorte;
  using O = OperacionCortada;
  if (!h.marca) return {};
  const Marca& marca = *h.marca;
  if (!marca.nombre) return {.accion = A::QuitarMarca};

  switch (h.registro) {
    case HayRegistro::Ilegible:
      return {.accion = A::RegistroIlegible};
    case HayRegistro::No: {
      // Nothing was moved yet, or everything is back: what the folder
      // holds are copies. Only an undo writes a state under the marker's
      // identifier and then removes the record.
      const bool deshecho = marca.operacion && h.estado_operacion == marca.operacion;
      return {.accion = h.carpeta ? A::QuitarCarpeta : A::QuitarMarca,
              .cortada = deshecho ? O::Deshacer : O::Ninguna,
              .cuenta_como_deshacer = deshecho};
    }
    case HayRegistro::Si:
      break;
  }

  // The operation the marker stands for.
  const std::optional<std::string> operacion = marca.operacion ? marca.operacion : h.registro_deshacer;
  if (operacion && operacion != h.registro_operacion) {
    // An undo: the marker carries its identifier before anything else is
    // touched, so that once its record has gone the marker still tells it.
    const std::optional<std::string> reescribir =
        marca.operacion == operacion ? std::nullopt : operacion;
    const bool en_su_lugar = h.estado_operacion == operacion;
    return {.accion = en_su_lugar ? A::QuitarCarpeta : A::Terminar,
            .cortada = O::Deshacer,
            .operacion = en_su_lugar ? std::nullopt : operacion,
            .marca_nueva = reescribir,
            .cuenta_como_deshacer = true};
  }

  // An update.
  if (h.registro_operacion && h.estado_operacion == h.registro_operacion)
    return {.accion = A::QuitarMarca, .cortada = O::Actualizacion};
  if (quien == QuienRecupera::Deshacer)
    return {.accion = A::Terminar,
            .cortada = O::Actualizacion,
            .operacion = operacion_nueva,
            .marca_nueva = operacion_nueva,
            .cuenta_como_deshacer = true};
  return {.accion = A::Terminar, .cortada = O::Actualizacion};
}

}  // namespace vurmo
