/*
 * Pins the user-facing sentence, the short code and the two-member JSON record for each Fallo
 * constructor, and how con_linea extends a failure. Several kinds share one code: firma, hash,
 * ruta and sitio_no_permitido all report seguridad, while archivos, formato, sin_respaldo and
 * mensaje report otro. The network kind wraps the library's message after a fixed prefix.
 */
#include "base/fallo.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vurmo {
namespace {

// One row per constructor: the failure, its expected texto() and its expected codigo().
struct CasoFallo {
  Fallo fallo;
  const char* texto;
  const char* codigo;
};

TEST(Fallo, TextoYJsonDeCadaVariante) {
  const CasoFallo casos[] = {
      {Fallo::red("HTTP status client error (404 Not Found) for url (https://x/a)"),
       "No se pudo conectar con el servidor: HTTP status client error (404 Not Found) for url (https://x/a)", "red"},
      {Fallo::archivos(ENOENT), "Error de archivos: No such file or directory (os error 2)", "otro"},
      {Fallo::firma("firma no es texto"),
       "La firma no es válida (firma no es texto). Por seguridad no se instaló nada.", "seguridad"},
      {Fallo::hash("mods/a.jar"),
       "El archivo mods/a.jar no coincide con su hash. Por seguridad no se instaló nada.", "seguridad"},
      {Fallo::ruta("../x"), "Ruta no permitida en el perfil: ../x", "seguridad"},
      {Fallo::sitio_no_permitido("http://malo/a.jar"), "Descarga desde un sitio no permitido: http://malo/a.jar",
       "seguridad"},
      {Fallo::formato("archivo no es UTF-8"), "Formato inválido: archivo no es UTF-8", "otro"},
      {Fallo::launcher_abierto(), "Cierra el launcher de Minecraft para continuar.", "launcher_abierto"},
      {Fallo::juego_abierto(), "Minecraft está abierto con este perfil. Ciérralo para continuar.", "juego_abierto"},
      {Fallo::sin_launcher(),
       "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.", "sin_launcher"},
      {Fallo::sin_respaldo(), "No hay ninguna versión anterior a la cual volver.", "otro"},
      {Fallo::mensaje("no hay servidores configurados"), "no hay servidores configurados", "otro"},
  };
  // Each row checks text, code and the JSON record together, so a change to one of them cannot go
  // unnoticed.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(c.fallo.texto(), c.texto);
    EXPECT_EQ(c.fallo.codigo(), c.codigo);
    // Exactly two members, codigo first.
    EXPECT_EQ(c.fallo.json().dump(), nlohmann::ordered_json({{"codigo", c.codigo}, {"mensaje", c.texto}}).dump());
  }
}

// A plain string gets no "(os error N)" suffix, while an error_code still carries its number, 13
// for permission_denied.
TEST(Fallo, ArchivosDesdeErrorCodeSinNumero) {
  EXPECT_EQ(Fallo::archivos(std::make_error_code(std::errc::permission_denied)).texto(),
            "Error de archivos: Permission denied (os error 13)");
  EXPECT_EQ(Fallo::archivos(std::string("disco lleno")).texto(), "Error de archivos: disco lleno");
}

// A line added by a caller keeps the failure what it was: its kind, its
// code, its sentence first; the record still has its two members.
TEST(Fallo, ConLineaConservaTipoYCodigo) {
  const Fallo red = Fallo::red("timeout");
  // Each added line is joined with a newline after the original sentence, in call order. con_linea
  // returns a new value, so red itself keeps its single line.
  const Fallo con = red.con_linea("Tu servidor (x): Formato inválido: y").con_linea("otra");
  EXPECT_EQ(con.tipo(), TipoFallo::Red);
  EXPECT_EQ(con.codigo(), "red");
  EXPECT_EQ(con.texto(), "No se pudo conectar con el servidor: timeout\nTu servidor (x): Formato inválido: y\notra");
  EXPECT_EQ(con.json().dump(),
            R"({"codigo":"red","mensaje":"No se pudo conectar con el servidor: timeout\nTu servidor (x): Formato inválido: y\notra"})");
  // Equality looks beyond kind and code: the extended copy compares unequal to its source.
  EXPECT_NE(con, red);
  EXPECT_EQ(red.texto(), "No se pudo conectar con el servidor: timeout");
}

}  // namespace
}  // namespace vurmo
