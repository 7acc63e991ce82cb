#include "base/url.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

Url parsear_o_fallar(std::string_view texto) {
  auto r = Url::parsear(texto);
  EXPECT_TRUE(r.ok()) << texto << ": " << r.fallo().argumento();
  return std::move(r).valor();
}

TEST(Url, TextosDeError) {
  struct Caso {
    const char* entrada;
    const char* base;
    const char* texto;
  };
  const Caso casos[] = {
      {"https://", nullptr, "empty host"},
      {"https://user@/x", nullptr, "empty host"},
      {"https://:443/", nullptr, "empty host"},
      {"https://%C2%AD/", nullptr, "empty host"},  // a soft hyphen maps to nothing
      {"https://xn--/", nullptr, "invalid international domain name"},
      {"https://a\u200Cb/", nullptr, "invalid international domain name"},  // joiner out of context
      {"https://\uFFFF/", nullptr, "invalid international domain name"},
      {"https://a:65536/", nullptr, "invalid port number"},
      {"https://a:8x/", nullptr, "invalid port number"},
      {"https://a:99999999999999999999/", nullptr, "invalid port number"},
      {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, "invalid IPv4 address"},
      {"https://a.b.c.0x/x", nullptr, "invalid IPv4 address"},
      {"https://[::1/x", nullptr, "invalid IPv6 address"},
      {"https://[1:2:3]/", nullptr, "invalid IPv6 address"},
      {"https://[::1.2.3.4.5]/", nullptr, "invalid IPv6 address"},
      {"https://a b/", nullptr, "invalid domain character"},
      {"https://a%3Cb/", nullptr, "invalid domain character"},
      {"https://\uFF1C/", nullptr, "invalid domain character"},  // fullwidth '<' maps to '<'
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"mods/a.jar", nullptr, "relative URL without a base"},
      {"127.0.0.1:8080", nullptr, "relative URL without a base"},
      {"x", "mailto:a@b.example", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    std::optional<Url> base;
    if (c.base) base = parsear_o_fallar(c.base);
    auto r = Url::parsear(c.entrada, base ? &*base : nullptr);
    ASSERT_FALSE(r.ok()) << r->href();
    EXPECT_EQ(r.fallo(), Fallo::formato(c.texto));
  }
}

TEST(Url, SinEsquemaLocalhostEsUnEsquema) {
  // "localhost:8080" reads as the scheme "localhost" with an opaque path.
  Url u = parsear_o_fallar("localhost:8080");
  EXPECT_EQ(u.esquema(), "localhost");
  EXPECT_FALSE(u.tiene_host());
  EXPECT_TRUE(u.ruta_opaca());
  EXPECT_EQ(u.pathname(), "8080");
}

TEST(Url, ComponentesYPuertos) {
  Url u = parsear_o_fallar(" \tHTTPS://Us er:Pa:ss@EXAMPLE.com:443/a b/./c/../d?q 'x'#f g\n");
  EXPECT_EQ(u.href(), "https://Us%20er:Pa%3Ass@example.com/a%20b/d?q%20%27x%27#f%20g");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.esquema(), "https");
  EXPECT_EQ(u.username(), "Us%20er");
  EXPECT_EQ(u.password(), "Pa%3Ass");
  EXPECT_EQ(u.host(), "example.com");
  EXPECT_EQ(u.hostname(), "example.com");
  EXPECT_EQ(u.port(), "");
  EXPECT_EQ(u.pathname(), "/a%20b/d");
  EXPECT_EQ(u.search(), "?q%20%27x%27");
  EXPECT_EQ(u.hash(), "#f%20g");
  EXPECT_TRUE(u.es_especial());
  EXPECT_TRUE(u.tiene_host());
  EXPECT_EQ(u.puerto(), std::nullopt);
  EXPECT_EQ(u.puerto_efectivo(), 443);

  Url otro = parsear_o_fallar("http://[0:0::1]:8080?");
  EXPECT_EQ(otro.href(), "http://[::1]:8080/?");
  EXPECT_EQ(otro.host(), "[::1]:8080");
  EXPECT_EQ(otro.hostname(), "[::1]");
  EXPECT_EQ(otro.port(), "8080");
  EXPECT_EQ(otro.search(), "");
  EXPECT_EQ(otro.puerto(), 8080);
  EXPECT_EQ(otro.puerto_efectivo(), 8080);

  struct Defecto {
    const char* url;
    std::optional<std::uint16_t> puerto;
  };
  const Defecto defectos[] = {{"http://a/", 80},       {"https://a/", 443}, {"ws://a/", 80},
                              {"wss://a/", 443},       {"ftp://a/", 21},    {"file:///x", std::nullopt},
                              {"sc://a/", std::nullopt}};
  for (const auto& d : defectos) {
    SCOPED_TRACE(d.url);
    Url x = parsear_o_fallar(d.url);
    EXPECT_EQ(x.puerto(), std::nullopt);
    EXPECT_EQ(x.puerto_efectivo(), d.puerto);
  }
}

