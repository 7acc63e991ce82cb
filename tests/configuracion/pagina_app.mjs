// The main page's script in headless Chromium, served with its real content
// policy by the program's own serving rule (servidor_paginas). A fake bridge,
// put in before the page's scripts, answers the page's commands from fixtures
// held here and delivers events, so each scenario drives the page as the
// native side would.
//   node pagina_app.mjs SERVIDOR CARPETA_DE_ARTEFACTOS
// Keeps screenshots of the states it reaches in the artefacts folder.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { abrirNavegador, arrancarServidor } from './chromium_comun.mjs';

const [servidorBin, artefactos] = process.argv.slice(2);
if (!servidorBin || !artefactos) {
  console.error('uso: node pagina_app.mjs SERVIDOR CARPETA_DE_ARTEFACTOS');
  process.exit(2);
}
mkdirSync(artefactos, { recursive: true });

const registro = [];
const problemas = [];
const anotar = (linea) => registro.push(linea);
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

// A 2×2 PNG as a data URL, the way the status command hands over server icons.
const ICONO_MC =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4AWP4z8DwHwyBNAOYYWBgAAB3QAX7iZ0fHQAAAABJRU5ErkJggg==';

// ---------- Fixtures ----------

function perfil(id, extra = {}) {
  const nombre = extra.nombre ?? `Perfil ${id}`;
  return {
    id,
    nombre,
    nombreLauncher: `Vurmo – ${nombre}`,
    descripcion: `Descripción de ${id}.`,
    minecraft: '1.21.1',
    loader: 'Fabric 0.16.5',
    estado: 'actualizar',
    descargar: 3,
    quitar: 1,
    ajustesPendientes: 0,
    opciones: [],
    carpeta: `/home/ana/.minecraft/vurmosync/${id}`,
    respaldo: null,
    ramMb: 6144,
    ramMinimaMb: 4096,
    servidor: null,
    entradaDirecta: null,
    variantes: [],
    variante: null,
    varianteInstalada: null,
    avisoVariante: null,
    respetados: [],
    retenida: null,
    ...extra,
  };
}

const VARIANTES = [
  { id: 'rendimiento', nombre: 'Rendimiento', descripcion: 'Más FPS en computadores modestos.', recomendada: true },
  { id: 'calidad', nombre: 'Calidad', descripcion: 'Shaders y texturas para PCs potentes.', recomendada: false },
];

const AVISO_GRAVE = {
  grave: true,
  texto: 'Con Calidad este PC podría ir muy lento o cerrarse: tu PC tiene 8 GB de RAM. Te recomendamos Rendimiento.',
  sugerida: 'rendimiento',
};

function opcion(clave, categoria, marcado, nombre = clave) {
  return { clave, nombre, descripcion: `Qué hace ${nombre}`, categoria, marcado };
}

function vistaBase(extra = {}) {
  return {
    versionApp: '0.3.4',
    servidor: 'https://vurmo.example:8443/vurmosync/',
    nombreServidor: 'Comunidad Vurmo',
    anuncio: null,
    servidores: [],
    perfiles: [],
    ramTotalMb: 16384,
    ramElegidaMb: null,
    avisoRam: null,
    avisoMinecraft: null,
    segundoPlano: false,
    autoActualizar: true,
    hardware: {
      nivel: 'medio',
      variante: 'rendimiento',
      motivo: 'Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM.',
      resumen: 'Ryzen 5 5600 con 16 GB de RAM',
      hardware: { sistema: 'linux', cpu: 'Ryzen 5 5600', nucleos: 6, hilos: 12, ramMb: 16000, gpus: [] },
    },
    ...extra,
  };
}

function servidorMc(id, direccion, perfiles, extra = {}) {
  return { id, nombre: `Servidor ${id}`, direccion, descripcion: `Así es ${id}.`, perfiles, carpeta: null, variantes: [], ...extra };
}

// A view with three servers: one with a variant profile that is out of date,
// one whose profile is up to date, and one with no profile at all.
function vistaConServidores() {
  const survival = perfil('survival', {
    nombre: 'Survival · Calidad',
    servidor: { nombre: 'Survival', ip: 'mc.vurmo.example' },
    entradaDirecta: true,
    variantes: VARIANTES,
    variante: 'calidad',
    varianteInstalada: 'rendimiento',
    avisoVariante: AVISO_GRAVE,
    respaldo: '2026-03-05_14-07-09',
    opciones: [
      opcion('iris', 'mods', true, 'Iris'),
      opcion('complementary', 'shaderpacks', true, 'Complementary'),
      opcion('mapa', 'otros', false, 'Mapa'),
      opcion('bsl', 'shaderpacks', false, 'BSL'),
      opcion('faithful', 'resourcepacks', true, 'Faithful'),
    ],
  });
  const creativo = perfil('creativo', { estado: 'al_dia', descargar: 0, quitar: 0, minecraft: '1.20.4' });
  return vistaBase({
    anuncio: 'Mañana a las 20:00 reiniciamos el servidor.\nTraigan sus elytras.',
    avisoMinecraft: 'No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.',
    avisoRam: 'Tu PC tiene 6 GB de RAM: Minecraft con mods va a ir justo.',
    servidores: [
      servidorMc('survival', 'mc.vurmo.example', ['survival']),
      servidorMc('creativo', 'creativo.vurmo.example', ['creativo']),
      servidorMc('nuevo', 'nuevo.vurmo.example', []),
    ],
    perfiles: [survival, creativo],
  });
}

const EN_LINEA = { enLinea: true, jugadores: 12, maximo: 50, version: '1.21.1', nombres: ['Ana', 'Beto'], icono: ICONO_MC };
const APAGADO = { enLinea: false, jugadores: 0, maximo: 0, version: '', nombres: [], icono: null };

// ---------- The fake bridge ----------

class Rechazo {
  constructor(valor) {
    this.valor = valor;
  }
}
const rechazo = (valor) => {
  throw new Rechazo(valor);
};

// An answer the test gives later: `promesa` is handed to the page.
function diferido() {
  let resolver;
  let rechazar;
  const promesa = new Promise((r, f) => {
    resolver = r;
    rechazar = (v) => f(new Rechazo(v));
  });
  return { promesa, resolver, rechazar };
}

class PuenteFalso {
  constructor() {
    this.llamadas = [];
    this.escuchas = [];
    this.manejadores = new Map([
      ['buscar_actualizacion', () => null],
      ['estado_servidor', () => APAGADO],
    ]);
  }

  // `respuesta` is a value, or a function of the arguments that returns one,
  // returns a promise of one, or calls `rechazo`.
  al(comando, respuesta) {
    this.manejadores.set(comando, typeof respuesta === 'function' ? respuesta : () => respuesta);
  }

  async atender(comando, argumentos) {
    if (comando === 'plugin:event|listen') {
      this.escuchas.push(argumentos.event);
      return { ok: true, valor: null };
    }
    this.llamadas.push({ comando, argumentos });
    const manejador = this.manejadores.get(comando);
    try {
      if (!manejador) throw new Rechazo(`Command ${comando} not found`);
      const valor = await manejador(argumentos);
      return { ok: true, valor: valor === undefined ? null : valor };
    } catch (e) {
      if (e instanceof Rechazo) return { ok: false, error: e.valor };
      throw e;
    }
  }

  de(comando) {
    return this.llamadas.filter((l) => l.comando === comando);
  }

  async esperar(comando, cuantas = 1) {
    const fin = Date.now() + 10000;
    while (this.de(comando).length < cuantas) {
      if (Date.now() > fin) throw new Error(`no llegó la llamada ${cuantas} a ${comando}: ${JSON.stringify(this.llamadas.map((l) => l.comando))}`);
      await pausa(20);
    }
    return this.de(comando)[cuantas - 1];
  }
}

// The shell's object as the real bridge defines it: invoke resolves with the
// answer or rejects with the rejection value unchanged; listen registers
// through "plugin:event|listen" and hands the handler {event, payload}.
function puenteEnPagina() {
  const escuchas = new Map();
  const invoke = (command, args) =>
    window.__vurmoAtender(String(command), args === undefined ? null : args).then((r) => (r.ok ? r.valor : Promise.reject(r.error)));
  const listen = (event, handler) =>
    invoke('plugin:event|listen', { event: String(event) }).then(() => {
      if (!escuchas.has(event)) escuchas.set(event, []);
      escuchas.get(event).push(handler);
      return () => {};
    });
  window.__vurmoEmitir = (evento, payload) => {
    for (const h of escuchas.get(evento) || []) h({ event: evento, payload });
  };
  Object.defineProperty(window, '__VURMO__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }),
    enumerable: true,
  });
}

// ---------- Page helpers ----------

let base;
let navegador;

// A fresh page of the main page with its own bridge; `preparar` sets the
// bridge's answers before the page script starts.
async function abrir(nombre, preparar) {
  const puente = new PuenteFalso();
  preparar(puente);
  const pagina = await navegador.contexto.newPage();
  pagina.on('console', (m) => {
    anotar(`${nombre} consola ${m.type()}: ${m.text()}`);
    if (m.type() === 'error' || /Content Security Policy/i.test(m.text())) problemas.push(`${nombre}: ${m.text()}`);
  });
  pagina.on('pageerror', (e) => problemas.push(`${nombre}: error de página: ${e.message}`));
  pagina.on('dialog', (d) => {
    problemas.push(`${nombre}: la página abrió un diálogo del navegador: ${d.message()}`);
    d.dismiss();
  });
  await pagina.exposeFunction('__vurmoAtender', (comando, argumentos) => puente.atender(comando, argumentos));
  await pagina.addInitScript(puenteEnPagina);
  const r = await pagina.goto(base, { waitUntil: 'load', timeout: 30000 });
  assert.equal(r.status(), 200);
  await pagina.evaluate(() => document.fonts.ready);
  const emitir = (evento, payload) => pagina.evaluate(([e, p]) => window.__vurmoEmitir(e, p), [evento, payload]);
  const cuando = (fn, arg) => pagina.waitForFunction(fn, arg, { timeout: 10000 });
  return { pagina, puente, emitir, cuando };
}

async function capturar(pagina, nombre, esquemas = ['light', 'dark']) {
  const nombres = { light: 'clara', dark: 'oscura' };
  for (const esquema of esquemas) {
    await pagina.emulateMedia({ colorScheme: esquema });
    await pagina.screenshot({ path: path.join(artefactos, `pagina-app-${nombre}-${nombres[esquema]}.png`), animations: 'disabled' });
  }
  await pagina.emulateMedia({ colorScheme: 'light' });
}

async function cerrar(pagina) {
  const violaciones = await pagina.evaluate(() => window.__violaciones);
  assert.deepEqual(violaciones, [], `content-policy violations: ${violaciones.join('; ')}`);
  await pagina.close();
}

const textoDe = (pagina, selector) =>
  pagina.evaluate((s) => {
    const e = document.querySelector(s);
    return e ? e.textContent.replace(/\s+/g, ' ').trim() : null;
  }, selector);

const todosLosTextos = (pagina, selector) =>
  pagina.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.replace(/\s+/g, ' ').trim()), selector);

// The retry dialog's buttons in their order, as value|label.
const botonesAviso = (pagina) =>
  pagina.evaluate(() => [...document.querySelectorAll('#dlg-aviso .acciones > button')].map((b) => `${b.value}|${b.textContent.trim()}`));

const dialogoAbierto = (pagina, id) => pagina.evaluate((i) => document.getElementById(i).open, id);

const toast = (pagina) =>
  pagina.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('oculto') ? null : t.textContent;
  });

async function esperarToast(pagina, texto) {
  await pagina.waitForFunction(
    (t) => {
      const e = document.getElementById('toast');
      return !e.classList.contains('oculto') && e.textContent === t;
    },
    texto,
    { timeout: 10000 },
  ).catch(async () => assert.fail(`expected the toast ${JSON.stringify(texto)}, saw ${JSON.stringify(await toast(pagina))}`));
}

// The colour drawn at one point of the page, as [r, g, b]: a screenshot of
// that pixel, decoded (8-bit RGB or RGBA, not interlaced, as Chromium
// writes them).
async function colorEn(pagina, x, y) {
  const png = await pagina.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 }, animations: 'disabled' });
  let i = 8;
  let canales = 0;
  const datos = [];
  while (i < png.length) {
    const largo = png.readUInt32BE(i);
    const tipo = png.toString('latin1', i + 4, i + 8);
    const cuerpo = png.subarray(i + 8, i + 8 + largo);
    if (tipo === 'IHDR') {
      assert.deepEqual([cuerpo.readUInt32BE(0), cuerpo.readUInt32BE(4), cuerpo[8], cuerpo[12]], [1, 1, 8, 0], 'a 1×1 8-bit PNG');
      canales = { 2: 3, 6: 4 }[cuerpo[9]];
      assert.ok(canales, `PNG colour type ${cuerpo[9]}`);
    } else if (tipo === 'IDAT') datos.push(cuerpo);
    i += 12 + largo;
  }
  // One row: a filter byte, then the pixel; for a single pixel every filter
  // but "up" and "paeth" against nothing leaves the bytes as they are.
  const fila = inflateSync(Buffer.concat(datos));
  assert.ok([0, 1, 2, 4].includes(fila[0]), `PNG filter ${fila[0]}`);
  return [...fila.subarray(1, 1 + 3)];
}

