/*
 * Builds the application context from the packed asset table and checks what it carries. Identity,
 * the single window and the page security policy are checked first, then the build and bundle
 * settings and the updater settings derived from the build's hosts and key. Last come the decoded
 * 32×32 window icon and the package metadata. The context must point at the table and icon data
 * rather than copy them, and two contexts built from the same table must not differ.
 */
#include "configuracion/contexto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/despliegue.h"

namespace vurmo {
namespace {

// The buffer holds 3 bytes per 4 input characters. EVP_DecodeBlock counts the zero bytes produced
// by "=" padding, so they are trimmed afterwards, e.g. "QQ==" gives n = 3 and relleno = 2, which
// leaves 1 byte.
std::string desde_base64(std::string_view b64) {
  std::string salida(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(salida.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // EVP_DecodeBlock returns a negative count on bad input. The marker string returned then fails
  // the "untrusted comment" check below with a readable message.
  if (n < 0) return "(base64 inválido)";
  size_t relleno = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  salida.resize(static_cast<size_t>(n) - relleno);
  return salida;
}

TEST(Contexto, IdentidadVentanaYPolitica) {
  const auto c = crear_contexto(tabla_empaquetada());
  const auto& conf = c.configuracion;
  EXPECT_EQ(conf.identidad.nombre_producto, "VurmoSync");
  EXPECT_EQ(conf.identidad.version, "0.3.4");
  EXPECT_EQ(conf.identidad.identificador, "online.serversvurmo.vurmosync");

  ASSERT_EQ(conf.app.ventanas.size(), 1u);
  const auto& v = conf.app.ventanas[0];
  EXPECT_EQ(v.label, "main");
  EXPECT_EQ(v.url, "index.html");
  EXPECT_EQ(v.title, "VurmoSync");
  EXPECT_EQ(v.width, 980.0);
  EXPECT_EQ(v.height, 700.0);
  EXPECT_EQ(v.minWidth, 780.0);
  EXPECT_EQ(v.minHeight, 580.0);
  EXPECT_FALSE(v.maxWidth || v.maxHeight || v.x || v.y);
  EXPECT_TRUE(v.center);
  // The window is created hidden, so a change to visible would show it before start-up is ready.
  EXPECT_FALSE(v.visible) << "start-up shows the window; it is created hidden";
  EXPECT_TRUE(v.create && v.resizable && v.maximizable && v.minimizable && v.closable && v.decorations);
  EXPECT_FALSE(v.fullscreen || v.maximized || v.transparent || v.alwaysOnTop || v.skipTaskbar || v.incognito);

  // Exactly this text: four directives, the page opens no connection at all.
  EXPECT_EQ(conf.app.seguridad.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'");
  // The same text is also exported as PoliticaCsp, which the asset server uses, so the two cannot
  // drift apart.
  EXPECT_EQ(conf.app.seguridad.csp, PoliticaCsp);
  EXPECT_FALSE(conf.app.seguridad.csp_desarrollo);
  EXPECT_TRUE(conf.app.seguridad.agregar_hashes_y_nonces);
  EXPECT_FALSE(conf.app.seguridad.congelar_prototipos || conf.app.seguridad.protocolo_de_archivos ||
               conf.app.seguridad.marco_de_aislamiento);

  EXPECT_EQ(conf.compilacion.carpeta_frontend, "../ui");
  EXPECT_FALSE(conf.compilacion.url_desarrollo || conf.compilacion.antes_de_compilar);
  EXPECT_EQ(conf.empaquetado.iconos, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                               "icons/128x128@2x.png", "icons/icon.ico"}));
  for (const auto& icono : conf.empaquetado.iconos)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VURMO_FUENTES) / icono)) << icono;
}

TEST(Contexto, ActualizadorDesdeLaConfiguracionDeLaCompilacion) {
  const auto c = crear_contexto(tabla_empaquetada());
  const std::string pubkey(llave_actualizacion());
  const auto esperado = nlohmann::ordered_json::parse(
      R"({"updater": {"endpoints": ["https://)" + std::string(host_principal()) +
      R"(:8443/vurmosync/app/latest.json", "https://)" + std::string(host_respaldo()) +
      R"(/app/latest.json"], "pubkey": ")" + pubkey + R"(", "windows": {"installMode": "passive"}}})");
  // Same members in the same order.
  EXPECT_EQ(ajustes_de_modulos(c.configuracion).dump(), esperado.dump());

  // The key is the whole minisign public key file in base64; a build without a
  // release key carries the placeholder, which has no key line and so can
  // never verify a release.
  const std::string archivo = desde_base64(pubkey);
  EXPECT_TRUE(archivo.starts_with("untrusted comment: ")) << archivo;
  // A key line marks a real release key; otherwise the file must end after its first line.
  if (archivo.find("\nRW") != std::string::npos) {
    EXPECT_EQ(pubkey.size(), 152u);
  } else {
    EXPECT_EQ(archivo.find('\n'), archivo.size() - 1) << "the placeholder holds the comment line only";
  }
}

TEST(Contexto, IconoPaqueteYPartes) {
  const auto tabla = tabla_empaquetada();
  const auto c = crear_contexto(tabla);
  ASSERT_EQ(c.icono.ancho, 32u);
  ASSERT_EQ(c.icono.alto, 32u);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096.
  ASSERT_EQ(c.icono.rgba.size(), 4096u);
  // The byte index is (y·32 + x)·4 + 3, e.g. (16, 16) gives 528·4 + 3 = 2115.
  auto alfa = [&](int x, int y) { return c.icono.rgba[static_cast<size_t>(y * 32 + x) * 4 + 3]; };
  // The logo is a rounded tile: clear corners, solid middle.
  EXPECT_EQ(alfa(0, 0), 0);
  EXPECT_EQ(alfa(31, 31), 0);
  EXPECT_EQ(alfa(16, 16), 255);
  EXPECT_EQ(alfa(16, 2), 255);

  EXPECT_EQ(c.paquete.nombre, "VurmoSync");
  EXPECT_EQ(c.paquete.version, (VersionSemantica{0, 3, 4, "", ""}));
  EXPECT_EQ(c.paquete.autores, "");
  EXPECT_EQ(c.paquete.descripcion, "Instalador y actualizador de mods del Servidor Vurmo");
  EXPECT_EQ(c.paquete.nombre_interno, "vurmosync");
  // The package version must print as the identity's "major.minor.patch" string.
  EXPECT_EQ(std::to_string(c.paquete.version.mayor) + "." + std::to_string(c.paquete.version.menor) + "." +
                std::to_string(c.paquete.version.parche),
            c.configuracion.identidad.version);

  // Equal data pointers show that the context shares the table's file list instead of holding a
  // copy.
  EXPECT_EQ(c.activos.archivos.data(), tabla.archivos.data()) << "the table is referenced, not copied";
  EXPECT_EQ(c.capacidad.permitidos.size(), 92u);

  // Nothing varies between two builds of the record.
  const auto otro = crear_contexto(tabla);
  EXPECT_EQ(ajustes_de_modulos(otro.configuracion), ajustes_de_modulos(c.configuracion));
  EXPECT_EQ(otro.capacidad.permitidos.size(), c.capacidad.permitidos.size());
  // Both contexts point at the same pixel buffer, so the icon is decoded once and shared.
  EXPECT_EQ(otro.icono.rgba.data(), c.icono.rgba.data());
}

}  // namespace
}  // namespace vurmo
