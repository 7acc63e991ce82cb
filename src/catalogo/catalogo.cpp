/*
 * Reads the catalogue's JSON into the records of catalogo.h. Each leer_json overload hands the
 * strict reader one record's keys: those given with campo must be present, and those given with
 * con_defecto fall back to the member's initial value. The overloads for inner records come before
 * the ones that hold them, and leer_catalogo starts the whole parse from Catalogo.
 */
#include "catalogo/catalogo.h"

#include "base/json_estricto.h"

namespace vurmo {

// The records' keys, in declaration order (the order in which missing
// required keys are reported).

static void leer_json(json::Lector& l, Loader& v) {
  // Both keys are required, so a loader with no version is an error rather than an empty string.
  l.registro("Loader", {json::campo("tipo", v.tipo), json::campo("version", v.version)});
}

static void leer_json(json::Lector& l, ServidorMc& v) {
  l.registro("ServidorMc", {json::campo("nombre", v.nombre), json::campo("ip", v.ip)});
}

// servidor uses campo even though its member is an optional, so the key stays among those reported
// when missing. descripcion, ramMinimaMB and javaArgs may be left out, and ramMinimaMB then keeps
// 4096.
static void leer_json(json::Lector& l, PerfilCatalogo& v) {
  l.registro("PerfilCatalogo", {
                                   json::campo("id", v.id),
                                   json::campo("nombre", v.nombre),
                                   json::con_defecto("descripcion", v.descripcion),
                                   json::campo("pack", v.pack),
                                   json::campo("minecraft", v.minecraft),
                                   json::campo("loader", v.loader),
                                   json::con_defecto("ramMinimaMB", v.ramMinimaMB),
                                   json::con_defecto("javaArgs", v.javaArgs),
                                   json::campo("servidor", v.servidor),
                               });
}

// Unlike a profile's ramMinimaMB, ramMB is required here. The five option maps default to empty,
// so a variant that changes no option files needs none of them.
static void leer_json(json::Lector& l, VarianteCatalogo& v) {
  l.registro("VarianteCatalogo", {
                                     json::campo("id", v.id),
                                     json::campo("nombre", v.nombre),
                                     json::con_defecto("descripcion", v.descripcion),
                                     json::campo("pack", v.pack),
                                     json::campo("minecraft", v.minecraft),
                                     json::campo("loader", v.loader),
                                     json::campo("ramMB", v.ramMB),
                                     json::con_defecto("ajustes", v.ajustes),
                                     json::con_defecto("ajustesNivelBajo", v.ajustesNivelBajo),
                                     json::con_defecto("ajustesExtra", v.ajustesExtra),
                                     json::con_defecto("ajustesAntes", v.ajustesAntes),
                                     json::con_defecto("ajustesMods", v.ajustesMods),
                                 });
}

// carpeta is required as a key although its member is optional. perfiles and variantes may be left
// out, which gives empty lists.
static void leer_json(json::Lector& l, ServidorCatalogo& v) {
  l.registro("ServidorCatalogo", {
                                     json::campo("id", v.id),
                                     json::campo("nombre", v.nombre),
                                     json::campo("direccion", v.direccion),
                                     json::con_defecto("descripcion", v.descripcion),
                                     json::con_defecto("perfiles", v.perfiles),
                                     json::campo("carpeta", v.carpeta),
                                     json::con_defecto("variantes", v.variantes),
                                 });
}

// anuncio is required as a key even though it is an optional. Only servidores may be left out,
// which leaves a catalogue with profiles and no servers.
static void leer_json(json::Lector& l, Catalogo& v) {
  l.registro("Catalogo", {
                             json::campo("formato", v.formato),
                             json::campo("nombre", v.nombre),
                             json::campo("anuncio", v.anuncio),
                             json::campo("perfiles", v.perfiles),
                             json::con_defecto("servidores", v.servidores),
                         });
}

// The overloads above are static and so are visible only in this file. All parsing of
// catalogo.json goes through this call.
Resultado<Catalogo> leer_catalogo(std::string_view texto) { return json::leer_como<Catalogo>(texto); }

}  // namespace vurmo