// The card of one profile, read as the user sees it.
function leerTarjeta(id) {
  const tarjeta = [...document.querySelectorAll('#perfiles section.tarjeta')].find((t) => t.dataset.perfil === id);
  if (!tarjeta) return null;
  const t = (e) => (e ? e.textContent.replace(/\s+/g, ' ').trim() : null);
  const accion = tarjeta.querySelector('.btn-mc.accion');
  return {
    variantes: [...tarjeta.querySelectorAll('.btn-variante')].map((b) => ({
      clases: b.className,
      pulsada: b.getAttribute('aria-pressed'),
      desactivada: b.disabled,
      insignia: t(b.querySelector('.insignia')),
      titulo: t(b.querySelector('.titulo')),
      descripcion: t(b.querySelector('.descripcion')),
      instalada: t(b.querySelector('.instalada')),
    })),
    hardware: t(tarjeta.querySelector('.hardware')),
    hardwareNegrita: t(tarjeta.querySelector('.hardware b')),
    avisoVariante: tarjeta.querySelector('.aviso-variante')
      ? { clases: tarjeta.querySelector('.aviso-variante').className, texto: t(tarjeta.querySelector('.aviso-variante > span')), boton: t(tarjeta.querySelector('.aviso-variante button')), desactivado: tarjeta.querySelector('.aviso-variante button').disabled }
      : null,
    avisoCambio: t(tarjeta.querySelector('.aviso-cambio')),
    avisoCambioNegritas: [...tarjeta.querySelectorAll('.aviso-cambio b')].map(t),
    nombre: t(tarjeta.querySelector('.cabecera h2')),
    chips: [...tarjeta.querySelectorAll('.cabecera .chip')].map((c) => ({ clases: c.className, texto: t(c), titulo: c.title })),
    descripcion: t(tarjeta.querySelector('.descripcion-perfil')),
    estado: { clases: tarjeta.querySelector('.cabecera .estado')?.className, icono: t(tarjeta.querySelector('.cabecera .estado .ico')), texto: t(tarjeta.querySelector('.cabecera .estado')) },
    entradaDirecta: tarjeta.querySelector('.entrada-directa')
      ? { clases: tarjeta.querySelector('.entrada-directa').className, marcada: tarjeta.querySelector('.entrada-directa input').checked, desactivada: tarjeta.querySelector('.entrada-directa input').disabled, negrita: t(tarjeta.querySelector('.entrada-directa b')), chico: t(tarjeta.querySelector('.entrada-directa small')) }
      : null,
    boton: { texto: t(accion.querySelector('.mc-texto')), desactivado: accion.disabled, relleno: accion.querySelector('.mc-relleno').style.width, tieneRelleno: !!accion.querySelector('.mc-relleno') },
    progreso: tarjeta.querySelector('.progreso-txt') ? t(tarjeta.querySelector('.progreso-txt')) : null,
    listo: t(tarjeta.querySelector('.listo')),
    retenida: t(tarjeta.querySelector('.retenida')),
    retenidaNegritas: [...tarjeta.querySelectorAll('.retenida b')].map(t),
    listoNegritas: [...tarjeta.querySelectorAll('.listo b')].map(t),
    extras: tarjeta.querySelector('.extras')
      ? {
          titulo: t(tarjeta.querySelector('.extras h3')),
          nota: t(tarjeta.querySelector('.extras .nota')),
          grupos: [...tarjeta.querySelectorAll('.extras h4')].map((h) => ({
            titulo: t(h),
            opciones: [...h.nextElementSibling.querySelectorAll('.opcion')].map((o) => ({
              nombre: t(o.querySelector('b')),
              descripcion: t(o.querySelector('small')),
              titulo: o.title,
              marcada: o.querySelector('input').checked,
              desactivada: o.querySelector('input').disabled,
            })),
          })),
        }
      : null,
    pie: [...tarjeta.querySelectorAll('.pie > button.enlace')].map(t),
  };
}

const tarjeta = (pagina, id) => pagina.evaluate(leerTarjeta, id);

async function pulsarEnTarjeta(pagina, id, selector, texto) {
  const ok = await pagina.evaluate(
    ([i, s, x]) => {
      const t = [...document.querySelectorAll('#perfiles section.tarjeta')].find((e) => e.dataset.perfil === i);
      const b = t && [...t.querySelectorAll(s)].find((e) => x === undefined || e.textContent.includes(x));
      if (!b) return false;
      b.click();
      return true;
    },
    [id, selector, texto],
  );
  assert.ok(ok, `no ${selector} ${texto ?? ''} on the card ${id}`);
}

function leerMenu() {
  const t = (e) => (e ? e.textContent.replace(/\s+/g, ' ').trim() : null);
  return {
    titulo: t(document.querySelector('#perfiles .titulo-menu')),
    volver: !!document.querySelector('#perfiles .enlace.volver'),
    servidores: [...document.querySelectorAll('#perfiles .tarjeta.servidor')].map((s) => ({
      etiqueta: s.tagName,
      icono: { src: s.querySelector('img.mc-icono').getAttribute('src'), direccion: s.querySelector('img.mc-icono').dataset.direccion },
      nombre: t(s.querySelector('b')),
      chips: [...s.querySelectorAll('.chip')].map((c) => `${c.className}|${t(c)}|${c.title}`),
      estados: [...s.querySelectorAll('.estado')].map((e) => `${e.className}|${t(e.querySelector('.ico'))}|${t(e)}`),
      entrar: t(s.querySelector('.btn-mc.chico')),
    })),
  };
}

// ---------- Scenarios ----------

// The server menu, a server's profile card in full, going back, and a reload
// that drops the open server.
async function menuYTarjeta() {
  const { pagina, puente, emitir, cuando } = await abrir('menu', (p) => {
    p.al('cargar', vistaConServidores());
    p.al('estado_servidor', ({ direccion }) => (direccion === 'mc.vurmo.example' ? EN_LINEA : APAGADO));
  });
  await puente.esperar('cargar');
  assert.equal(puente.de('buscar_actualizacion').length, 1, 'a silent update check at start');
  await cuando(() => document.querySelectorAll('#perfiles .tarjeta.servidor').length === 3);
  assert.deepEqual([...puente.escuchas].sort(), ['actualizacion-app', 'anuncio', 'perfil-actualizado', 'progreso']);

  // Header, notice and announcement.
  assert.equal(await textoDe(pagina, '#servidor'), 'Comunidad Vurmo');
  assert.deepEqual(await pagina.evaluate(() => [document.getElementById('conexion').className, document.getElementById('conexion').title]), [
    'punto ok',
    'Conectado a https://vurmo.example:8443/vurmosync/',
  ]);
  assert.equal(
    await pagina.evaluate(() => document.getElementById('aviso').textContent),
    'No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar. Tu PC tiene 6 GB de RAM: Minecraft con mods va a ir justo.',
  );
  assert.equal(await pagina.evaluate(() => document.getElementById('aviso').classList.contains('oculto')), false);
  assert.equal(await pagina.evaluate(() => document.getElementById('anuncio-texto').textContent), 'Mañana a las 20:00 reiniciamos el servidor.\nTraigan sus elytras.');
  assert.equal(await pagina.evaluate(() => document.getElementById('anuncio').classList.contains('oculto')), false);

  // The menu, once every status has been painted.
  await cuando(() => [...document.querySelectorAll('#perfiles .chip.mc')].every((c) => c.textContent !== 'revisando…'));
  const direcciones = puente.de('estado_servidor').map((l) => l.argumentos.direccion).sort();
  assert.deepEqual(direcciones, ['creativo.vurmo.example', 'mc.vurmo.example', 'nuevo.vurmo.example'], 'one status call per address');
  const menu = await pagina.evaluate(leerMenu);
  assert.equal(menu.titulo, '¿A qué servidor quieres entrar?');
  assert.equal(menu.volver, false);
  assert.deepEqual(menu.servidores, [
    {
      etiqueta: 'BUTTON',
      icono: { src: ICONO_MC, direccion: 'mc.vurmo.example' },
      nombre: 'Servidor survival',
      chips: ['chip|Minecraft 1.21.1|', 'chip|✨ Calidad|', 'chip mc en-linea|12/50 en línea|Jugando: Ana, Beto'],
      estados: ['estado actualizar|↑|↑Hay cambios para instalar', 'estado grave|!|!Te recomendamos Rendimiento para tu PC'],
      entrar: 'Entrar',
    },
    {
      etiqueta: 'BUTTON',
      icono: { src: 'icono.png', direccion: 'creativo.vurmo.example' },
      nombre: 'Servidor creativo',
      chips: ['chip|Minecraft 1.20.4|', 'chip mc fuera|apagado|creativo.vurmo.example'],
      estados: ['estado al_dia|✓|✓Mods instalados y al día'],
      entrar: 'Entrar',
    },
    {
      etiqueta: 'BUTTON',
      icono: { src: 'icono.png', direccion: 'nuevo.vurmo.example' },
      nombre: 'Servidor nuevo',
      chips: ['chip mc fuera|apagado|nuevo.vurmo.example'],
      estados: ['estado no_instalado|•|•Mods sin instalar'],
      entrar: 'Entrar',
    },
  ]);
  await pagina.evaluate(() => document.fonts.ready);
  await capturar(pagina, 'menu');

  // Opening a server shows its profile only, painted from the stored status
  // before the new answer comes.
  let liberar;
  const retenido = new Promise((r) => (liberar = r));
  puente.al('estado_servidor', async ({ direccion }) => {
    await retenido;
    return direccion === 'mc.vurmo.example' ? EN_LINEA : APAGADO;
  });
  await pagina.locator('#perfiles .tarjeta.servidor').first().click();
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil]'));
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('#perfiles section.tarjeta[data-perfil]').length), 1);
  assert.equal(await textoDe(pagina, '#perfiles > .enlace.volver'), '← Servidores');
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles').firstElementChild.className), 'enlace volver');
  const c = await tarjeta(pagina, 'survival');
  liberar();
  assert.deepEqual(c.variantes, [
    { clases: 'btn-variante', pulsada: 'false', desactivada: false, insignia: 'Recomendado para tu PC', titulo: '⚡ Rendimiento', descripcion: 'Más FPS en computadores modestos.', instalada: '✓ Instalada' },
    { clases: 'btn-variante elegida', pulsada: 'true', desactivada: false, insignia: null, titulo: '✨ Calidad', descripcion: 'Shaders y texturas para PCs potentes.', instalada: null },
  ]);
  assert.equal(c.hardware, '🖥️ Tu PC: Ryzen 5 5600 con 16 GB de RAM. Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM.');
  assert.equal(c.hardwareNegrita, 'Tu PC:');
  assert.deepEqual(c.avisoVariante, { clases: 'aviso-variante grave', texto: `⚠️ ${AVISO_GRAVE.texto}`, boton: 'Usar Rendimiento', desactivado: false });
  assert.equal(
    c.avisoCambio,
    '🔄 Vas a cambiar de Rendimiento a Calidad: se quitan 1 archivos, se descargan 3. Tus mundos y tus ajustes personales se mantienen. Aprieta ACTUALIZAR.',
  );
  assert.deepEqual(c.avisoCambioNegritas, ['Rendimiento', 'Calidad']);
  assert.equal(c.nombre, 'Survival · Calidad');
  assert.deepEqual(c.chips, [
    { clases: 'chip', texto: 'Minecraft 1.21.1', titulo: '' },
    { clases: 'chip', texto: 'Fabric 0.16.5', titulo: '' },
    { clases: 'chip', texto: 'RAM 6 GB', titulo: 'Mínimo recomendado: 4 GB' },
    { clases: 'chip mc en-linea', texto: 'Survival: 12/50 en línea', titulo: 'Jugando: Ana, Beto' },
  ]);
  assert.equal(c.descripcion, 'Descripción de survival.');
  assert.deepEqual(c.estado, { clases: 'estado actualizar', icono: '↑', texto: '↑Hay cambios: 3 para descargar, 1 para quitar' });
  assert.deepEqual(c.entradaDirecta, {
    clases: 'interruptor entrada-directa',
    marcada: true,
    desactivada: false,
    negrita: 'Entrar directo a Survival al darle Jugar',
    chico: 'Apagado, el juego abre en el menú principal.',
  });
  assert.deepEqual(c.boton, { texto: 'Actualizar', desactivado: false, relleno: '', tieneRelleno: true });
  assert.equal(c.progreso, null);
  assert.equal(c.listo, null);
  assert.deepEqual(c.extras, {
    titulo: 'Extras recomendados',
    nota: 'Vienen marcados los que usamos en el servidor. Desmarca lo que no quieras y aprieta «Actualizar».',
    grupos: [
      {
        titulo: 'Shaders',
        opciones: [
          { nombre: 'Complementary', descripcion: 'Qué hace Complementary', titulo: 'Qué hace Complementary', marcada: true, desactivada: false },
          { nombre: 'BSL', descripcion: 'Qué hace BSL', titulo: 'Qué hace BSL', marcada: false, desactivada: false },
        ],
      },
      { titulo: 'Paquetes de texturas', opciones: [{ nombre: 'Faithful', descripcion: 'Qué hace Faithful', titulo: 'Qué hace Faithful', marcada: true, desactivada: false }] },
      { titulo: 'Mods opcionales', opciones: [{ nombre: 'Iris', descripcion: 'Qué hace Iris', titulo: 'Qué hace Iris', marcada: true, desactivada: false }] },
      { titulo: 'otros', opciones: [{ nombre: 'Mapa', descripcion: 'Qué hace Mapa', titulo: 'Qué hace Mapa', marcada: false, desactivada: false }] },
    ],
  });
  assert.deepEqual(c.pie, ['↩ Volver a la versión anterior', '📁 Abrir carpeta del perfil']);
  await pagina.setViewportSize({ width: 980, height: 1250 });
  await capturar(pagina, 'tarjeta');
  await pagina.setViewportSize({ width: 980, height: 700 });

  // Choosing a variant: the chosen one does nothing, the other asks.
  const llamadasAntes = puente.de('elegir_variante').length;
  await pulsarEnTarjeta(pagina, 'survival', '.btn-variante', 'Calidad');
  await pausa(100);
  assert.equal(puente.de('elegir_variante').length, llamadasAntes);
  puente.al('elegir_variante', ({ perfil: id, variante }) => ({ ...vistaConServidores().perfiles[0], id, variante, avisoVariante: null }));
  await pulsarEnTarjeta(pagina, 'survival', '.btn-variante', 'Rendimiento');
  assert.deepEqual((await puente.esperar('elegir_variante')).argumentos, { perfil: 'survival', variante: 'rendimiento' });
  await cuando(() => !document.querySelector('#perfiles .aviso-variante'));
  assert.deepEqual((await tarjeta(pagina, 'survival')).variantes.map((v) => v.pulsada), ['true', 'false']);

  // Back to the menu.
  await pagina.locator('#perfiles > .enlace.volver').click();
  await cuando(() => !!document.querySelector('#perfiles .titulo-menu'));

  // A reload whose list no longer holds the open server goes back to the menu.
  await pagina.locator('#perfiles .tarjeta.servidor').nth(1).click();
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="creativo"]'));
  const sinCreativo = vistaConServidores();
  sinCreativo.servidores = sinCreativo.servidores.filter((s) => s.id !== 'creativo');
  sinCreativo.anuncio = 'Nuevo aviso';
  puente.al('cargar', sinCreativo);
  await emitir('anuncio', 'Nuevo aviso');
  await puente.esperar('cargar', 2);
  await cuando(() => document.querySelectorAll('#perfiles .tarjeta.servidor').length === 2);
  assert.equal(await pagina.evaluate(() => document.getElementById('anuncio-texto').textContent), 'Nuevo aviso');

  // An announcement of null hides the box; an empty notice hides it too.
  puente.al('cargar', vistaBase({ servidores: [], perfiles: [] }));
  await emitir('perfil-actualizado', null);
  await puente.esperar('cargar', 3);
  await cuando(() => document.getElementById('anuncio').classList.contains('oculto'));
  assert.equal(await pagina.evaluate(() => document.getElementById('aviso').classList.contains('oculto')), true);
  await cerrar(pagina);
}

