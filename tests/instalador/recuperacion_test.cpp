#include "instalador/recuperacion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vurmo {
namespace {

using A = AccionTrasCorte;
using O = OperacionCortada;
using Q = QuienRecupera;
using S = std::optional<std::string>;

// The identifiers: the update's (its record's `operacion`), an undo's, the
// one the player's undo would take now, the state's from before the
// update, and another.
const std::string kU = "u", kD = "d", kN = "n", kP = "p", kX = "x";

HalladoTrasCorte hallado(std::optional<Marca> marca, bool carpeta, HayRegistro registro, S op, S deshacer,
                         S estado) {
  return {std::move(marca), carpeta, registro, std::move(op), std::move(deshacer), std::move(estado)};
}
Marca marca(S operacion) { return {"20261214-101010", std::move(operacion)}; }

TEST(Recuperacion, LeerMarca) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Caso {
    std::string texto;
    Marca esperada;
  };
  const Caso casos[] = {
      {"20261214-101010\n" + id + "\n", {"20261214-101010", id}},
      {"20261214-101010\n", {"20261214-101010", std::nullopt}},
      {"20261214-101010", {"20261214-101010", std::nullopt}},
      // A name the listing can give, and a last line that is no identifier.
      {"a b.\n", {"a b.", std::nullopt}},
      {"x\n0123\n", {"x\n0123", std::nullopt}},
      {"x\n" + id + "0\n", {"x\n" + id + "0", std::nullopt}},
      // Names of nothing in the backups folder.
      {"", {std::nullopt, std::nullopt}},
      {"\n", {std::nullopt, std::nullopt}},
      {"..\n" + id + "\n", {std::nullopt, id}},
      {"../fuera\n", {std::nullopt, std::nullopt}},
      {std::string("a\0b\n", 4), {std::nullopt, std::nullopt}},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_marca(c.texto), c.esperada) << c.texto;
}

// Every situation a cut can leave, as the next run or the player's undo
// meets it.
TEST(Recuperacion, DecisionTrasCorte) {
  struct Caso {
    const char* nombre;
    HalladoTrasCorte h;
    DecisionTrasCorte corrida;
    DecisionTrasCorte deshacer;
  };
  const DecisionTrasCorte nada{};
  const DecisionTrasCorte quitar_marca{.accion = A::QuitarMarca};
  const DecisionTrasCorte ilegible{.accion = A::RegistroIlegible};
  const DecisionTrasCorte revertir{.accion = A::Terminar, .cortada = O::Actualizacion};
  const DecisionTrasCorte adoptar{.accion = A::Terminar,
                                  .cortada = O::Actualizacion,
                                  .operacion = kN,
                                  .marca_nueva = kN,
                                  .cuenta_como_deshacer = true};
  const DecisionTrasCorte terminada{.accion = A::QuitarMarca, .cortada = O::Actualizacion};
  const auto deshacer = [](S marca_nueva) {
    return DecisionTrasCorte{.accion = A::Terminar,
                             .cortada = O::Deshacer,
                             .operacion = kD,
                             .marca_nueva = std::move(marca_nueva),
                             .cuenta_como_deshacer = true};
  };
  const auto deshecho = [](A accion, S marca_nueva = std::nullopt) {
    return DecisionTrasCorte{
        .accion = accion, .cortada = O::Deshacer, .marca_nueva = std::move(marca_nueva), .cuenta_como_deshacer = true};
  };
  const DecisionTrasCorte sin_registro{.accion = A::QuitarCarpeta};
  const auto R = HayRegistro::Si;
  const auto No = HayRegistro::No;

  const Caso casos[] = {
      {"sin marca", hallado(std::nullopt, false, No, {}, {}, kU), nada, nada},
      {"una marca que no nombra nada", hallado(Marca{std::nullopt, kU}, false, No, {}, {}, kU), quitar_marca,
       quitar_marca},
      {"un registro ilegible", hallado(marca(kU), true, HayRegistro::Ilegible, {}, {}, kP), ilegible, ilegible},
      {"un registro ilegible tras una marca de antes", hallado(marca({}), true, HayRegistro::Ilegible, {}, {}, kP),
       ilegible, ilegible},

      // An update.
      {"actualización cortada", hallado(marca(kU), true, R, kU, {}, kP), revertir, adoptar},
      {"actualización cortada, el estado de una versión de antes", hallado(marca(kU), true, R, kU, {}, {}),
       revertir, adoptar},
      {"actualización terminada", hallado(marca(kU), true, R, kU, {}, kU), terminada, terminada},
      {"actualización cortada con un deshacer de antes en su registro", hallado(marca(kU), true, R, kU, kD, kP),
       revertir, adoptar},
      {"actualización cortada antes de su registro", hallado(marca(kU), true, No, {}, {}, kP), sin_registro,
       sin_registro},
      {"actualización cortada antes de su carpeta", hallado(marca(kU), false, No, {}, {}, kP), quitar_marca,
       quitar_marca},
      // A rollback (of a sync run) that removed the record, and the folder.
      {"reversión sin registro", hallado(marca(kU), true, No, {}, {}, kP), sin_registro, sin_registro},
      {"reversión sin carpeta", hallado(marca(kU), false, No, {}, {}, kP), quitar_marca, quitar_marca},

      // An undo: the marker's identifier is not the record's.
      {"deshacer cortado", hallado(marca(kD), true, R, kU, {}, kU), deshacer({}), deshacer({})},
      {"deshacer de una reversión cortado", hallado(marca(kD), true, R, kU, {}, kP), deshacer({}), deshacer({})},
      {"deshacer cortado, registro de antes sin identificador", hallado(marca(kD), true, R, {}, {}, kX),
       deshacer({}), deshacer({})},
      {"deshacer con su estado escrito", hallado(marca(kD), true, R, kU, {}, kD),
       deshecho(A::QuitarCarpeta), deshecho(A::QuitarCarpeta)},
      {"deshacer con su registro quitado", hallado(marca(kD), true, No, {}, {}, kD), deshecho(A::QuitarCarpeta),
       deshecho(A::QuitarCarpeta)},
      {"deshacer con su carpeta quitada", hallado(marca(kD), false, No, {}, {}, kD), deshecho(A::QuitarMarca),
       deshecho(A::QuitarMarca)},
      {"deshacer de la versión anterior, con el identificador en el registro",
       hallado(marca(kD), true, R, kU, kD, kU), deshacer({}), deshacer({})},

      // Markers of earlier releases: the name alone.
      {"marca de antes, registro sin identificadores", hallado(marca({}), true, R, {}, {}, {}), revertir,
       adoptar},
      {"marca de antes, actualización terminada", hallado(marca({}), true, R, kU, {}, kU), terminada, terminada},
      {"marca de antes, deshacer en el registro", hallado(marca({}), true, R, kU, kD, kU), deshacer(kD),
       deshacer(kD)},
      {"marca de antes, deshacer con su estado escrito", hallado(marca({}), true, R, kU, kD, kD),
       deshecho(A::QuitarCarpeta, kD), deshecho(A::QuitarCarpeta, kD)},
      {"marca de antes sin registro", hallado(marca({}), true, No, {}, {}, kD), sin_registro, sin_registro},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(decidir_tras_corte(c.h, Q::Corrida, kN), c.corrida);
    EXPECT_EQ(decidir_tras_corte(c.h, Q::Deshacer, kN), c.deshacer);
  }
}