TEST(Url, ResuelveReferencias) {
  const Url base = parsear_o_fallar("https://srv.example/packs/main/pack.toml?v=1#top");
  struct Caso {
    const char* referencia;
    const char* href;
  };
  const Caso casos[] = {
      {"index.toml", "https://srv.example/packs/main/index.toml"},
      {"mods/a.pw.toml", "https://srv.example/packs/main/mods/a.pw.toml"},
      {"/raiz.toml", "https://srv.example/raiz.toml"},
      {"../otro/x", "https://srv.example/packs/otro/x"},
      {"%2e%2E/x", "https://srv.example/packs/x"},
      {"../../../../x", "https://srv.example/x"},
      {"\\a\\b", "https://srv.example/a/b"},
      {"//cdn.example/f", "https://cdn.example/f"},
      {"?w=2", "https://srv.example/packs/main/pack.toml?w=2"},
      {"#abajo", "https://srv.example/packs/main/pack.toml?v=1#abajo"},
      {"", "https://srv.example/packs/main/pack.toml?v=1"},
      {"HTTP://Otro.Example:80/x", "http://otro.example/x"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.referencia);
    auto r = base.unir(c.referencia);
    ASSERT_TRUE(r.ok()) << r.fallo().argumento();
    EXPECT_EQ(r->href(), c.href);
  }

  const Url archivo = parsear_o_fallar("file:///C:/packs/pack.toml");
  auto r = archivo.unir("/otro.toml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "file:///C:/otro.toml");  // the drive letter stays
  EXPECT_EQ(parsear_o_fallar("file://C|/x").href(), "file:///C:/x");
}

TEST(Url, ComparaOrigenes) {
  const Url servidor = parsear_o_fallar("https://mods.example.org/packs/");
  struct Caso {
    const char* otra;
    bool igual;
  };
  const Caso casos[] = {
      {"https://mods.example.org:443/x", true},  // the default port written out
      {"https://MODS.Example.ORG/a/b?c#d", true},
      {"https://user:pw@mods.example.org/", true},
      {"https://mods.example.org:8443/x", false},
      {"http://mods.example.org/x", false},
      {"wss://mods.example.org/x", false},
      {"https://cdn.example.org/x", false},
      {"https://mods.example.org./x", false},
      {"blob:https://mods.example.org/5f1e", true},
      {"blob:ftp://mods.example.org/5f1e", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.otra);
    EXPECT_EQ(parsear_o_fallar(c.otra).origen() == servidor.origen(), c.igual);
  }
  // Hosts compare by value: the same addresses written differently.
  EXPECT_EQ(parsear_o_fallar("http://0x7f.1/").origen(), parsear_o_fallar("http://127.0.0.1:80/").origen());
  EXPECT_EQ(parsear_o_fallar("http://[0:0:0::1]/").origen(), parsear_o_fallar("http://[::1]/").origen());

  EXPECT_EQ(servidor.origen().serializar(), "https://mods.example.org");
  EXPECT_EQ(parsear_o_fallar("https://a.b:8443/x").origen().serializar(), "https://a.b:8443");
  EXPECT_EQ(parsear_o_fallar("http://[::1]:1/").origen().serializar(), "http://[::1]:1");
}

TEST(Url, BaseDeArchivoTieneOrigenOpaco) {
  // A file base: whatever resolves under it is refused, even the base itself.
  const Url base = parsear_o_fallar("file:///srv/packs/pack.toml");
  const Origen origen = base.origen();
  EXPECT_TRUE(origen.opaco);
  EXPECT_EQ(origen.serializar(), "null");
  EXPECT_FALSE(origen == origen);
  EXPECT_FALSE(base.origen() == base.origen());
  auto hija = base.unir("index.toml");
  ASSERT_TRUE(hija.ok());
  EXPECT_EQ(hija->href(), "file:///srv/packs/index.toml");
  EXPECT_FALSE(hija->origen() == base.origen());
  // Other schemes without a tuple origin behave the same.
  for (const char* t : {"vurmo://host/x", "data:text/plain,x", "mailto:a@b.example", "blob:file:///x"}) {
    SCOPED_TRACE(t);
    const Url u = parsear_o_fallar(t);
    EXPECT_TRUE(u.origen().opaco);
    EXPECT_FALSE(u.origen() == u.origen());
  }
}

TEST(Url, DominiosInternacionales) {
  struct Caso {
    const char* entrada;
    const char* host;  // nullptr: refused
  };
  const Caso casos[] = {
      {"https://Bücher.example/", "xn--bcher-kva.example"},
      {"https://faß.de/", "xn--fa-hia.de"},                  // non-transitional: ß stays
      {"https://FAẞ.de/", "xn--fa-hia.de"},
      {"https://\u2603.net/", "xn--n3h.net"},                // valid in UTS #46, refused by IDNA2008
      {"https://xn--n3h.net/", "xn--n3h.net"},
      {"https://www.foo\u3002bar.com/", "www.foo.bar.com"},  // ideographic full stop
      {"https://ü-.de/", "xn----dha.de"},                    // hyphens are not checked
      {"https://-a--b-.de/", "-a--b-.de"},
      {"https://\u05D0-\u05D1/", "xn----zhce"},
      {"https://\u05D0\u05D1.example/", "xn--4dbc.example"},
      {"https://1\u05D0/", nullptr},      // bidi: a right-to-left label cannot start with a digit
      {"https://\u05D0a/", nullptr},      // bidi: no left-to-right letter in it
      {"https://\u05D0-/", nullptr},      // bidi: it ends in a letter or digit
      {"https://a.\u05D0/", "a.xn--4db"},
      {"https://a1.xn--4db/", "a1.xn--4db"},
      {"https://1a.\u05D0/", nullptr},    // bidi across labels: a left-to-right label starts with a letter
      {"https://a-.\u05D0/", nullptr},    // ... and ends with a letter or digit
      {"https://1a.xn--4db/", nullptr},
      {"https://1a.b/", "1a.b"},          // no right-to-left label: no bidi rule
      {"https://a\u200Db/", nullptr},     // joiner without a virama before it
      {"https://\u0915\u094D\u200D/", "xn--11b6iy14e"},  // ... and with one
      {"https://xn--a.com/", nullptr},    // decodes to a control character
      {"https://xn--abc-/", nullptr},     // decodes to ASCII only
      {"https://\uFDD0.com/", nullptr},   // noncharacter
      // Without the STD3 rules, ASCII punctuation that a host allows stays in a non-ASCII label.
      {"https://\u00E9;x/", "xn--;x-9ia"},
      {"https://a;\u00E9b=c/", "xn--a;b=c-csa"},
      {"https://m\u00FCnchen!.de/", "xn--mnchen!-n2a.de"},
      // Code points of Unicode 14 and 15.
      {"https://a\u0898/", "xn--a-pnd"},
      {"https://y\uFDFF/", "xn--y-l79h"},
      {"https://x\U00011F00.com/", "xn--x-e03j.com"},
      {"https://x\U00031350.com/", "xn--x-8324a.com"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto r = Url::parsear(c.entrada);
    if (c.host) {
      ASSERT_TRUE(r.ok()) << r.fallo().argumento();
      EXPECT_EQ(r->hostname(), c.host);
    } else {
      EXPECT_FALSE(r.ok()) << r->href();
    }
  }
  // DNS lengths are not checked: a label of 70 letters and a long domain pass.
  const std::string larga(70, 'a');
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "ä";
  auto r = Url::parsear("https://" + umlauts + "." + larga + "." + larga + "." + larga + "." + larga + "/");
  ASSERT_TRUE(r.ok()) << r.fallo().argumento();
  EXPECT_EQ(r->hostname(), "xn--4ca" + std::string(69, 'a') + "." + larga + "." + larga + "." + larga + "." + larga);
  // ... nor is a long label with no point where it could be cut in two.
  std::string acentos = "a";
  for (int i = 0; i < 60; ++i) acentos += "\u0301";
  r = Url::parsear("https://" + acentos + "/");
  ASSERT_TRUE(r.ok()) << r.fallo().argumento();
  EXPECT_EQ(r->hostname(), "xn--1ca20i" + std::string(58, 'a'));
}

TEST(Url, HostsMuyLargos) {
  // A host of a megabyte in short labels: each one on its own, in one pass.
  std::string host, esperado;
  for (int i = 0; i < 150000; ++i) {
    host += i % 2 ? "\u00E9\u00FC." : "\u05D0.";
    esperado += i % 2 ? "xn--9ca2b." : "xn--4db.";
  }
  host += "x";
  esperado += "x";
  auto r = Url::parsear("https://" + host + "/");
  ASSERT_TRUE(r.ok()) << r.fallo().argumento();
  EXPECT_EQ(r->hostname(), esperado);
  // One label of a megabyte is longer than an A-label can be read back: refused.
  std::string etiqueta;
  for (int i = 0; i < 350000; ++i) etiqueta += "\u00E9";
  EXPECT_FALSE(Url::parsear("https://" + etiqueta + "/").ok());

  // Near that limit: a host given out always parses again to itself, and one
  // whose A-label would be too long to read back is refused.
  const auto ideogramas = [](char32_t cuantos) {
    std::string t;
    for (char32_t c = 0x4E00; c < 0x4E00 + cuantos; ++c) {
      t += static_cast<char>(0xE0 | (c >> 12));
      t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      t += static_cast<char>(0x80 | (c & 0x3F));
    }
    return t;
  };
  r = Url::parsear("https://" + ideogramas(900) + "/");
  ASSERT_TRUE(r.ok()) << r.fallo().argumento();
  auto otra = Url::parsear(r->href());
  ASSERT_TRUE(otra.ok()) << otra.fallo().argumento();
  EXPECT_EQ(otra->href(), r->href());
  EXPECT_FALSE(Url::parsear("https://" + ideogramas(999) + "/").ok());
}

TEST(Url, EntradaQueNoEsUtf8) {
  // Bytes that are not UTF-8 count as U+FFFD, as the standard reads text.
  auto r = Url::parsear("https://x/\xFF\xC3?\xED\xA0\x80");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "https://x/%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(Url::parsear("https://a\xFF/").ok());
  // The bytes are decoded before tabs and newlines go: a newline inside a
  // broken sequence ends it rather than joining its two halves.
  r = Url::parsear("https://h/\xC8\x0A\x93");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "https://h/%EF%BF%BD%EF%BF%BD");
}

TEST(Url, IgualdadPorSerializacion) {
  EXPECT_EQ(parsear_o_fallar("HTTP://A/b/../c"), parsear_o_fallar("http://a/c"));
  EXPECT_FALSE(parsear_o_fallar("http://a/c") == parsear_o_fallar("http://a/c/"));
}

}  // namespace
}  // namespace vurmo