// After a variant is chosen the card asks to press its main button, which the
// warning and the change line push down: at the default window size the
// button comes into view by the least scrolling, and never while the player
// is scrolling the list.
async function varianteALaVista() {
  const conVariante = (variante, extra = {}) =>
    perfil('survival', {
      nombre: 'Survival',
      servidor: { nombre: 'Survival', ip: 'mc.vurmo.example' },
      entradaDirecta: true,
      variantes: VARIANTES,
      variante,
      varianteInstalada: 'rendimiento',
      respaldo: '2026-03-05_14-07-09',
      opciones: [opcion('iris', 'mods', true, 'Iris'), opcion('complementary', 'shaderpacks', true, 'Complementary')],
      ...extra,
    });
  const vista = vistaBase({
    anuncio: 'Mañana a las 20:00 reiniciamos el servidor.',
    avisoRam: 'Tu PC tiene 6 GB de RAM: Minecraft con mods va a ir justo.',
    perfiles: [conVariante('rendimiento', { estado: 'al_dia', descargar: 0, quitar: 0 })],
  });
  const { pagina, puente, cuando } = await abrir('variante a la vista', (p) => p.al('cargar', vista));
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil] .btn-mc.accion'));
  assert.deepEqual(pagina.viewportSize(), { width: 980, height: 700 }, 'the default window size');
  // Where the main button lies in the list's visible area.
  const boton = () =>
    pagina.evaluate(() => {
      const c = document.getElementById('contenido');
      const caja = c.getBoundingClientRect();
      const arriba = caja.top + c.clientTop;
      const abajo = arriba + c.clientHeight;
      const r = document.querySelector('#perfiles .btn-mc.accion').getBoundingClientRect();
      return { dentro: r.top >= arriba && r.bottom <= abajo, bajoElBorde: r.bottom - abajo, scroll: c.scrollTop };
    });
  assert.equal((await boton()).dentro, true, 'before the choice the button is in view');

  const elegida = conVariante('calidad', { avisoVariante: AVISO_GRAVE });
  puente.al('elegir_variante', () => elegida);
  await pulsarEnTarjeta(pagina, 'survival', '.btn-variante', 'Calidad');
  await puente.esperar('elegir_variante');
  await cuando(() => !!document.querySelector('#perfiles .aviso-cambio'));
  const visto = await boton();
  assert.equal(visto.dentro, true, `after the choice the main button lies outside the view: ${JSON.stringify(visto)}`);
  assert.ok(visto.scroll > 0 && Math.abs(visto.bajoElBorde) <= 1, `moved by the least amount: ${JSON.stringify(visto)}`);
  await capturar(pagina, 'variante-elegida', ['light']);

  // The player scrolls while the answer is on its way: the list stays where
  // the player left it.
  await pagina.evaluate(() => {
    document.getElementById('contenido').scrollTop = 0;
  });
  await pausa(500);
  const respuesta = diferido();
  puente.al('elegir_variante', () => respuesta.promesa);
  await pulsarEnTarjeta(pagina, 'survival', '.btn-variante', 'Rendimiento');
  await puente.esperar('elegir_variante', 2);
  await pagina.mouse.move(490, 400);
  await pagina.mouse.wheel(0, 20);
  await cuando(() => document.getElementById('contenido').scrollTop > 0);
  const dejado = await pagina.evaluate(() => document.getElementById('contenido').scrollTop);
  respuesta.resolver(conVariante('rendimiento', { varianteInstalada: 'calidad', avisoVariante: AVISO_GRAVE }));
  await cuando(() => document.querySelector('#perfiles .btn-variante.elegida')?.textContent.includes('Rendimiento'));
  await pausa(100);
  const quieto = await boton();
  assert.equal(quieto.scroll, dejado, 'the page moved while the player scrolled');
  assert.equal(quieto.dentro, false, `the fixture no longer pushes the button out of view: ${JSON.stringify(quieto)}`);
  await cerrar(pagina);
}

// Without servers every profile shows at once; the three states, the option
// switches and their one delayed check, the re-check, play, folder and direct
// entry.
async function perfilesSinServidores() {
  const vista = vistaBase({
    perfiles: [
      perfil('nuevo', { estado: 'no_instalado', descargar: 40, quitar: 0, ramMb: 4608, ramMinimaMb: 4096, opciones: [opcion('a', 'mods', true), opcion('b', 'mods', false)] }),
      perfil('listo', {
        estado: 'al_dia',
        descargar: 0,
        quitar: 0,
        respaldo: '2026-03-01_10-00-00',
        opciones: [opcion('c', 'shaderpacks', false)],
        servidor: { nombre: 'Vurmo', ip: 'mc.vurmo.example:25566' },
        entradaDirecta: false,
      }),
      perfil('launcher', { descargar: 0, quitar: 0, ajustesPendientes: 0 }),
      perfil('ajustes', { descargar: 0, quitar: 2, ajustesPendientes: 5 }),
    ],
  });
  const { pagina, puente, emitir, cuando } = await abrir('perfiles', (p) => {
    p.al('cargar', vista);
    p.al('estado_servidor', EN_LINEA);
  });
  await cuando(() => document.querySelectorAll('#perfiles section.tarjeta[data-perfil]').length === 4);
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles .enlace.volver')), null);
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles .titulo-menu')), null);

  const nuevo = await tarjeta(pagina, 'nuevo');
  assert.deepEqual(nuevo.estado, { clases: 'estado no_instalado', icono: '•', texto: '•Todavía no está instalado' });
  assert.equal(nuevo.boton.texto, 'Instalar');
  assert.deepEqual(nuevo.chips[2], { clases: 'chip', texto: 'RAM 4,5 GB', titulo: 'Mínimo recomendado: 4 GB' });
  assert.deepEqual(nuevo.pie, ['📁 Abrir carpeta del perfil']);
  assert.deepEqual(nuevo.variantes, []);
  assert.equal(nuevo.entradaDirecta, null);

  const listo = await tarjeta(pagina, 'listo');
  assert.deepEqual(listo.estado, { clases: 'estado al_dia', icono: '✓', texto: '✓Todo al día' });
  assert.equal(listo.boton.texto, 'Jugar');
  assert.deepEqual(listo.pie, ['↻ Buscar cambios', '↩ Volver a la versión anterior', '📁 Abrir carpeta del perfil']);
  assert.equal(listo.entradaDirecta.marcada, false);
  assert.equal(listo.entradaDirecta.negrita, 'Entrar directo a Vurmo al darle Jugar');
  await cuando(() => document.querySelector('#perfiles .chip.mc').textContent === 'Vurmo: 12/50 en línea');
  assert.deepEqual(puente.de('estado_servidor').map((l) => l.argumentos), [{ direccion: 'mc.vurmo.example:25566' }]);

  assert.equal((await tarjeta(pagina, 'launcher')).estado.texto, '↑Hay que actualizar el perfil del launcher');
  assert.equal((await tarjeta(pagina, 'ajustes')).estado.texto, '↑Hay cambios: 2 para quitar, 5 ajustes gráficos');
  await pagina.setViewportSize({ width: 980, height: 1400 });
  await capturar(pagina, 'perfiles', ['light']);
  await pagina.setViewportSize({ width: 980, height: 700 });

  // Two switches of two profiles within the wait make one check, for the second.
  puente.al('revisar', ({ perfil: id }) => ({ ...vista.perfiles.find((p) => p.id === id), descargar: 41 }));
  await pagina.evaluate(() => {
    const interruptor = (id) => [...document.querySelectorAll('#perfiles section.tarjeta')].find((t) => t.dataset.perfil === id).querySelector('.opcion input');
    interruptor('nuevo').click();
    interruptor('listo').click();
  });
  await pausa(700);
  assert.deepEqual(
    puente.de('revisar').map((l) => l.argumentos),
    [{ perfil: 'listo', seleccion: { c: true } }],
  );
  // The first profile's change is kept in the page and goes with its next check.
  await pulsarEnTarjeta(pagina, 'nuevo', '.opcion input', undefined);
  await pulsarEnTarjeta(pagina, 'nuevo', '.opcion input', undefined);
  await puente.esperar('revisar', 2);
  assert.deepEqual(puente.de('revisar')[1].argumentos, { perfil: 'nuevo', seleccion: { a: false, b: false } });
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="nuevo"] .estado').textContent.includes('Todavía'));
  assert.deepEqual((await tarjeta(pagina, 'nuevo')).extras.grupos[0].opciones.map((o) => o.marcada), [false, false]);

  // "↻ Buscar cambios": the card is busy while it runs, and the toast tells
  // what the new view holds.
  puente.al('revisar', () => Promise.resolve(vista.perfiles[1]));
  await pulsarEnTarjeta(pagina, 'listo', '.pie .enlace', 'Buscar cambios');
  await puente.esperar('revisar', 3);
  await esperarToast(pagina, 'Revisado: está todo al día ✓');
  const revision = diferido();
  puente.al('revisar', () => revision.promesa);
  await pulsarEnTarjeta(pagina, 'listo', '.pie .enlace', 'Buscar cambios');
  await puente.esperar('revisar', 4);
  assert.deepEqual(puente.de('revisar')[3].argumentos, { perfil: 'listo', seleccion: { c: true } });
  const ocupada = await tarjeta(pagina, 'listo');
  assert.deepEqual(ocupada.boton, { texto: 'Preparando…', desactivado: true, relleno: '', tieneRelleno: true });
  assert.equal(ocupada.entradaDirecta.desactivada, true);
  assert.equal(ocupada.extras.grupos[0].opciones[0].desactivada, true);
  assert.equal((await tarjeta(pagina, 'nuevo')).boton.desactivado, false, 'other profiles stay usable');
  revision.resolver({ ...vista.perfiles[1], estado: 'actualizar', descargar: 2 });
  await esperarToast(pagina, 'Revisado: hay cambios para instalar.');
  const revisada = await tarjeta(pagina, 'listo');
  assert.deepEqual([revisada.boton.texto, revisada.boton.desactivado, revisada.estado.texto], ['Actualizar', false, '↑Hay cambios: 2 para descargar']);

  // Play, both answers, and a failure.
  puente.al('jugar', 'seleccionado');
  await emitir('perfil-actualizado', 'listo');
  await puente.esperar('cargar', 2);
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="listo"] .accion').textContent === 'Jugar');
  await pulsarEnTarjeta(pagina, 'listo', '.btn-mc.accion');
  assert.deepEqual((await puente.esperar('jugar')).argumentos, { perfil: 'listo' });
  await esperarToast(pagina, 'Abriendo el launcher con «Vurmo – Perfil listo» seleccionado: dale a JUGAR ahí.');
  puente.al('jugar', 'ya_abierto');
  await pulsarEnTarjeta(pagina, 'listo', '.btn-mc.accion');
  await esperarToast(pagina, 'El launcher ya estaba abierto: elige «Vurmo – Perfil listo» y dale a JUGAR.');
  puente.al('jugar', () => rechazo({ codigo: 'otro', mensaje: 'El perfil todavía no está en el launcher: aprieta Instalar.' }));
  await pulsarEnTarjeta(pagina, 'listo', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-aviso').open);
  assert.equal(await textoDe(pagina, '#aviso-titulo'), 'No se pudo abrir el launcher');
  assert.equal(await textoDe(pagina, '#aviso-texto'), 'El perfil todavía no está en el launcher: aprieta Instalar.');
  assert.deepEqual(await botonesAviso(pagina), ['cancelar|Cancelar', 'ok|Reintentar']);
  // "Reintentar" opens the launcher again; Escape ends it.
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  assert.deepEqual((await puente.esperar('jugar', 4)).argumentos, { perfil: 'listo' });
  await cuando(() => document.getElementById('dlg-aviso').open && document.getElementById('aviso-titulo').textContent === 'No se pudo abrir el launcher');
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-aviso').open);
  await pausa(200);
  assert.equal(puente.de('jugar').length, 4);

  // A plain-text refusal of the shell reaches the toast unchanged.
  await pulsarEnTarjeta(pagina, 'nuevo', '.pie .enlace', 'Abrir carpeta');
  assert.deepEqual((await puente.esperar('abrir_carpeta')).argumentos, { perfil: 'nuevo' });
  await esperarToast(pagina, 'Command abrir_carpeta not found');

  // Direct entry: on, then a failure puts the switch back.
  puente.al('cambiar_entrada_directa', ({ perfil: id, activo }) => ({ ...vista.perfiles.find((p) => p.id === id), entradaDirecta: activo }));
  await pulsarEnTarjeta(pagina, 'listo', '.entrada-directa input');
  assert.deepEqual((await puente.esperar('cambiar_entrada_directa')).argumentos, { perfil: 'listo', activo: true });
  await esperarToast(pagina, 'Listo: al darle Jugar entrarás directo al servidor. Aprieta «Actualizar» para aplicarlo.');
  assert.equal((await tarjeta(pagina, 'listo')).entradaDirecta.marcada, true);
  puente.al('cambiar_entrada_directa', () => rechazo({ codigo: 'otro', mensaje: 'Error de archivos: disco lleno' }));
  await pulsarEnTarjeta(pagina, 'listo', '.entrada-directa input');
  await esperarToast(pagina, 'Error de archivos: disco lleno');
  assert.equal((await tarjeta(pagina, 'listo')).entradaDirecta.marcada, true);
  puente.al('cambiar_entrada_directa', ({ perfil: id, activo }) => ({ ...vista.perfiles.find((p) => p.id === id), entradaDirecta: activo }));
  await pulsarEnTarjeta(pagina, 'listo', '.entrada-directa input');
  await esperarToast(pagina, 'Listo: el juego abrirá en el menú. Aprieta «Actualizar» para aplicarlo.');
  await cerrar(pagina);
}