// What the folder says after each step of the work a decision calls for,
// cut before the next one: the marker rewritten, the state written back,
// the record removed, the folder removed (the marker goes after all that).
std::vector<HalladoTrasCorte> pasos(const HalladoTrasCorte& h, const DecisionTrasCorte& d) {
  std::vector<HalladoTrasCorte> vistos{h};
  HalladoTrasCorte x = h;
  if (d.accion != A::Terminar && d.accion != A::QuitarCarpeta) return vistos;
  if (d.marca_nueva) {
    x.marca->operacion = d.marca_nueva;
    vistos.push_back(x);
  }
  if (d.accion == A::Terminar) {
    // The undo's identifier, or the state from before the update.
    x.estado_operacion = d.operacion ? d.operacion : S(kP);
    vistos.push_back(x);
  }
  x.registro = HayRegistro::No;
  x.registro_operacion.reset();
  x.registro_deshacer.reset();
  vistos.push_back(x);
  x.carpeta = false;
  vistos.push_back(x);
  return vistos;
}

// Every combination of what may be on disk, met by a run or by the
// player's undo, each cut at every step of its work and met again. A
// player's undo counts once, however often it is cut: the undo after it
// counts exactly when the first would have. An undo that a run finishes
// counts as that undo wherever the run was cut. A rollback that a run
// finished never counts as an undo. A record that cannot be read stops
// everything; nothing is finished without a record.
TEST(Recuperacion, DosCortesSeguidosLlevanAlMismoFin) {
  std::vector<std::optional<Marca>> marcas = {std::nullopt, Marca{std::nullopt, kU}, marca({}), marca(kU),
                                              marca(kD)};
  const std::vector<S> ids = {std::nullopt, kU, kD, kP};
  std::size_t combinaciones = 0;
  for (const auto& m : marcas)
    for (const bool carpeta : {false, true})
      for (const auto registro : {HayRegistro::No, HayRegistro::Ilegible, HayRegistro::Si})
        for (const S& op : {S{}, S(kU)})
          for (const S& deshacer : {S{}, S(kD)})
            for (const S& estado : ids) {
              if (registro != HayRegistro::Si && (op || deshacer)) continue;
              if (registro != HayRegistro::No && !carpeta) continue;
              const HalladoTrasCorte h = hallado(m, carpeta, registro, op, deshacer, estado);
              for (const Q quien : {Q::Corrida, Q::Deshacer}) {
                ++combinaciones;
                const DecisionTrasCorte d = decidir_tras_corte(h, quien, kN);
                if (d.accion == A::Terminar) {
                  EXPECT_EQ(registro, HayRegistro::Si);
                }
                EXPECT_EQ(d.accion == A::RegistroIlegible, m && m->nombre && registro == HayRegistro::Ilegible);
                if (quien == Q::Corrida && d.cortada != O::Deshacer) {
                  EXPECT_FALSE(d.cuenta_como_deshacer);
                }
                const auto vistos = pasos(h, d);
                for (std::size_t k = 0; k < vistos.size(); ++k) {
                  SCOPED_TRACE("cortado tras el paso " + std::to_string(k));
                  const DecisionTrasCorte otra = decidir_tras_corte(vistos[k], Q::Deshacer, kX);
                  if (quien == Q::Deshacer || d.cortada == O::Deshacer) {
                    EXPECT_EQ(otra.cuenta_como_deshacer, d.cuenta_como_deshacer);
                  }
                }
                if (quien == Q::Corrida && d.accion == A::Terminar && d.cortada == O::Actualizacion) {
                  EXPECT_FALSE(decidir_tras_corte(vistos.back(), Q::Deshacer, kX).cuenta_como_deshacer);
                }
              }
            }
  EXPECT_GT(combinaciones, 200u);
}

}  // namespace
}  // namespace vurmo