// A sync from start to end with its progress, its failures with retry, the
// serious-warning choice, and undo.
async function sincronizacion() {
  const vista = vistaBase({
    perfiles: [
      perfil('uno', { opciones: [opcion('iris', 'mods', true)], respaldo: '2026-03-05_14-07-09' }),
      perfil('grave', { variantes: VARIANTES, variante: 'calidad', varianteInstalada: 'calidad', avisoVariante: AVISO_GRAVE }),
    ],
  });
  const { pagina, puente, emitir, cuando } = await abrir('sync', (p) => p.al('cargar', vista));
  await cuando(() => document.querySelectorAll('#perfiles section.tarjeta[data-perfil]').length === 2);

  const sync = diferido();
  puente.al('sincronizar', () => sync.promesa);
  await pulsarEnTarjeta(pagina, 'uno', '.btn-mc.accion');
  assert.deepEqual((await puente.esperar('sincronizar')).argumentos, { perfil: 'uno', seleccion: { iris: true } });
  let c = await tarjeta(pagina, 'uno');
  assert.deepEqual(c.boton, { texto: 'Preparando…', desactivado: true, relleno: '', tieneRelleno: true });
  assert.equal(c.progreso, '');
  assert.equal(c.extras.grupos[0].opciones[0].desactivada, true);
  assert.equal((await tarjeta(pagina, 'grave')).progreso, null, 'the progress text only on the running card');

  // The counter keeps its width as its digits change (the pixel font's "1" is
  // half as wide as its "8"), and still reads as the plain label.
  const contador = async (hecho, total) => {
    await emitir('progreso', { fase: 'descargando', hecho, total, detalle: '', perfil: 'uno' });
    const nombre = `Descargando ${hecho}/${total}`;
    return {
      nombre: await pagina.getByRole('button', { name: nombre, exact: true }).count(),
      ...(await pagina.evaluate(() => {
        const t = document.querySelector('section.tarjeta[data-perfil="uno"] .btn-mc.accion .mc-texto');
        return { texto: t.textContent, ancho: t.getBoundingClientRect().width };
      })),
    };
  };
  for (const [[h1, t1], [h2, t2]] of [
    [[1, 1], [8, 8]],
    [[11, 11], [22, 22]],
    [[1, 10], [8, 80]],
  ]) {
    const a = await contador(h1, t1);
    const b = await contador(h2, t2);
    assert.deepEqual([a.texto, a.nombre, b.texto, b.nombre], [`Descargando ${h1}/${t1}`, 1, `Descargando ${h2}/${t2}`, 1]);
    // Within a rounding of the face's advances, far below a screen pixel.
    assert.ok(Math.abs(a.ancho - b.ancho) < 0.5, `«${a.texto}» is ${a.ancho} px wide, «${b.texto}» ${b.ancho} px`);
  }

  const pasos = [
    [{ fase: 'descargando', hecho: 0, total: 0, detalle: '', perfil: 'uno' }, '4%', 'Revisando…', ''],
    [{ fase: 'descargando', hecho: 3, total: 10, detalle: 'sodium-fabric-0.6.0.jar', perfil: 'uno' }, '28%', 'Descargando 3/10', 'sodium-fabric-0.6.0.jar'],
    [{ fase: 'descargando', hecho: 10, total: 10, detalle: null, perfil: 'uno' }, '92%', 'Descargando 10/10', ''],
    [{ fase: 'aplicando', hecho: 0, total: 1, detalle: '', perfil: 'uno' }, '96%', 'Instalando…', ''],
  ];
  for (const [progreso, ancho, etiqueta, detalle] of pasos) {
    await emitir('progreso', progreso);
    c = await tarjeta(pagina, 'uno');
    assert.deepEqual([c.boton.relleno, c.boton.texto, c.progreso], [ancho, etiqueta, detalle], JSON.stringify(progreso));
  }
  // Another profile's run (the background update, while this sync waits for
  // the lock) is not painted on this card; neither is a payload that names
  // no profile.
  for (const ajeno of [
    { fase: 'descargando', hecho: 1, total: 9, detalle: 'ajeno.jar', perfil: 'grave' },
    { fase: 'listo', hecho: 1, total: 1, detalle: '' },
  ]) {
    await emitir('progreso', ajeno);
    c = await tarjeta(pagina, 'uno');
    assert.deepEqual([c.boton.relleno, c.boton.texto, c.progreso], ['96%', 'Instalando…', ''], JSON.stringify(ajeno));
    assert.deepEqual((await tarjeta(pagina, 'grave')).boton, { texto: 'Actualizar', desactivado: false, relleno: '', tieneRelleno: true });
  }
  // Busy, the background events do not reload; a re-render keeps the progress.
  await emitir('perfil-actualizado', 'uno');
  await emitir('anuncio', 'otro aviso');
  await pulsarEnTarjeta(pagina, 'grave', '.pie .enlace', 'Abrir carpeta');
  await esperarToast(pagina, 'Command abrir_carpeta not found');
  await emitir('progreso', { fase: 'descargando', hecho: 4, total: 5, detalle: 'iris.jar', perfil: 'uno' });
  puente.al('elegir_variante', () => ({ ...vista.perfiles[1] }));
  await pulsarEnTarjeta(pagina, 'grave', '.btn-variante', 'Rendimiento');
  await puente.esperar('elegir_variante');
  await cuando(() => document.querySelectorAll('#perfiles .btn-variante').length === 2 && !document.querySelector('#perfiles .btn-variante:disabled'));
  await pausa(100);
  c = await tarjeta(pagina, 'uno');
  assert.deepEqual([c.boton.relleno, c.boton.texto, c.boton.desactivado, c.progreso], ['74%', 'Descargando 4/5', true, 'iris.jar']);
  await pagina.setViewportSize({ width: 980, height: 1000 });
  await capturar(pagina, 'sincronizando');
  await pagina.setViewportSize({ width: 980, height: 700 });
  assert.equal(puente.de('cargar').length, 1);

  sync.resolver({ ...vista.perfiles[0], estado: 'al_dia', descargar: 0, quitar: 0, respetados: ['renderDistance', 'maxFps', 'claveRara'] });
  await esperarToast(pagina, 'Mantuvimos tus ajustes de distancia de render, FPS máximos, claveRara, porque los habías cambiado tú.');
  c = await tarjeta(pagina, 'uno');
  assert.deepEqual([c.boton.texto, c.boton.desactivado, c.progreso], ['Jugar', false, null]);
  assert.equal(c.listo, '✅ ¡Listo! Aprieta JUGAR: se abre el launcher de Minecraft con «Vurmo – Perfil uno» seleccionado, y ahí le das a Jugar.');
  assert.deepEqual(c.listoNegritas, ['JUGAR', '«Vurmo – Perfil uno»', 'Jugar']);
  await capturar(pagina, 'listo', ['light']);
  // No sync of the page runs now: progress changes nothing.
  await emitir('progreso', { fase: 'descargando', hecho: 1, total: 2, detalle: 'x', perfil: 'uno' });
  c = await tarjeta(pagina, 'uno');
  assert.deepEqual([c.boton.texto, c.boton.relleno], ['Jugar', '']);

  // The game open: the retry dialog, "Reintentar" with the same selection, then
  // the launcher open and Escape.
  vista.perfiles[0].estado = 'actualizar';
  puente.al('revisar', () => ({ ...vista.perfiles[0] }));
  await pulsarEnTarjeta(pagina, 'uno', '.opcion input');
  await puente.esperar('revisar');
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="uno"] .accion').textContent === 'Actualizar');
  const rechazos = [
    { codigo: 'juego_abierto', mensaje: 'Minecraft está abierto con este perfil.' },
    { codigo: 'launcher_abierto', mensaje: 'El launcher de Minecraft está abierto.' },
  ];
  puente.al('sincronizar', () => rechazo(rechazos.shift()));
  await pulsarEnTarjeta(pagina, 'uno', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-aviso').open);
  assert.equal(await textoDe(pagina, '#aviso-titulo'), 'Cierra Minecraft');
  assert.equal(await textoDe(pagina, '#aviso-texto'), 'Minecraft está abierto con este perfil. Cuando lo hayas cerrado, aprieta «Reintentar».');
  c = await tarjeta(pagina, 'uno');
  assert.deepEqual([c.boton.texto, c.boton.desactivado, c.listo], ['Actualizar', false, null]);
  await capturar(pagina, 'cierra-minecraft');
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  await puente.esperar('sincronizar', 3);
  assert.deepEqual(puente.de('sincronizar')[2].argumentos, { perfil: 'uno', seleccion: { iris: false } });
  await cuando(() => document.getElementById('dlg-aviso').open && document.getElementById('aviso-titulo').textContent === 'Cierra el launcher de Minecraft');
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-aviso').open);
  await pausa(200);
  assert.equal(puente.de('sincronizar').length, 3, 'Escape ends the retries');

  // Any other failure: "No se pudo completar" with the shell's text as it
  // comes; "Reintentar" runs the sync again, "Cancelar" closes.
  puente.al('sincronizar', () => rechazo('command sincronizar missing required key seleccion'));
  await pulsarEnTarjeta(pagina, 'uno', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-aviso').open);
  assert.equal(await textoDe(pagina, '#aviso-titulo'), 'No se pudo completar');
  assert.equal(await textoDe(pagina, '#aviso-texto'), 'command sincronizar missing required key seleccion');
  assert.deepEqual(await botonesAviso(pagina), ['cancelar|Cancelar', 'ok|Reintentar']);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  assert.deepEqual((await puente.esperar('sincronizar', 5)).argumentos, { perfil: 'uno', seleccion: { iris: false } });
  await cuando(() => document.getElementById('dlg-aviso').open && document.getElementById('aviso-titulo').textContent === 'No se pudo completar');
  await pagina.locator('#dlg-aviso button[value=cancelar]').click();
  await cuando(() => !document.getElementById('dlg-aviso').open);
  await pausa(200);
  assert.equal(puente.de('sincronizar').length, 5, '"Cancelar" only closes');

  // A serious warning asks first; Escape stops, the first button switches
  // variant and then syncs.
  await pulsarEnTarjeta(pagina, 'grave', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-elegir').open);
  assert.equal(await textoDe(pagina, '#elegir-titulo'), '¿Seguir con Calidad?');
  assert.equal(await textoDe(pagina, '#elegir-texto'), AVISO_GRAVE.texto);
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('#elegir-botones button')].map((b) => `${b.value}|${b.className}|${b.textContent}`)),
    ['0|btn|Usar Rendimiento', '1|btn secundario|Seguir con Calidad'],
  );
  await capturar(pagina, 'elegir', ['dark']);
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-elegir').open);
  await pausa(100);
  assert.equal(puente.de('sincronizar').length, 5);

  const cambio = diferido();
  puente.al('elegir_variante', () => cambio.promesa);
  puente.al('sincronizar', ({ perfil: id }) => ({ ...vista.perfiles.find((p) => p.id === id), variante: 'rendimiento', varianteInstalada: 'rendimiento', avisoVariante: null, estado: 'al_dia' }));
  await pulsarEnTarjeta(pagina, 'grave', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-elegir').open);
  await pagina.locator('#elegir-botones button[value="0"]').click();
  assert.deepEqual((await puente.esperar('elegir_variante', 2)).argumentos, { perfil: 'grave', variante: 'rendimiento' });
  await pausa(100);
  assert.equal(puente.de('sincronizar').length, 5, 'the sync waits for the variant choice');
  cambio.resolver({ ...vista.perfiles[1], variante: 'rendimiento', avisoVariante: null });
  assert.deepEqual((await puente.esperar('sincronizar', 6)).argumentos, { perfil: 'grave', seleccion: {} });
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="grave"] .accion').textContent === 'Jugar');

  // Undo: the confirmation's buttons name the choice; "Deshacer" goes on,
  // then Escape after it does not undo.
  puente.al('deshacer', null);
  await pulsarEnTarjeta(pagina, 'uno', '.pie .enlace', 'Volver a la versión anterior');
  await cuando(() => document.getElementById('dlg-aviso').open);
  assert.equal(await textoDe(pagina, '#aviso-titulo'), '¿Volver a la versión anterior?');
  assert.equal(await textoDe(pagina, '#aviso-texto'), 'Se deshace la última actualización de este perfil. Tus mundos y ajustes no se tocan.');
  assert.deepEqual(await botonesAviso(pagina), ['cancelar|Cancelar', 'ok|Deshacer']);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  assert.deepEqual((await puente.esperar('deshacer')).argumentos, { perfil: 'uno' });
  await esperarToast(pagina, 'Listo: volviste a la versión anterior.');
  await puente.esperar('cargar', 2);
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="uno"]'));
  await pulsarEnTarjeta(pagina, 'uno', '.pie .enlace', 'Volver a la versión anterior');
  await cuando(() => document.getElementById('dlg-aviso').open);
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-aviso').open);
  await pausa(200);
  assert.equal(puente.de('deshacer').length, 1);
  // A failed undo: "Reintentar" undoes again at once (it was confirmed
  // already); "Cancelar" closes.
  const fallosDeshacer = [
    { codigo: 'juego_abierto', mensaje: 'Minecraft está abierto con este perfil. Ciérralo para continuar.' },
    { codigo: 'otro', mensaje: 'No hay ninguna versión anterior a la cual volver.' },
  ];
  puente.al('deshacer', () => rechazo(fallosDeshacer.shift()));
  await pulsarEnTarjeta(pagina, 'uno', '.pie .enlace', 'Volver a la versión anterior');
  await cuando(() => document.getElementById('dlg-aviso').open);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  await cuando(() => document.getElementById('dlg-aviso').open && document.getElementById('aviso-titulo').textContent === 'No se pudo deshacer');
  assert.equal(await textoDe(pagina, '#aviso-texto'), 'Minecraft está abierto con este perfil. Ciérralo para continuar.');
  assert.deepEqual(await botonesAviso(pagina), ['cancelar|Cancelar', 'ok|Reintentar']);
  assert.equal(puente.de('deshacer').length, 2);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  assert.deepEqual((await puente.esperar('deshacer', 3)).argumentos, { perfil: 'uno' });
  await cuando(() => document.getElementById('dlg-aviso').open && document.getElementById('aviso-texto').textContent === 'No hay ninguna versión anterior a la cual volver.');
  await pagina.locator('#dlg-aviso button[value=cancelar]').click();
  await cuando(() => !document.getElementById('dlg-aviso').open);
  await pausa(200);
  assert.equal(puente.de('deshacer').length, 3);
  // An undo that was made but whose variant could not be saved answers a
  // text: the page says it as done, with what was not, and reloads; it
  // offers no retry, which would go one version further back.
  const hechoSinVariante =
    'Volviste a la versión anterior, pero no se pudo guardar su variante (Error de archivos: /home/j/.config/vurmosync/ajustes.json: Permission denied).';
  puente.al('deshacer', hechoSinVariante);
  const cargas = puente.de('cargar').length;
  await pulsarEnTarjeta(pagina, 'uno', '.pie .enlace', 'Volver a la versión anterior');
  await cuando(() => document.getElementById('dlg-aviso').open);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  await esperarToast(pagina, hechoSinVariante);
  await puente.esperar('cargar', cargas + 1);
  assert.equal(await pagina.evaluate(() => document.getElementById('dlg-aviso').open), false);
  assert.equal(puente.de('deshacer').length, 4);
  await cerrar(pagina);
}

// A failed first load, the retry, the settings dialog and the program update.
async function ajustesYActualizacion() {
  const carga = diferido();
  const vista = vistaBase({
    ramElegidaMb: 6144,
    perfiles: [perfil('uno', { ramMinimaMb: 4096, ramMb: 5120 })],
  });
  const { pagina, puente, emitir, cuando } = await abrir('ajustes', (p) => {
    p.al('cargar', () => rechazo({ codigo: 'red', mensaje: 'Error de red: no se pudo conectar con vurmo.example' }));
  });
  await cuando(() => !!document.getElementById('btn-reintentar'));
  assert.equal(await textoDe(pagina, '#servidor'), 'Sin conexión');
  assert.deepEqual(await pagina.evaluate(() => [document.getElementById('conexion').className, document.getElementById('conexion').title]), [
    'punto mal',
    'Estado de la conexión',
  ]);
  assert.deepEqual(await todosLosTextos(pagina, '#perfiles .tarjeta > *'), [
    'No pudimos hablar con el servidor 😕',
    'Error de red: no se pudo conectar con vurmo.example',
    'Revisa tu conexión a internet. Si ya tenías un perfil instalado, sigue funcionando igual.',
    'Reintentar',
  ]);
  assert.equal(await pagina.evaluate(() => document.getElementById('btn-reintentar').closest('.pie') !== null), true);
  await capturar(pagina, 'sin-conexion');
  // Nothing loaded yet: the settings button does nothing.
  await pagina.locator('#btn-ajustes').click();
  await pausa(100);
  assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), false);

  puente.al('cargar', () => carga.promesa);
  await pagina.locator('#btn-reintentar').click();
  await puente.esperar('cargar', 2);
  assert.deepEqual(await pagina.evaluate(() => [...document.querySelectorAll('#perfiles > *')].map((e) => `${e.className}:${e.children.length}`)), [
    'tarjeta cargando:1',
  ]);
  carga.resolver(vista);
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil]'));
  assert.equal(await textoDe(pagina, '#servidor'), 'Comunidad Vurmo');

  // The dialog filled from the model.
  await pagina.locator('#btn-ajustes').click();
  await cuando(() => document.getElementById('dlg-ajustes').open);
  const leerAjustes = () =>
    pagina.evaluate(() => {
      const $ = (i) => document.getElementById(i);
      return {
        ram: [$('ram').min, $('ram').max, $('ram').value],
        valor: $('ram-valor').textContent,
        ayuda: $('ram-ayuda').textContent,
        url: $('url-servidor').value,
        segundoPlano: $('segundo-plano').checked,
        autoActualizar: $('auto-actualizar').checked,
        version: $('version-app').textContent,
      };
    });
  assert.deepEqual(await leerAjustes(), {
    ram: ['4096', '12288', '6144'],
    valor: '6 GB',
    ayuda: 'Mínimo recomendado: 4 GB · Tu PC tiene 16 GB',
    url: 'https://vurmo.example:8443/vurmosync/',
    segundoPlano: false,
    autoActualizar: true,
    version: 'VurmoSync 0.3.4',
  });
  await capturar(pagina, 'ajustes');

  // The value follows the slider; "Guardar" sends the dialog as it stands.
  await pagina.locator('#ram').focus();
  await pagina.keyboard.press('ArrowRight');
  assert.equal(await textoDe(pagina, '#ram-valor'), '6,5 GB');
  await pagina.locator('#segundo-plano').click({ force: true });
  await pagina.locator('#url-servidor').fill('https://otro.example/vurmo/');
  puente.al('guardar_ajustes', null);
  puente.al('cargar', vista);
  await pagina.locator('#btn-guardar').click();
  assert.deepEqual((await puente.esperar('guardar_ajustes')).argumentos, {
    servidor: 'https://otro.example/vurmo/',
    ramMb: 6656,
    segundoPlano: true,
    autoActualizar: true,
  });
  await esperarToast(pagina, 'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.');
  await puente.esperar('cargar', 3);

  // The slider at the first profile's minimum sends none.
  await pagina.locator('#btn-ajustes').click();
  await cuando(() => document.getElementById('dlg-ajustes').open);
  await pagina.evaluate(() => {
    const r = document.getElementById('ram');
    r.value = '4096';
    r.dispatchEvent(new Event('input'));
  });
  assert.equal(await textoDe(pagina, '#ram-valor'), '4 GB');
  await pagina.locator('#btn-guardar').click();
  assert.equal((await puente.esperar('guardar_ajustes', 2)).argumentos.ramMb, null);
  await puente.esperar('cargar', 4);

  // Cancel, even with a text that is no URL, and Escape save nothing; a failed
  // save shows its message.
  for (const cerrarCon of ['cancelar', 'escape']) {
    await pagina.locator('#btn-ajustes').click();
    await cuando(() => document.getElementById('dlg-ajustes').open);
    await pagina.locator('#url-servidor').fill('esto no es una dirección');
    if (cerrarCon === 'cancelar') await pagina.locator('#dlg-ajustes button[value=cancelar]').click();
    else await pagina.keyboard.press('Escape');
    await cuando(() => !document.getElementById('dlg-ajustes').open);
  }
  await pausa(100);
  assert.equal(puente.de('guardar_ajustes').length, 2);
  // A failed save keeps the dialog open, with the message under the server
  // field, so nothing typed is lost.
  puente.al('guardar_ajustes', () => rechazo({ codigo: 'otro', mensaje: 'Error de archivos: sin permiso' }));
  await pagina.locator('#btn-ajustes').click();
  await cuando(() => document.getElementById('dlg-ajustes').open);
  await pagina.locator('#btn-guardar').click();
  await puente.esperar('guardar_ajustes', 3);
  await cuando(() => document.getElementById('error-servidor').textContent === 'Error de archivos: sin permiso');
  assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), true);
  assert.equal(puente.de('cargar').length, 4, 'no reload after a failed save');
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-ajustes').open);

  // The slider's maximum follows the machine's memory.
  for (const [total, maximo] of [
    [4096, '4096'],
    [6000, '4096'],
    [13000, '9728'],
  ]) {
    const antes = puente.de('cargar').length;
    puente.al('cargar', { ...vista, ramTotalMb: total });
    await emitir('perfil-actualizado', null);
    await puente.esperar('cargar', antes + 1);
    await pausa(150);
    await pagina.locator('#btn-ajustes').click();
    await cuando(() => document.getElementById('dlg-ajustes').open);
    assert.equal(await pagina.evaluate(() => document.getElementById('ram').max), maximo, `ramTotalMb ${total}`);
    await pagina.keyboard.press('Escape');
    await cuando(() => !document.getElementById('dlg-ajustes').open);
  }

  // Without profiles the minimum is 4096 and the value always goes as a number.
  puente.al('guardar_ajustes', null);
  puente.al('cargar', { ...vista, perfiles: [], ramElegidaMb: null });
  await emitir('anuncio', 'x');
  await cuando(() => !document.querySelector('#perfiles section.tarjeta'));
  await pagina.locator('#btn-ajustes').click();
  await cuando(() => document.getElementById('dlg-ajustes').open);
  assert.deepEqual((await leerAjustes()).ram, ['4096', '12288', '4096']);
  await pagina.locator('#btn-guardar').click();
  assert.equal((await puente.esperar('guardar_ajustes', 4)).argumentos.ramMb, 4096);

  // The update check from the dialog: none, then a failure; both shown.
  await pagina.locator('#btn-ajustes').click();
  await cuando(() => document.getElementById('dlg-ajustes').open);
  await pagina.locator('#btn-buscar-update').click();
  await esperarToast(pagina, 'Ya tienes la última versión.');
  assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), true, 'the dialog stays open');
  puente.al('buscar_actualizacion', () => rechazo({ codigo: 'otro', mensaje: 'Could not fetch a valid release JSON from the remote' }));
  await pagina.locator('#btn-buscar-update').click();
  await esperarToast(pagina, 'Could not fetch a valid release JSON from the remote');
  puente.al('buscar_actualizacion', '0.3.5');
  await pagina.locator('#btn-buscar-update').click();
  await cuando(() => !document.getElementById('banner-update').classList.contains('oculto'));
  assert.equal(await textoDe(pagina, '#nueva-version'), '0.3.5');
  // The release is gone again: the next check's null takes the banner away.
  puente.al('buscar_actualizacion', null);
  await pagina.locator('#btn-buscar-update').click();
  await esperarToast(pagina, 'Ya tienes la última versión.');
  await cuando(() => document.getElementById('banner-update').classList.contains('oculto'));
  // "Salir" asks the program to end.
  puente.al('salir', null);
  await pagina.locator('#btn-salir').click();
  await puente.esperar('salir');
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-ajustes').open);

  // The banner from the event, and an install that fails and one that finds nothing.
  await emitir('actualizacion-app', '0.4.0');
  assert.equal(await textoDe(pagina, '#nueva-version'), '0.4.0');
  const instalacion = diferido();
  puente.al('instalar_actualizacion', () => instalacion.promesa);
  await pagina.locator('#btn-update').click();
  await puente.esperar('instalar_actualizacion');
  assert.deepEqual(await pagina.evaluate(() => [document.getElementById('btn-update').disabled, document.getElementById('btn-update').textContent]), [true, 'Descargando…']);
  await capturar(pagina, 'banner', ['light']);
  instalacion.rechazar({ codigo: 'otro', mensaje: 'Download request failed with status: 404 Not Found' });
  await esperarToast(pagina, 'Download request failed with status: 404 Not Found');
  assert.deepEqual(await pagina.evaluate(() => [document.getElementById('btn-update').disabled, document.getElementById('btn-update').textContent]), [false, 'Actualizar ahora']);
  puente.al('instalar_actualizacion', null);
  await pagina.locator('#btn-update').click();
  await esperarToast(pagina, 'Ya tienes la última versión.');
  assert.deepEqual(await pagina.evaluate(() => [document.getElementById('btn-update').disabled, document.getElementById('btn-update').textContent]), [false, 'Actualizar ahora']);
  await cerrar(pagina);
}

// The silent check at start shows the banner; a failure of it shows nothing.
async function bannerAlIniciar() {
  for (const [respuesta, visible] of [
    ['0.3.5', true],
    [() => rechazo({ codigo: 'otro', mensaje: 'sin red' }), false],
  ]) {
    const { pagina, puente, cuando } = await abrir('inicio', (p) => {
      p.al('cargar', vistaBase());
      p.al('buscar_actualizacion', respuesta);
    });
    await puente.esperar('buscar_actualizacion');
    await cuando(() => document.getElementById('conexion').className === 'punto ok');
    await pausa(100);
    assert.equal(await pagina.evaluate(() => !document.getElementById('banner-update').classList.contains('oculto')), visible);
    assert.equal(await toast(pagina), null, 'the silent check shows no toast');
    if (visible) assert.equal(await textoDe(pagina, '#nueva-version'), '0.3.5');
    await cerrar(pagina);
  }
}

// A program that cannot install a release itself (not an AppImage): the banner
// sends the player to the package manager and has no button; the event can
// switch it either way.
async function bannerSinAppImage() {
  const { pagina, puente, emitir, cuando } = await abrir('sin-appimage', (p) => {
    p.al('cargar', vistaBase());
    p.al('buscar_actualizacion', { version: '0.3.5', instalable: false });
  });
  const visible = () => pagina.evaluate(() => document.getElementById('banner-update').innerText.replace(/\s+/g, ' ').trim());
  await cuando(() => !document.getElementById('banner-update').classList.contains('oculto'));
  assert.equal(await visible(), '🎉 Hay una versión nueva de VurmoSync (0.3.5). Instálala con el gestor de paquetes de tu sistema.');
  assert.equal(await pagina.locator('#btn-update').isVisible(), false);
  assert.equal(await toast(pagina), null, 'the silent check shows no toast');
  await capturar(pagina, 'banner-sin-appimage', ['light']);

  await emitir('actualizacion-app', { version: '0.3.6', instalable: true });
  assert.equal(await visible(), '🎉 Hay una versión nueva de VurmoSync (0.3.6). Actualizar ahora');
  assert.equal(await pagina.locator('#btn-update').isVisible(), true);
  await emitir('actualizacion-app', { version: '0.3.7', instalable: false });
  assert.equal(await visible(), '🎉 Hay una versión nueva de VurmoSync (0.3.7). Instálala con el gestor de paquetes de tu sistema.');
  assert.equal(await pagina.locator('#btn-update').isVisible(), false);
  assert.equal(puente.de('instalar_actualizacion').length, 0);
  await cerrar(pagina);
}

// Text from outside with quotes, markup, U+2028 and names that are properties
// of every object is shown as text and runs nothing.
async function textosHostiles() {
  const H = (s) => `${s} "comillas" 'simples' <script>window.__pwned=1</script><img src=x onerror="window.__pwned=2"> & fin\u2028línea`;
  const idRaro = 'a"]\' b<i>';
  const vista = vistaBase({
    nombreServidor: H('Servidor'),
    servidor: 'https://x.example/"><script>window.__pwned=3</script>',
    anuncio: H('Anuncio'),
    avisoRam: H('RAM'),
    hardware: { ...vistaBase().hardware, resumen: H('PC'), motivo: H('Motivo') },
    servidores: [servidorMc(idRaro, '"><img src=x onerror=alert(1)>', [idRaro, 'constructor'], { nombre: H('Menú'), descripcion: H('Descripción') })],
    perfiles: [
      perfil(idRaro, {
        nombre: H('Perfil'),
        nombreLauncher: H('Launcher'),
        descripcion: H('Desc'),
        loader: H('Loader'),
        servidor: { nombre: H('Mc'), ip: '"><img src=x onerror=alert(1)>' },
        entradaDirecta: false,
        variantes: [
          { id: 'constructor', nombre: H('Variante'), descripcion: H('VDesc'), recomendada: true },
          { id: '__proto__', nombre: 'Proto', descripcion: '', recomendada: false },
        ],
        variante: '__proto__',
        varianteInstalada: 'constructor',
        avisoVariante: { grave: true, texto: H('Aviso'), sugerida: 'constructor' },
        respaldo: H('Respaldo'),
        opciones: [opcion('constructor', 'toString', true, H('Opción')), opcion('hasOwnProperty', 'mods', false, 'Otra')],
      }),
      perfil('constructor', { nombre: 'Perfil constructor', opciones: [opcion('valueOf', 'mods', true)] }),
    ],
  });
  const { pagina, puente, emitir, cuando } = await abrir('hostil', (p) => {
    p.al('cargar', vista);
    p.al('estado_servidor', { ...EN_LINEA, nombres: [H('Jugador')], icono: null });
    p.al('abrir_carpeta', () => rechazo({ codigo: 'otro', mensaje: H('Fallo') }));
    p.al('sincronizar', () => new Promise(() => {}));
  });
  await cuando(() => !!document.querySelector('#perfiles .tarjeta.servidor'));
  assert.equal(await textoDe(pagina, '#servidor'), H('Servidor').replace(/\s+/g, ' ').trim());
  assert.equal(await pagina.evaluate(() => document.getElementById('servidor').textContent), H('Servidor'));
  assert.equal(await pagina.evaluate(() => document.getElementById('anuncio-texto').textContent), H('Anuncio'));
  assert.equal(await pagina.evaluate(() => document.getElementById('conexion').title), 'Conectado a https://x.example/"><script>window.__pwned=3</script>');
  await cuando(() => document.querySelector('#perfiles .chip.mc').textContent === '12/50 en línea');
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles .chip.mc').title), `Jugando: ${H('Jugador')}`);
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles .tarjeta.servidor b').textContent), H('Menú'));

  await pagina.locator('#perfiles .tarjeta.servidor').click();
  await cuando(() => document.querySelectorAll('#perfiles section.tarjeta[data-perfil]').length === 2);
  const c = await pagina.evaluate((id) => {
    const t = [...document.querySelectorAll('#perfiles section.tarjeta')].find((e) => e.dataset.perfil === id);
    return {
      nombre: t.querySelector('h2').textContent,
      variantes: [...t.querySelectorAll('.btn-variante .titulo')].map((e) => e.textContent),
      aviso: t.querySelector('.aviso-variante > span').textContent,
      usar: t.querySelector('.aviso-variante button').textContent,
      chipMc: t.querySelector('.chip.mc').textContent,
      opciones: [...t.querySelectorAll('.opcion b')].map((e) => e.textContent),
      grupos: [...t.querySelectorAll('.extras h4')].map((e) => e.textContent),
      marcadas: [...t.querySelectorAll('.opcion input')].map((e) => e.checked),
    };
  }, idRaro);
  assert.equal(c.nombre, H('Perfil'));
  assert.deepEqual(c.variantes, [`• ${H('Variante')}`, '• Proto']);
  assert.equal(c.aviso, `⚠️ ${H('Aviso')}`);
  assert.equal(c.usar, `Usar ${H('Variante')}`);
  assert.equal(c.chipMc, `${H('Mc')}: 12/50 en línea`);
  assert.deepEqual(c.opciones, ['Otra', H('Opción')]);
  assert.deepEqual(c.grupos, ['Mods opcionales', 'toString']);
  assert.deepEqual(c.marcadas, [false, true]);
  await pagina.setViewportSize({ width: 980, height: 1300 });
  await capturar(pagina, 'hostil', ['light']);
  await pagina.setViewportSize({ width: 980, height: 700 });

  // Option keys named like object properties travel as plain keys.
  puente.al('revisar', ({ perfil: id }) => vista.perfiles.find((p) => p.id === id));
  await pulsarEnTarjeta(pagina, 'constructor', '.opcion input');
  assert.deepEqual((await puente.esperar('revisar')).argumentos, { perfil: 'constructor', seleccion: { valueOf: false } });
  await pulsarEnTarjeta(pagina, idRaro, '.opcion input', undefined);
  assert.deepEqual((await puente.esperar('revisar', 2)).argumentos, { perfil: idRaro, seleccion: { constructor: true, hasOwnProperty: true } });

  // A rejection message and a progress detail are shown as text.
  await pulsarEnTarjeta(pagina, idRaro, '.pie .enlace', 'Abrir carpeta');
  await esperarToast(pagina, H('Fallo'));
  // The grave warning asks first; sync the chosen one.
  await pulsarEnTarjeta(pagina, idRaro, '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-elegir').open);
  assert.equal(await pagina.evaluate(() => document.getElementById('elegir-titulo').textContent), '¿Seguir con Proto?');
  assert.equal(await pagina.evaluate(() => document.getElementById('elegir-texto').textContent), H('Aviso'));
  await pagina.locator('#elegir-botones button[value="1"]').click();
  await puente.esperar('sincronizar');
  await emitir('progreso', { fase: 'descargando', hecho: 1, total: 4, detalle: H('archivo'), perfil: idRaro });
  assert.equal(
    await pagina.evaluate((id) => [...document.querySelectorAll('#perfiles section.tarjeta')].find((e) => e.dataset.perfil === id).querySelector('.progreso-txt').textContent, idRaro),
    H('archivo'),
  );
  await emitir('actualizacion-app', H('9.9.9'));
  assert.equal(await pagina.evaluate(() => document.getElementById('nueva-version').textContent), H('9.9.9'));

  const rastro = await pagina.evaluate(() => ({
    pwned: window.__pwned ?? null,
    scripts: document.scripts.length,
    imagenesX: document.querySelectorAll('img[src="x"]').length,
    conManejador: document.querySelectorAll('[onerror]').length,
    prototipo: Object.prototype.polluted ?? null,
  }));
  assert.deepEqual(rastro, { pwned: null, scripts: 1, imagenesX: 0, conManejador: 0, prototipo: null });
  await cerrar(pagina);
}

// The settings dialog from the keyboard: Enter in any field saves as
// "Guardar" does; a server the program refuses keeps the dialog open with the
// reason under the field; toasts raised over the dialog are drawn above it.
// The error card shows the player's own server's reason on a line of its own.
async function ajustesConTeclado() {
  const vista = vistaBase({ perfiles: [perfil('uno', { ramMinimaMb: 4096, ramMb: 5120 })] });
  const { pagina, puente, cuando } = await abrir('teclado', (p) => {
    p.al('cargar', () =>
      rechazo({
        codigo: 'red',
        mensaje: 'No se pudo conectar con el servidor: sin red\nTu servidor (mi-servidor.cl:8443): Formato inválido: el servidor tiene que usar https://',
      }),
    );
  });
  await cuando(() => !!document.getElementById('btn-reintentar'));
  assert.deepEqual(await todosLosTextos(pagina, '#perfiles .tarjeta > *'), [
    'No pudimos hablar con el servidor 😕',
    'No se pudo conectar con el servidor: sin red',
    'Tu servidor (mi-servidor.cl:8443): Formato inválido: el servidor tiene que usar https://',
    'Revisa tu conexión a internet. Si ya tenías un perfil instalado, sigue funcionando igual.',
    'Reintentar',
  ]);
  await capturar(pagina, 'sin-conexion-servidor-propio', ['light']);
  puente.al('cargar', vista);
  await pagina.locator('#btn-reintentar').click();
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil]'));

  const abrirAjustes = async () => {
    await pagina.locator('#btn-ajustes').click();
    await cuando(() => document.getElementById('dlg-ajustes').open);
  };
  const errorServidor = () =>
    pagina.evaluate(() => {
      const e = document.getElementById('error-servidor');
      return e && !e.hidden && e.getClientRects().length > 0 ? e.textContent : null;
    });

  // A server the program refuses: the dialog stays, the reason under the field.
  const RAZON = 'Formato inválido: el servidor tiene que usar https://';
  puente.al('guardar_ajustes', ({ servidor }) => (servidor.startsWith('https://') ? null : rechazo({ codigo: 'otro', mensaje: RAZON })));
  await abrirAjustes();
  await pagina.locator('#url-servidor').fill('mi-servidor.cl:8443');
  await pagina.locator('#url-servidor').press('Enter');
  assert.deepEqual((await puente.esperar('guardar_ajustes')).argumentos, {
    servidor: 'mi-servidor.cl:8443',
    ramMb: 5120,
    segundoPlano: false,
    autoActualizar: true,
  });
  await cuando(() => document.getElementById('error-servidor')?.textContent !== '');
  assert.equal(await errorServidor(), RAZON);
  assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), true, 'the dialog stays open');
  assert.equal(await pagina.evaluate(() => document.getElementById('url-servidor').value), 'mi-servidor.cl:8443', 'the text stays');
  assert.equal(
    await pagina.evaluate(() => document.getElementById('error-servidor').closest('.campo')?.querySelector('#url-servidor') !== null),
    true,
    'the reason sits with the server field',
  );
  await capturar(pagina, 'ajustes-servidor-rechazado');
  assert.equal(puente.de('cargar').length, 2, 'nothing saved, nothing reloaded');

  // An address without a scheme is the program's to refuse too, in its own
  // words under the field: the web view's own check (a bubble, in the
  // system's language) never answers first.
  const SIN_ESQUEMA = 'Formato inválido: URL del servidor: relative URL without a base';
  puente.al('guardar_ajustes', ({ servidor }) =>
    servidor.startsWith('https://') ? null : rechazo({ codigo: 'otro', mensaje: servidor.includes(':') ? RAZON : SIN_ESQUEMA }),
  );
  await pagina.evaluate(() => {
    window.__invalidos = 0;
    document.getElementById('url-servidor').addEventListener('invalid', () => (window.__invalidos += 1));
  });
  await pagina.locator('#url-servidor').fill('mi.servidor.cl');
  await pagina.locator('#url-servidor').press('Enter');
  assert.equal((await puente.esperar('guardar_ajustes', 2)).argumentos.servidor, 'mi.servidor.cl');
  await cuando((t) => document.getElementById('error-servidor')?.textContent === t, SIN_ESQUEMA);
  assert.equal(await errorServidor(), SIN_ESQUEMA);
  assert.equal(await pagina.evaluate(() => window.__invalidos), 0, 'the browser checked the address itself');
  assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), true, 'the dialog stays open');
  // Nor does "Guardar" with the mouse meet the browser's check.
  await pagina.locator('#btn-guardar').click();
  await puente.esperar('guardar_ajustes', 3);
  assert.equal(await pagina.evaluate(() => window.__invalidos), 0);
  await capturar(pagina, 'ajustes-servidor-sin-esquema', ['light']);

  // Fixed, Enter saves and closes; the reason is gone the next time.
  await pagina.locator('#url-servidor').fill('https://mi-servidor.cl:8443/');
  await pagina.locator('#url-servidor').press('Enter');
  assert.equal((await puente.esperar('guardar_ajustes', 4)).argumentos.servidor, 'https://mi-servidor.cl:8443/');
  await esperarToast(pagina, 'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.');
  await cuando(() => !document.getElementById('dlg-ajustes').open);
  await puente.esperar('cargar', 3);
  await abrirAjustes();
  assert.equal(await errorServidor(), null);

  // Enter from the slider and from a switch saves too, with what they show;
  // the buttons keep their order.
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('#dlg-ajustes .acciones > button')].map((b) => b.textContent.trim())),
    ['Cancelar', 'Guardar'],
  );
  await pagina.locator('#ram').focus();
  await pagina.keyboard.press('ArrowRight');
  await pagina.keyboard.press('Enter');
  assert.deepEqual((await puente.esperar('guardar_ajustes', 5)).argumentos, {
    servidor: 'https://vurmo.example:8443/vurmosync/',
    ramMb: 5632,
    segundoPlano: false,
    autoActualizar: true,
  });
  await cuando(() => !document.getElementById('dlg-ajustes').open);
  await puente.esperar('cargar', 4);
  await abrirAjustes();
  await pagina.locator('#segundo-plano').focus();
  await pagina.keyboard.press('Space');
  await pagina.keyboard.press('Enter');
  assert.equal((await puente.esperar('guardar_ajustes', 6)).argumentos.segundoPlano, true);
  await cuando(() => !document.getElementById('dlg-ajustes').open);
  // Cancel from the keyboard still saves nothing.
  await abrirAjustes();
  await pagina.locator('#dlg-ajustes button[value=cancelar]').focus();
  await pagina.keyboard.press('Enter');
  await cuando(() => !document.getElementById('dlg-ajustes').open);
  await pausa(150);
  assert.equal(puente.de('guardar_ajustes').length, 6);

  // A toast raised while the dialog is open is drawn above its backdrop, in
  // its own colours, in both schemes.
  puente.al('buscar_actualizacion', null);
  await abrirAjustes();
  for (const esquema of ['dark', 'light']) {
    await pagina.emulateMedia({ colorScheme: esquema });
    await pagina.locator('#btn-buscar-update').click();
    await esperarToast(pagina, 'Ya tienes la última versión.');
    const t = await pagina.evaluate(() => {
      const e = document.getElementById('toast');
      const r = e.getBoundingClientRect();
      return { x: r.left + 5, y: r.top + r.height / 2, fondo: getComputedStyle(e).backgroundColor };
    });
    const esperado = t.fondo.match(/\d+/g).slice(0, 3).map(Number);
    const visto = await colorEn(pagina, t.x, t.y);
    assert.ok(
      visto.every((v, i) => Math.abs(v - esperado[i]) <= 2),
      `${esquema}: the toast is covered (drawn ${visto}, its background is ${esperado})`,
    );
  }
  await capturar(pagina, 'ajustes-toast', ['dark']);
  await pagina.keyboard.press('Escape');
  await cuando(() => !document.getElementById('dlg-ajustes').open);
  await cerrar(pagina);
}

// A mod file name longer than the progress line (260 px), as real ones are.
const ARCHIVO_LARGO = 'sodium-fabric-0.6.0-beta.2+mc1.21.1-con-un-nombre-mucho-mas-largo-que-la-linea.jar';

// Where the main button of the one card lies, and the progress line under it
// when there is one.
function leerBotonYLinea() {
  const tarjeta = document.querySelector('#perfiles section.tarjeta[data-perfil]');
  const caja = (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, ancho: r.width, alto: r.height };
  };
  const linea = tarjeta.querySelector('.progreso-txt');
  return {
    boton: caja(tarjeta.querySelector('.btn-mc.accion')),
    cabecera: caja(tarjeta.querySelector('.cabecera')),
    linea: linea ? { ...caja(linea), texto: linea.textContent, cortada: linea.scrollWidth > linea.clientWidth } : null,
  };
}

// The main button holds still through a whole sync, at the smallest window
// and at the default one: the file-name line under it has its room before
// the first name arrives, while names come and go, and after the run. A
// name wider than the button neither widens the column nor spills out of
// the card's header.
async function botonQuietoEnSync() {
  for (const [ancho, alto] of [
    [780, 580],
    [980, 700],
  ]) {
    const tamano = `${ancho}x${alto}`;
    const vista = vistaBase({ perfiles: [perfil('uno', { opciones: [opcion('iris', 'mods', true, 'Iris')] })] });
    const { pagina, puente, emitir, cuando } = await abrir(`botón quieto ${tamano}`, (p) => p.al('cargar', vista));
    await pagina.setViewportSize({ width: ancho, height: alto });
    await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil] .btn-mc.accion'));
    const antes = (await pagina.evaluate(leerBotonYLinea)).boton;

    const sync = diferido();
    puente.al('sincronizar', () => sync.promesa);
    await pulsarEnTarjeta(pagina, 'uno', '.btn-mc.accion');
    await puente.esperar('sincronizar');
    const pasos = [
      ['Preparando…', null],
      ['Revisando…', { fase: 'descargando', hecho: 0, total: 0, detalle: '', perfil: 'uno' }],
      ['Descargando 3/10', { fase: 'descargando', hecho: 3, total: 10, detalle: 'sodium-fabric-0.6.0.jar', perfil: 'uno' }],
      ['Descargando 4/10', { fase: 'descargando', hecho: 4, total: 10, detalle: ARCHIVO_LARGO, perfil: 'uno' }],
      ['Descargando 10/10', { fase: 'descargando', hecho: 10, total: 10, detalle: null, perfil: 'uno' }],
      ['Instalando…', { fase: 'aplicando', hecho: 0, total: 1, detalle: '', perfil: 'uno' }],
      ['¡Listo!', { fase: 'listo', hecho: 1, total: 1, detalle: '', perfil: 'uno' }],
    ];
    for (const [etiqueta, progreso] of pasos) {
      if (progreso) await emitir('progreso', progreso);
      const { texto } = (await tarjeta(pagina, 'uno')).boton;
      assert.equal(texto, etiqueta);
      const visto = await pagina.evaluate(leerBotonYLinea);
      assert.deepEqual(visto.boton, antes, `${tamano} ${etiqueta} «${visto.linea?.texto}»: the main button moved`);
      // The line: under the button, centred on it, inside the header, at
      // most 260 px wide and cut with an ellipsis beyond that.
      const { boton, cabecera, linea } = visto;
      assert.ok(linea, `${tamano} ${etiqueta}: no progress line`);
      assert.ok(linea.y >= boton.y + boton.alto, `${tamano} ${etiqueta}: the line overlaps the button`);
      assert.ok(linea.y + linea.alto <= cabecera.y + cabecera.alto + 0.5, `${tamano} ${etiqueta}: the line spills out of the header`);
      assert.ok(linea.ancho <= 260, `${tamano} ${etiqueta}: the line is ${linea.ancho} px wide`);
      if (linea.texto) {
        assert.ok(Math.abs(linea.x + linea.ancho / 2 - (boton.x + boton.ancho / 2)) <= 1, `${tamano} ${etiqueta}: the line is off centre`);
      }
      assert.equal(linea.cortada, progreso?.detalle === ARCHIVO_LARGO, `${tamano} ${etiqueta}: cut with an ellipsis only when too long`);
      if (progreso?.detalle === ARCHIVO_LARGO) await capturar(pagina, `boton-quieto-${tamano}`);
    }

    sync.resolver({ ...vista.perfiles[0], estado: 'al_dia', descargar: 0, quitar: 0 });
    await cuando(() => document.querySelector('#perfiles .btn-mc.accion .mc-texto')?.textContent === 'Jugar');
    const despues = await pagina.evaluate(leerBotonYLinea);
    assert.equal(despues.linea, null, 'the line goes with the run');
    assert.deepEqual(despues.boton, antes, `${tamano} after the run: the main button moved`);
    await cerrar(pagina);
  }
}

// What of the settings dialog is in sight: each of `selectores` is "a la
// vista" when it lies inside the window and the dialog and is what the
// pointer finds at its centre (nothing clips or covers it). `desplaza` is
// the nearest box around the last field that scrolls, and whether it holds
// the buttons too.
function leerAjustesALaVista(selectores) {
  const dlg = document.getElementById('dlg-ajustes');
  const d = dlg.getBoundingClientRect();
  const dentro = (r, c) => r.left >= c.left - 0.5 && r.top >= c.top - 0.5 && r.right <= c.right + 0.5 && r.bottom <= c.bottom + 0.5;
  const ventana = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const vistos = {};
  for (const s of selectores) {
    const e = dlg.querySelector(s);
    const r = e.getBoundingClientRect();
    const hallado = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    vistos[s] = { enVentana: dentro(r, ventana), enDialogo: dentro(r, d), alAlcance: hallado !== null && e.contains(hallado) };
  }
  let desplaza = null;
  for (let e = document.getElementById('btn-salir').parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if ((o === 'auto' || o === 'scroll') && e.scrollHeight > e.clientHeight + 1) {
      desplaza = { elemento: e.tagName + (e.className ? '.' + e.className : ''), conBotones: e.contains(document.getElementById('btn-guardar')) };
      break;
    }
    if (e === dlg) break;
  }
  return { vistos, desplaza };
}

// The settings dialog showing the server's refusal at the smallest window
// (780x580): "Cancelar" and "Guardar" stay in sight and its fields scroll
// between the heading and them, up to the last one. At the default size
// (980x700) it all fits and nothing scrolls.
async function ajustesEnVentanaChica() {
  const RAZON = 'Formato inválido: el servidor tiene que usar https://';
  const { pagina, puente, cuando } = await abrir('ajustes en ventana chica', (p) => {
    p.al('cargar', vistaBase({ perfiles: [perfil('uno')] }));
    p.al('guardar_ajustes', () => rechazo({ codigo: 'otro', mensaje: RAZON }));
  });
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil]'));
  const BOTONES = ['button[value="cancelar"]', '#btn-guardar'];
  const CAMPOS = ['h2', '#ram', '#segundo-plano', '#auto-actualizar', '#url-servidor', '#error-servidor', '#btn-buscar-update', '#btn-salir'];
  const enFalta = (v, selectores) => selectores.filter((s) => !(v.vistos[s].enVentana && v.vistos[s].enDialogo && v.vistos[s].alAlcance));
  let guardados = 0;
  for (const [ancho, alto, chica] of [
    [780, 580, true],
    [980, 700, false],
  ]) {
    const tamano = `${ancho}x${alto}`;
    await pagina.setViewportSize({ width: ancho, height: alto });
    await pagina.locator('#btn-ajustes').click();
    await cuando(() => document.getElementById('dlg-ajustes').open);
    await pagina.locator('#url-servidor').fill('mi-servidor.cl:8443');
    await pagina.locator('#url-servidor').press('Enter');
    guardados += 1;
    await puente.esperar('guardar_ajustes', guardados);
    await cuando((t) => document.getElementById('error-servidor').textContent === t, RAZON);
    await capturar(pagina, `ajustes-error-${tamano}`);

    let v = await pagina.evaluate(leerAjustesALaVista, [...BOTONES, ...CAMPOS]);
    assert.deepEqual(enFalta(v, BOTONES), [], `${tamano}: buttons out of sight with the error shown: ${JSON.stringify(v)}`);
    assert.deepEqual(enFalta(v, ['#url-servidor', '#error-servidor']), [], `${tamano}: the field and its reason out of sight: ${JSON.stringify(v)}`);
    if (chica) {
      assert.deepEqual(v.desplaza?.conBotones, false, `${tamano}: the fields must scroll, the buttons stay: ${JSON.stringify(v.desplaza)}`);
      // Every field can be brought into sight, the buttons staying with it.
      for (const campo of CAMPOS) {
        await pagina.evaluate((s) => document.querySelector(`#dlg-ajustes ${s}`).scrollIntoView({ block: 'nearest' }), campo);
        v = await pagina.evaluate(leerAjustesALaVista, [...BOTONES, campo]);
        assert.deepEqual(enFalta(v, [...BOTONES, campo]), [], `${tamano}: scrolled to ${campo}: ${JSON.stringify(v.vistos)}`);
      }
    } else {
      assert.equal(v.desplaza, null, `${tamano}: nothing scrolls at this size`);
      assert.deepEqual(enFalta(v, CAMPOS), [], `${tamano}: ${JSON.stringify(v.vistos)}`);
    }
    assert.equal(await dialogoAbierto(pagina, 'dlg-ajustes'), true);
    await pagina.keyboard.press('Escape');
    await cuando(() => !document.getElementById('dlg-ajustes').open);
  }
  await pagina.setViewportSize({ width: 980, height: 700 });
  await cerrar(pagina);
}

// The "¡Listo!" box stays while the profile is up to date and goes as soon
// as it is not: a variant change, a direct-entry change, a reload.
async function listoCaduca() {
  const base = perfil('s', {
    variantes: VARIANTES,
    variante: 'rendimiento',
    varianteInstalada: 'rendimiento',
    servidor: { nombre: 'Survival', ip: 'mc.vurmo.example' },
    entradaDirecta: false,
  });
  const alDia = (extra = {}) => ({ ...base, estado: 'al_dia', descargar: 0, quitar: 0, ...extra });
  const { pagina, puente, emitir, cuando } = await abrir('listo', (p) => {
    p.al('cargar', vistaBase({ perfiles: [base] }));
    p.al('sincronizar', () => alDia());
  });
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="s"]'));
  const listo = async () => (await tarjeta(pagina, 's')).listo;
  let syncs = 0;
  const sincronizarHastaListo = async () => {
    await pulsarEnTarjeta(pagina, 's', '.btn-mc.accion');
    await puente.esperar('sincronizar', ++syncs);
    await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="s"] .listo'));
    assert.match(await listo(), /^✅ ¡Listo! Aprieta JUGAR/);
  };

  await sincronizarHastaListo();
  // A check that finds it still up to date keeps the box.
  puente.al('revisar', () => alDia());
  await pulsarEnTarjeta(pagina, 's', '.pie .enlace', 'Buscar cambios');
  await esperarToast(pagina, 'Revisado: está todo al día ✓');
  assert.notEqual(await listo(), null);

  // Another variant chosen: the button would install something else.
  puente.al('elegir_variante', ({ variante }) => ({ ...alDia(), variante, estado: 'actualizar', descargar: 2, quitar: 1 }));
  await pulsarEnTarjeta(pagina, 's', '.btn-variante', 'Calidad');
  await puente.esperar('elegir_variante');
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="s"] .accion').textContent === 'Actualizar');
  assert.equal(await listo(), null, 'gone after a variant change');

  // The direct entry changed: the launcher entry must be written again.
  puente.al('sincronizar', () => alDia({ variante: 'calidad', varianteInstalada: 'calidad' }));
  await sincronizarHastaListo();
  puente.al('cambiar_entrada_directa', ({ activo }) => ({
    ...alDia({ variante: 'calidad', varianteInstalada: 'calidad' }),
    entradaDirecta: activo,
    estado: 'actualizar',
  }));
  await pulsarEnTarjeta(pagina, 's', '.entrada-directa input');
  await puente.esperar('cambiar_entrada_directa');
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="s"] .accion').textContent === 'Actualizar');
  assert.equal(await listo(), null, 'gone after a direct-entry change');

  // A reload that finds it out of date.
  await sincronizarHastaListo();
  puente.al('cargar', vistaBase({ perfiles: [{ ...base, estado: 'actualizar' }] }));
  await emitir('perfil-actualizado', null);
  await puente.esperar('cargar', 2);
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="s"] .accion').textContent === 'Actualizar');
  assert.equal(await listo(), null, 'gone after a reload');
  // And it does not come back by itself once the profile is up to date again.
  puente.al('cargar', vistaBase({ perfiles: [alDia()] }));
  await emitir('perfil-actualizado', null);
  await puente.esperar('cargar', 3);
  await cuando(() => document.querySelector('#perfiles section.tarjeta[data-perfil="s"] .accion').textContent === 'Jugar');
  assert.equal(await listo(), null);
  await cerrar(pagina);
}

// A profile that holds back the version the player went back from: after
// the undo the card says which one, that it does not come by itself and
// that «Actualizar» brings it; the other cards keep their texts. After a
// settings save the notice does not send the player to «Actualizar» for
// what the background check does by itself, or says that it also brings
// the held version when no check will.
async function versionRetenida() {
  const survival = perfil('survival', {
    nombre: 'Survival',
    estado: 'al_dia',
    descargar: 0,
    quitar: 0,
    respaldo: '2026-03-05_14-07-09',
  });
  const retenida = {
    ...survival,
    estado: 'actualizar',
    descargar: 24,
    respaldo: null,
    retenida: { version: '2.0', variante: null },
  };
  const creativo = perfil('creativo', { nombre: 'Creativo', respaldo: '2026-03-01_10-00-00' });
  // A variant profile that holds the variant it went back from, chosen
  // again; and one whose pack gives no version text.
  const calidad = perfil('calidad', {
    nombre: 'Aventura · Calidad',
    variantes: VARIANTES.map((v) => ({ ...v, recomendada: false })),
    variante: 'calidad',
    varianteInstalada: 'rendimiento',
    descargar: 2,
    retenida: { version: '1', variante: 'calidad' },
  });
  const sinVersion = perfil('sinversion', { nombre: 'Mini', retenida: { version: null, variante: null } });

  let vista = vistaBase({ perfiles: [survival, creativo] });
  const { pagina, puente, cuando } = await abrir('retenida', (p) => {
    p.al('cargar', () => vista);
    p.al('deshacer', () => {
      vista = vistaBase({ perfiles: [retenida, creativo] });
      return null;
    });
    p.al('guardar_ajustes', null);
  });
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="creativo"]'));
  const antesCreativo = await tarjeta(pagina, 'creativo');
  assert.equal((await tarjeta(pagina, 'survival')).retenida, null);

  await pulsarEnTarjeta(pagina, 'survival', '.pie .enlace', 'Volver a la versión anterior');
  await cuando(() => document.getElementById('dlg-aviso').open);
  await pagina.locator('#dlg-aviso button[value=ok]').click();
  await esperarToast(pagina, 'Listo: volviste a la versión anterior.');
  await puente.esperar('cargar', 2);
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="survival"] .retenida'));
  const c = await tarjeta(pagina, 'survival');
  assert.equal(c.retenida, '↩ Volviste atrás desde la versión 2.0, así que no se va a instalar sola. Si la quieres de vuelta, aprieta «Actualizar».');
  assert.deepEqual(c.retenidaNegritas, ['la versión 2.0', '«Actualizar»']);
  // The status line and the button stay those of a profile behind.
  assert.equal(c.estado.texto, '↑Hay cambios: 24 para descargar');
  assert.equal(c.boton.texto, 'Actualizar');
  // A card that holds nothing reads as before.
  assert.deepEqual(await tarjeta(pagina, 'creativo'), antesCreativo);
  assert.equal(antesCreativo.retenida, null);
  await capturar(pagina, 'retenida');

  // "Guardar" in the settings dialog with the memory one step up and the
  // automatic updates as given.
  const guardarCon = async (autoActualizar, texto, n) => {
    await pagina.locator('#btn-ajustes').click();
    await cuando(() => document.getElementById('dlg-ajustes').open);
    await pagina.locator('#ram').focus();
    await pagina.keyboard.press('ArrowRight');
    const marcado = await pagina.evaluate(() => document.getElementById('auto-actualizar').checked);
    if (marcado !== autoActualizar) await pagina.locator('#auto-actualizar').click({ force: true });
    await pagina.locator('#btn-guardar').click();
    assert.equal((await puente.esperar('guardar_ajustes', n)).argumentos.autoActualizar, autoActualizar);
    await esperarToast(pagina, texto);
    await cuando(() => !document.getElementById('dlg-ajustes').open);
  };
  // With the automatic updates on, the next check writes the held
  // profile's launcher entry without bringing the version.
  await guardarCon(true, 'Ajustes guardados. El launcher los recibe en la próxima revisión automática.', 1);
  await capturar(pagina, 'retenida-ajustes', ['light']);

  // With them off no check will: «Actualizar» is the way, and it brings the
  // held version too.
  await guardarCon(
    false,
    'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher; en «Survival» eso también instala la versión 2.0, de la que volviste atrás.',
    2,
  );
  vista = vistaBase({ autoActualizar: false, perfiles: [retenida, creativo, calidad, sinVersion] });
  await pagina.evaluate(() => window.__vurmoEmitir('perfil-actualizado', null));
  await cuando(() => !!document.querySelector('#perfiles section.tarjeta[data-perfil="sinversion"]'));
  assert.equal(
    (await tarjeta(pagina, 'calidad')).retenida,
    '↩ Volviste atrás desde la versión 1 de Calidad, así que no se va a instalar sola. Si la quieres de vuelta, aprieta «Actualizar».',
  );
  assert.equal(
    (await tarjeta(pagina, 'sinversion')).retenida,
    '↩ Volviste atrás desde la versión más nueva, así que no se va a instalar sola. Si la quieres de vuelta, aprieta «Actualizar».',
  );
  await guardarCon(
    false,
    'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher; en «Survival», «Aventura · Calidad» y «Mini» eso también instala las versiones de las que volviste atrás.',
    3,
  );
  await guardarCon(true, 'Ajustes guardados. El launcher los recibe en la próxima revisión automática.', 4);

  // Nothing held: the notice as ever, whatever the automatic updates.
  vista = vistaBase({ perfiles: [survival, creativo] });
  await pagina.evaluate(() => window.__vurmoEmitir('perfil-actualizado', null));
  await cuando(() => !document.querySelector('#perfiles .retenida') && !!document.querySelector('#perfiles section.tarjeta[data-perfil="survival"]'));
  await guardarCon(false, 'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.', 5);
  await guardarCon(true, 'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.', 6);
  await cerrar(pagina);
}

// Every render paints the stored status at once: a failed sync does not
// leave the chip reading "revisando…" until the next refresh.
async function estadoTrasFallo() {
  const vista = vistaBase({ perfiles: [perfil('p', { servidor: { nombre: 'Vurmo', ip: 'mc.vurmo.example' } })] });
  let respuestas = 0;
  const { pagina, puente, cuando } = await abrir('estado', (p) => {
    p.al('cargar', vista);
    // Only the first status call answers; later ones take their time.
    p.al('estado_servidor', () => (++respuestas === 1 ? EN_LINEA : new Promise(() => {})));
    p.al('sincronizar', () => rechazo({ codigo: 'red', mensaje: 'No se pudo conectar con el servidor: sin red' }));
  });
  const chip = () => pagina.evaluate(() => document.querySelector('#perfiles .chip.mc')?.textContent ?? null);
  await cuando(() => document.querySelector('#perfiles .chip.mc')?.textContent === 'Vurmo: 12/50 en línea');
  await pulsarEnTarjeta(pagina, 'p', '.btn-mc.accion');
  await cuando(() => document.getElementById('dlg-aviso').open);
  assert.equal(await chip(), 'Vurmo: 12/50 en línea');
  assert.equal(await pagina.evaluate(() => document.querySelector('#perfiles .chip.mc').className), 'chip mc en-linea');
  await pagina.keyboard.press('Escape');
  await cerrar(pagina);
}

// Outside the program's window there is no bridge: the page says so and stays usable.
async function sinPuente() {
  const pagina = await navegador.contexto.newPage();
  pagina.on('pageerror', (e) => problemas.push(`sin puente: error de página: ${e.message}`));
  await pagina.goto(base, { waitUntil: 'load', timeout: 30000 });
  await pagina.waitForFunction(() => !!document.getElementById('btn-reintentar'), null, { timeout: 10000 });
  assert.equal(
    await pagina.evaluate(() => document.querySelector('#perfiles .tarjeta p').textContent),
    'VurmoSync no está disponible en esta ventana.',
  );
  await cerrar(pagina);
}

async function principal() {
  const servidor = await arrancarServidor(servidorBin);
  base = servidor.base;
  try {
    navegador = await abrirNavegador(base);
    await menuYTarjeta();
    await perfilesSinServidores();
    await sincronizacion();
    await varianteALaVista();
    await ajustesYActualizacion();
    await ajustesConTeclado();
    await botonQuietoEnSync();
    await ajustesEnVentanaChica();
    await listoCaduca();
    await estadoTrasFallo();
    await versionRetenida();
    await bannerAlIniciar();
    await bannerSinAppImage();
    await textosHostiles();
    await sinPuente();
    assert.deepEqual(problemas, []);
  } finally {
    writeFileSync(path.join(artefactos, 'pagina-app.log'), registro.join('\n') + '\n');
    if (navegador) await navegador.cerrar();
    servidor.parar();
  }
}

principal().then(
  () => console.log('pagina_app: ok'),
  (e) => {
    console.error(e);
    process.exitCode = 1;
  },
);
