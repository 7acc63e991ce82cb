// The account page in headless Chromium, once per transport:
//  - app: the page served by the program's own serving rule (servidor_paginas,
//    real content policy, no connections allowed) with a fake desktop bridge
//    that relays the account commands to a stand-in API inside the page;
//  - navegador: the web site's form, page and API on one loopback origin,
//    the pages still from servidor_paginas, the API from a stand-in here.
//   node pagina_cuenta.mjs SERVIDOR CARPETA_DE_ARTEFACTOS
// Walks login, balance, colours and symbols, clans, towns, mailbox, history,
// logins, the ranking, logout and the theme; hostile texts must show as text
// and the browser must report no content-policy violation. Screenshots go to
// the artefacts folder.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { abrirChromium, arrancarServidorPaginas, pararServidorPaginas } from './chromium_comun.mjs';
import { crearApiFalsa } from './cuenta_falsa.mjs';

const [servidorBin, artefactos] = process.argv.slice(2);
if (!servidorBin || !artefactos) {
  console.error('uso: node pagina_cuenta.mjs SERVIDOR CARPETA_DE_ARTEFACTOS');
  process.exit(2);
}
mkdirSync(artefactos, { recursive: true });

const registro = [];
const anotar = (linea) => registro.push(linea);
// The pixel font's stack, as the browser reports it.
const FUENTE_PIXEL = '"Jersey 10 VurmoSync", ui-monospace, monospace';

// ---------- App transport: a fake bridge in front of the stand-in API ----------

// The relay's path rule, as the program has it: before the query only lower
// case, digits and "/-_.", no empty segment, no final "/" (but "/" itself)
// and no "." segment; the whole path within 200 bytes of the relay's
// characters, with no "..". Runs here and inside the page.
function rutaPermitida(ruta) {
  if (typeof ruta !== 'string' || !ruta.startsWith('/') || ruta.startsWith('//') || ruta.includes('..')) return false;
  if (new TextEncoder().encode(ruta).length > 200 || !/^[A-Za-z0-9/\-_?=&%.]*$/.test(ruta)) return false;
  const camino = ruta.split('?')[0];
  if (camino === '/') return true;
  return /^[a-z0-9/\-_.]*$/.test(camino) && !camino.endsWith('/') && !camino.includes('//') && !/\/\.(\/|$)/.test(camino);
}

// The table of paths that the relay's own test reads too.
function rutasCompartidas() {
  const texto = readFileSync(new URL('../comunidad/rutas_cuenta.txt', import.meta.url), 'utf8');
  return texto
    .split('\n')
    .filter((l) => l !== '' && !l.startsWith('#'))
    .map((l) => {
      const [marca, ruta] = [l.slice(0, l.indexOf(' ')), l.slice(l.indexOf(' ') + 1)];
      assert.ok(marca === 'si' || marca === 'no', l);
      return { ruta, permitida: marca === 'si' };
    });
}

// Runs in the page before its script. It does what the relay does for the
// page: the path and method rules, the stored token (never handed over), the
// login's client mark, and forgetting the token when the session ends.
function guionPuenteFalso() {
  return `(() => {
    const api = (${crearApiFalsa.toString()})();
    const llamadas = [];
    let token = null;
    // Kept across reloads, as a real outage would be.
    let sinRed = sessionStorage.getItem('__sinRed') === '1';
    const permitida = ${rutaPermitida.toString()};
    const despues = (f) => new Promise((ok, no) => setTimeout(() => { try { ok(f()); } catch (e) { no(e); } }, 5));
    const json = (v) => JSON.parse(JSON.stringify(v));
    function invoke(comando, args) {
      llamadas.push(json({ comando, args }));
      return despues(() => {
        if (comando === 'cuenta_ranking') {
          if (sinRed) throw { codigo: 'red', mensaje: 'No se pudo conectar con el servidor: sin red' };
          const r = api.ranking();
          return { estado: r.estado, datos: r.texto ? null : json(r.datos ?? null) };
        }
        if (comando !== 'cuenta_api') throw 'Command ' + comando + ' not found';
        const { metodo, ruta, cuerpo } = args;
        if (!permitida(ruta)) throw { codigo: 'otro', mensaje: 'Ruta no permitida.' };
        if (!['GET', 'POST', 'DELETE'].includes(metodo)) throw { codigo: 'otro', mensaje: 'Método no permitido.' };
        if (sinRed) throw { codigo: 'red', mensaje: 'No se pudo conectar con el servidor: sin red' };
        const login = metodo === 'POST' && ruta === '/sesion';
        const enviado = metodo === 'GET' ? null : { ...(cuerpo ?? {}), ...(login ? { cliente: 'app' } : {}) };
        const r = api.atender(metodo, ruta, json(enviado), login ? null : token);
        const datos = json(r.datos ?? null);
        if (login && r.estado === 200 && datos && typeof datos.token === 'string') {
          token = datos.token;
          delete datos.token;
        }
        if (r.estado === 401 || (r.estado < 500 && ((metodo === 'DELETE' && ruta === '/sesion') || ruta === '/sesiones/cerrar-todas'))) token = null;
        return { estado: r.estado, datos };
      });
    }
    Object.defineProperty(window, '__pruebaCuenta', {
      value: {
        controlar: (o) => api.controlar(o),
        llamadas: () => llamadas.filter((l) => l.comando === 'cuenta_api').map((l) => l.args),
        todas: () => llamadas,
        sinRed: (v) => { sinRed = v; sessionStorage.setItem('__sinRed', v ? '1' : ''); },
        hostil: api.hostil,
      },
    });
    Object.defineProperty(window, '__VURMO__', {
      value: Object.freeze({
        core: Object.freeze({ invoke }),
        event: Object.freeze({ listen: () => Promise.resolve(() => {}) }),
      }),
    });
  })();`;
}

// ---------- Browser transport: one loopback origin for pages and API ----------

function arrancarSitio(paginas) {
  const api = crearApiFalsa();
  const llamadas = [];
  const estado = { sinRed: false };
  const servidor = http.createServer(async (pedido, respuesta) => {
    const url = new URL(pedido.url, 'http://127.0.0.1');
    const cuerpoTexto = await new Promise((ok) => {
      let t = '';
      pedido.setEncoding('utf8');
      pedido.on('data', (d) => (t += d));
      pedido.on('end', () => ok(t));
    });
    const enviar = (estadoHttp, cabeceras, cuerpo) => {
      respuesta.writeHead(estadoHttp, { 'Cache-Control': 'no-store', ...cabeceras });
      respuesta.end(cuerpo);
    };
    if (url.pathname.startsWith('/api/') || url.pathname === '/elytras/ranking.json') {
      if (estado.sinRed) {
        pedido.socket.destroy();
        return;
      }
      if (url.pathname === '/elytras/ranking.json') {
        llamadas.push({ metodo: pedido.method, ruta: 'ranking', cache: pedido.headers['cache-control'] ?? null });
        const r = api.ranking();
        return enviar(r.estado, { 'Content-Type': 'application/json' }, r.texto ?? (r.datos ? JSON.stringify(r.datos) : ''));
      }
      const ruta = url.pathname.slice(4) + url.search;
      let cuerpo = null;
      if (pedido.method !== 'GET') {
        if (pedido.headers['x-vurmo'] !== '1' || pedido.headers['content-type'] !== 'application/json') {
          return enviar(403, { 'Content-Type': 'application/json' }, JSON.stringify({ error: 'Falta X-Vurmo.' }));
        }
        cuerpo = JSON.parse(cuerpoTexto);
      }
      llamadas.push({ metodo: pedido.method, ruta, cuerpo });
      const galleta = /(?:^|;\s*)sesion=([^;]+)/.exec(pedido.headers.cookie ?? '');
      const token = galleta ? decodeURIComponent(galleta[1]) : null;
      const r = api.atender(pedido.method, ruta, cuerpo, pedido.method === 'POST' && ruta === '/sesion' ? null : token);
      const cabeceras = { 'Content-Type': 'application/json' };
      const datos = r.datos;
      if (pedido.method === 'POST' && ruta === '/sesion' && datos && typeof datos.token === 'string') {
        cabeceras['Set-Cookie'] = `sesion=${encodeURIComponent(datos.token)}; HttpOnly; SameSite=Strict; Path=/`;
        delete datos.token;
      }
      return enviar(r.estado, cabeceras, datos === null ? 'Bad Gateway' : JSON.stringify(datos));
    }
    // Pages: the program's own files and serving rule; the web site's policy
    // differs only in letting the page reach its own origin.
    try {
      const r = await fetch(`http://127.0.0.1:${paginas.puerto}${url.pathname}`);
      const cabeceras = { 'Content-Type': r.headers.get('content-type') };
      const politica = r.headers.get('content-security-policy');
      if (politica) cabeceras['Content-Security-Policy'] = politica.replace("connect-src 'none'", "connect-src 'self'");
      enviar(r.status, cabeceras, Buffer.from(await r.arrayBuffer()));
    } catch (e) {
      enviar(500, { 'Content-Type': 'text/plain' }, String(e));
    }
  });
  return new Promise((ok) =>
    servidor.listen(0, '127.0.0.1', () => ok({ servidor, puerto: servidor.address().port, api, llamadas, estado })),
  );
}

// ---------- The walk through the page, the same for both transports ----------

async function recorrido(t) {
  const { pagina, nombre } = t;
  const foto = async (cual, completa = true) => {
    await pagina.evaluate(() => document.fonts.ready);
    await pagina.screenshot({ path: path.join(artefactos, `cuenta-${nombre}-${cual}.png`), fullPage: completa, animations: 'disabled' });
  };
  const avisos = () => pagina.evaluate(() => [...document.querySelectorAll('#avisos .toast')].map((x) => `${x.className}|${x.getAttribute('role')}|${x.textContent}`));
  const verAviso = async (texto, error = false) => {
    try {
      await pagina.waitForFunction(
        ([t, e]) => [...document.querySelectorAll('#avisos .toast')].some((x) => x.textContent === t && x.classList.contains('error') === e),
        [texto, error],
        { timeout: 5000 },
      );
    } catch {
      const recientes = (await t.llamadas()).slice(-4);
      assert.fail(`no apareció el aviso ${JSON.stringify(texto)}; hay: ${JSON.stringify(await avisos())}; últimas llamadas: ${JSON.stringify(recientes)}`);
    }
  };
  const limpiarAvisos = () => pagina.evaluate(() => document.getElementById('avisos').replaceChildren());
  const esperar = async (fn, arg, que) => {
    try {
      await pagina.waitForFunction(fn, arg, { timeout: 5000 });
    } catch {
      assert.fail(`esperando ${que}`);
    }
  };
  const textoVisible = (sel) => pagina.evaluate((s) => document.querySelector(s)?.innerText.replace(/\s+/g, ' ').trim() ?? null, sel);
  const textoDe = (sel) => pagina.evaluate((s) => document.querySelector(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null, sel);
  const visible = (id) => pagina.evaluate((i) => { const e = document.getElementById(i); return !!e && !e.hidden && e.getClientRects().length > 0; }, id);
  const boton = (nombreBoton) => pagina.getByRole('button', { name: nombreBoton, exact: true });
  const dialogo = () =>
    pagina.evaluate(() => ({
      abierto: document.getElementById('modal').open,
      titulo: document.getElementById('modal-titulo').textContent,
      texto: document.getElementById('modal-texto').innerText.replace(/\s+/g, ' ').trim(),
      boton: document.getElementById('modal-aceptar').textContent,
      clase: document.getElementById('modal-aceptar').className,
      bloqueado: document.getElementById('modal-aceptar').disabled,
    }));
  // The periodic refresh (GET /yo every 15 s, and on visibility) may land
  // at any moment, so a step never reads "the last request": it waits for
  // the one it expects, or looks at the requests of the steps alone.
  const esRefresco = (l) => l.metodo === 'GET' && l.ruta === '/yo';
  const pedidas = async () => (await t.llamadas()).filter((l) => !esRefresco(l));
  const llamadaA = async (metodo, ruta) => {
    const fin = Date.now() + 5000;
    for (;;) {
      const l = (await t.llamadas()).findLast((x) => x.metodo === metodo && x.ruta === ruta);
      if (l) return l;
      if (Date.now() > fin) assert.fail(`no llegó ${metodo} ${ruta}; pedidas: ${JSON.stringify((await pedidas()).slice(-4))}`);
      await pagina.waitForTimeout(20);
    }
  };
  const refrescar = () => pagina.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  // A refresh that has come back (its GET /yo answered and applied).
  const refrescarYEsperar = async () => {
    const n = (await t.llamadas()).length;
    await refrescar();
    for (let i = 0; i < 50; i++) {
      const nuevas = (await t.llamadas()).slice(n);
      if (nuevas.some((l) => l.metodo === 'GET' && l.ruta === '/yo')) break;
      await pagina.waitForTimeout(20);
    }
    await pagina.waitForTimeout(150);
  };
  const ir = async (seccion) => {
    await pagina.evaluate((s) => { location.hash = s; }, seccion);
    await esperar((s) => document.querySelector(`#nav a[href="#${s}"]`)?.getAttribute('aria-current') === 'page', seccion, `la sección ${seccion}`);
  };

  // ----- Start-up without a session: the login view -----
  const respuesta = await pagina.goto(t.url, { waitUntil: 'load' });
  assert.equal(respuesta.status(), 200);
  const politica = respuesta.headers()['content-security-policy'];
  assert.match(politica, /style-src 'self' 'unsafe-inline' 'nonce-\d+'/);
  assert.match(politica, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+/);
  assert.match(politica, t.nombre === 'app' ? /connect-src 'none'/ : /connect-src 'self'/);
  await esperar(() => !document.getElementById('vista-login').hidden, null, 'la vista de entrada');
  const marcado = await pagina.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    return {
      titulo: $('.marca h1').textContent,
      sub: $('.marca p').textContent,
      volver: [$('a[href="index.html"]').textContent, $('#tema').textContent, $('#tema').getAttribute('aria-label')],
      salirOculto: $('#salir').hidden,
      nav: [...document.querySelectorAll('#nav a')].filter((a) => a.getClientRects().length).map((a) => a.textContent.trim()),
      publico: $('#nav').classList.contains('publico'),
      actual: $('#nav a[aria-current="page"]')?.getAttribute('href'),
      panelOculto: $('#vista-panel').hidden,
      foco: document.activeElement?.id,
      pasos: [...document.querySelectorAll('#vista-login li')].map((l) => l.textContent.replace(/\s+/g, ' ').trim()),
      campos: ['login-nombre', 'login-codigo'].map((id) => ['name', 'maxlength', 'placeholder', 'required'].map((a) => document.getElementById(id).getAttribute(a)).join('|')),
      autocompletar: $('#form-login').getAttribute('autocomplete'),
      pie: $('footer').textContent.trim(),
      estilos: document.querySelectorAll('style').length,
      nonce: $('style').nonce !== '',
    };
  });
  assert.equal(marcado.titulo, 'Mi cuenta');
  assert.equal(marcado.sub, 'Servidor Vurmo · bloques, colores y clanes');
  assert.deepEqual(marcado.volver, ['← Mis mods', 'Tema', 'Cambiar tema']);
  assert.equal(marcado.salirOculto, true);
  assert.deepEqual(marcado.nav, ['Entrar', 'Elytras']);
  assert.equal(marcado.publico, true);
  assert.equal(marcado.actual, '#entrar');
  assert.equal(marcado.panelOculto, true);
  assert.equal(marcado.foco, 'login-nombre');
  assert.equal(marcado.pasos.length, 3);
  assert.equal(marcado.pasos[0], `Entra al servidor de Minecraft ${t.host} y conéctate como siempre.`);
  assert.equal(marcado.pasos[1], 'Escribe /web codigo en el chat.');
  assert.equal(marcado.pasos[2], 'Copia el código (vale 5 minutos y una sola vez) y escríbelo aquí.');
  assert.deepEqual(marcado.campos, ['nombre|16|vurmito|', 'codigo|9|ABCD-1234|']);
  assert.equal(marcado.autocompletar, 'off');
  assert.equal(marcado.pie, `Servidor Vurmo · https://${t.host}:8443/cuenta`);
  assert.equal(marcado.estilos, 1);
  assert.ok(marcado.nonce, 'the style element carries its nonce');
  await foto('entrar-clara', false);

  // The code field reformats what is typed.
  const codigo = pagina.locator('#login-codigo');
  await codigo.pressSequentially('ab.c d12');
  assert.equal(await codigo.inputValue(), 'ABCD-12');
  await codigo.fill('');
  await codigo.pressSequentially('abcd12345678');
  assert.equal(await codigo.inputValue(), 'ABCD-1234');

  // A refused login shows the server's text, as text.
  await pagina.fill('#login-nombre', '  vurmito ');
  await codigo.fill('ZZZZ-0000');
  await pagina.click('#form-login button[type="submit"]');
  await esperar(() => document.getElementById('login-error').textContent !== '', null, 'el error de entrada');
  assert.equal(await textoDe('#login-error'), 'Código <b>inválido</b> o vencido.');
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('#login-error *').length), 0);
  assert.equal(await visible('vista-login'), true);
  assert.equal(await pagina.evaluate(() => document.querySelector('#form-login button').disabled), false);

  // ----- Login -----
  await codigo.fill('');
  await codigo.pressSequentially('abcd1234');
  await pagina.click('#form-login button[type="submit"]');
  await verAviso('¡Hola, vurmito!');
  const login = (await t.llamadas()).find((l) => l.metodo === 'POST' && l.ruta === '/sesion' && l.cuerpo.codigo === 'ABCD-1234');
  assert.deepEqual(login.cuerpo, { nombre: 'vurmito', codigo: 'ABCD-1234' });
  assert.equal(await codigo.inputValue(), '');
  assert.equal(await visible('vista-panel'), true);
  assert.equal(await visible('vista-login'), false);
  assert.equal(await visible('salir'), true);
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('#nav a')].filter((a) => a.getClientRects().length).map((a) => a.textContent.trim())),
    ['Resumen', 'Personalizar', 'Clan 3', 'Pueblos', 'Buzón', 'Elytras', 'Historial'],
  );
  assert.equal(await textoDe('#nav a[aria-current="page"]'), 'Resumen');
  assert.equal(await textoDe('.saldo-numero'), '2.500');
  assert.ok(
    await pagina.evaluate(async () => (await document.fonts.load('700 20px "Jersey 10 VurmoSync"')).length > 0 && document.fonts.check('700 20px "Jersey 10 VurmoSync"')),
    'the pixel font loads from the packaged file',
  );
  assert.equal(await textoDe('.saldo b'), 'bloques de protección libres');
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelector('.saldo-numero')).fontFamily), FUENTE_PIXEL);
  // Minecraft names keep their case: in the chat-line preview "vurmito" and
  // "VURMITO" are drawn differently.
  const mayusculas = await pagina.evaluate(async () => {
    const nombre = document.querySelector('[aria-label="Vista previa en el chat"] span');
    const estilo = getComputedStyle(nombre);
    const fuente = `${estilo.fontWeight} ${estilo.fontSize} ${estilo.fontFamily}`;
    await document.fonts.load(fuente, 'vurmitoVURMITO');
    const otro = nombre.cloneNode(true);
    otro.textContent = nombre.textContent.toUpperCase();
    nombre.after(otro);
    const anchos = [nombre.getBoundingClientRect().width, otro.getBoundingClientRect().width];
    otro.remove();
    const dibujo = (texto) => {
      const lienzo = document.createElement('canvas');
      lienzo.width = 240;
      lienzo.height = 40;
      const c = lienzo.getContext('2d');
      c.font = fuente;
      c.fillText(texto, 4, 30);
      return lienzo.toDataURL();
    };
    return { texto: nombre.textContent, familia: estilo.fontFamily, anchos, igualDibujado: dibujo('vurmito') === dibujo('VURMITO') };
  });
  assert.equal(mayusculas.texto, 'vurmito');
  assert.equal(mayusculas.familia, FUENTE_PIXEL);
  assert.equal(mayusculas.igualDibujado, false, 'lower case draws as upper case');
  assert.notEqual(mayusculas.anchos[0], mayusculas.anchos[1], JSON.stringify(mayusculas));
  // The grass block: 16 units on 64 px.
  assert.deepEqual(
    await pagina.evaluate(() => { const s = document.querySelector('.saldo svg'); return [s.getAttribute('viewBox'), s.getBoundingClientRect().width, s.querySelectorAll('rect').length]; }),
    ['0 0 16 16', 64, 8],
  );
  const resumen = await pagina.evaluate(() => ({
    invitacion: document.querySelector('.tarjeta .chat')?.textContent,
    cajitas: [...document.querySelectorAll('.cajita')].map((c) => c.innerText.replace(/\s+/g, ' ').trim()),
    vista: document.querySelector('[aria-label="Vista previa en el chat"]').textContent,
    colorNombre: getComputedStyle(document.querySelector('[aria-label="Vista previa en el chat"] span')).color,
  }));
  assert.equal(resumen.invitacion, `[XSS] ${t.hostil}`);
  assert.deepEqual(resumen.cajitas, [
    'Color de nombre rojo Cambiar →',
    'Símbolo Sin símbolo Elegir →',
    'Clan Sin clan Crear o unirme →',
  ]);
  assert.equal(resumen.vista, 'vurmito: ¡hola!');
  assert.equal(resumen.colorNombre, 'rgb(255, 85, 85)');
  assert.ok((await textoDe('#vista-panel')).includes('Te invita Notch<b>. Entrar cuesta 400 bloques.'));
  await foto('resumen-clara');

  // ----- Theme, kept in local storage -----
  const tema = async () => pagina.evaluate(() => [document.documentElement.getAttribute('data-tema'), localStorage.getItem('vurmo-tema'), getComputedStyle(document.body).backgroundColor]);
  await pagina.click('#tema');
  await verAviso('Tema: claro');
  assert.deepEqual(await tema(), ['claro', 'claro', 'rgb(255, 247, 241)']);
  await pagina.click('#tema');
  await verAviso('Tema: oscuro');
  assert.deepEqual(await tema(), ['oscuro', 'oscuro', 'rgb(29, 22, 20)']);
  await foto('resumen-oscura');
  await pagina.click('#tema');
  await verAviso('Tema: auto');
  assert.deepEqual(await tema(), [null, 'auto', 'rgb(255, 247, 241)']);
  await pagina.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await tema())[2], 'rgb(29, 22, 20)');
  await pagina.emulateMedia({ colorScheme: 'light' });
  await limpiarAvisos();

  // ----- Colours -----
  await ir('personalizar');
  const compraColor = boton('Comprar · 500');
  assert.equal(await compraColor.isDisabled(), true, 'nothing picked yet');
  const muestras = await pagina.evaluate(() => [...document.querySelectorAll('.muestras .muestra')].map((m) => `${m.textContent}|${m.getAttribute('aria-pressed')}|${m.classList.contains('propia')}`));
  assert.deepEqual(muestras, [
    'Rojopuesto ahora|true|true',
    'Azul|false|false',
    'Verde lima|false|false',
    'Gris oscurose lee mal en el tab|false|false',
    'Dorado|false|false',
  ]);
  await pagina.click('.muestra:has-text("Rojo")');
  assert.equal(await boton('Usar · gratis').isDisabled(), true, 'the colour worn');
  await pagina.click('.muestra:has-text("Azul")');
  assert.equal(await compraColor.isDisabled(), false);
  await compraColor.click();
  let d = await dialogo();
  assert.deepEqual([d.abierto, d.titulo, d.boton, d.clase, d.bloqueado], [true, '¿Color Azul?', 'Comprar por 500', 'btn confirmar', false]);
  assert.equal(d.texto, 'vurmito: ¡hola! Te quedarán 2.000 bloques libres. Queda guardado en tu cuenta: después puedes volver a él gratis.');
  await foto('comprar-color', false);
  await pagina.click('#modal-aceptar');
  await verAviso('¡Listo! Ya tienes tu color nuevo.');
  const compra = await llamadaA('POST', '/color');
  assert.equal(compra.ruta, '/color');
  assert.equal(compra.cuerpo.color, 'azul');
  assert.match(compra.cuerpo.clave, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(await pagina.evaluate(() => document.querySelector('.muestra[aria-pressed="true"]').textContent), 'Azulpuesto ahora');
  assert.equal(await boton('Comprar · 500').isDisabled(), true, 'the pick is cleared');
  // An owned colour is worn at once, with a key of its own.
  await pagina.click('.muestra:has-text("Rojo")');
  await boton('Usar · gratis').click();
  await verAviso('Te pusiste tu color Rojo (ya era tuyo, gratis).');
  assert.equal(await pagina.evaluate(() => document.getElementById('modal').open), false);
  const usar = await llamadaA('POST', '/color');
  assert.notEqual(usar.cuerpo.clave, compra.cuerpo.clave);
  await boton('Quitar color').click();
  await verAviso('Tu nombre volvió al color normal (sigue guardado).');
  assert.deepEqual((await llamadaA('POST', '/color')).cuerpo, { color: null });

  // ----- Symbols: a refused dialog sends nothing; Escape refuses too -----
  await pagina.click('.ficha:has-text("☠")');
  const antes = (await pedidas()).length;
  await boton('Comprar · 300').click();
  d = await dialogo();
  assert.equal(d.titulo, '¿Símbolo ☠?');
  await pagina.click('#modal-cancelar');
  await boton('Comprar · 300').click();
  await pagina.keyboard.press('Escape');
  await esperar(() => !document.getElementById('modal').open, null, 'que se cierre el diálogo');
  assert.equal((await pedidas()).length, antes);
  await boton('Comprar · 300').click();
  await pagina.click('#modal-aceptar');
  await verAviso('¡Listo! Ya tienes tu símbolo.');
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.ficha.propia')].map((f) => [f.textContent, f.title])),
    [['★✓', '★ (comprado)'], ['☠✓', '☠ (comprado)']],
  );
  await foto('personalizar');
  await limpiarAvisos();

  // ----- Clan: creating -----
  await ir('clan');
  assert.deepEqual(await pagina.evaluate(() => [...document.querySelectorAll('#vista-panel h2')].map((x) => x.textContent)), ['Te invitaron a un clan', 'Crear un clan']);
  assert.ok((await textoDe('#vista-panel')).includes('Cuesta 2.000 bloques en total, repartidos entre los fundadores (de 2 a 10). No se cobra nada hasta que lo fundes. Quien entre después paga 400.'));
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('table tbody tr')].map((r) => `${r.className}|${r.textContent}`)),
    ['destacada|21.000 (mínimo)', '|3667', '|4500'],
  );
  await boton('Crear clan · gratis').click();
  await verAviso('La etiqueta lleva de 2 a 4 letras o números.', true);
  await pagina.locator('#clan-tag').pressSequentially('v!ur5x');
  assert.equal(await pagina.inputValue('#clan-tag'), 'VUR5');
  await pagina.fill('#clan-nombre', ' ab ');
  await boton('Crear clan · gratis').click();
  await verAviso('El nombre lleva de 3 a 24 letras.', true);
  await pagina.fill('#clan-nombre', 'Los Vurmos');
  // The preview follows the form; the presets paint each letter. The tag is
  // the second of its parts after the symbol the player wears.
  const vistaClan = () => pagina.evaluate(() => [...document.querySelectorAll('#preview-clan > span:nth-child(2 of :not(.simbolo)) span')].map((s) => getComputedStyle(s).color));
  assert.deepEqual(await vistaClan(), ['rgb(255, 178, 122)', 'rgb(249, 150, 117)', 'rgb(244, 121, 113)', 'rgb(238, 93, 108)']);
  await pagina.click('.preset:has-text("Arcoíris")');
  assert.deepEqual(await pagina.evaluate(() => [...document.querySelectorAll('.selector input[type=color]')].map((i) => i.value)), ['#ff3b3b', '#3bff6e', '#3b8bff']);
  assert.ok(await boton('− quitar tercero').isVisible());
  await boton('− quitar tercero').click();
  await boton('+ tercer color').click();
  assert.deepEqual(await pagina.evaluate(() => [...document.querySelectorAll('.selector input[type=color]')].map((i) => i.value)), ['#ff3b3b', '#3bff6e', '#ffffff']);
  await pagina.check('input[type=radio][value="basico"]');
  await pagina.click('.selector .muestra:has-text("Dorado")');
  assert.deepEqual(await vistaClan(), []);
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelector('#preview-clan > span:nth-child(2 of :not(.simbolo))')).color), 'rgb(255, 170, 0)');
  await pagina.check('input[type=radio][value="degradado"]');
  await pagina.click('.preset:has-text("Fuego")');
  assert.deepEqual(await vistaClan(), ['rgb(255, 78, 0)', 'rgb(255, 121, 0)', 'rgb(255, 165, 0)', 'rgb(255, 208, 0)']);
  await foto('clan-crear');
  await boton('Crear clan · gratis').click();
  await verAviso('Creaste [VUR5]. Ahora invita a tus fundadores.');
  assert.deepEqual((await llamadaA('POST', '/clan/crear')).cuerpo, { tag: 'VUR5', nombre: 'Los Vurmos', estilo: { tipo: 'degradado', colores: ['#FF4E00', '#FFD000'] } });

  // ----- Clan: forming, inviting, founding -----
  let panel = await textoDe('#vista-panel');
  assert.ok(panel.includes('[VUR5] Los Vurmos'), panel);
  assert.ok(panel.includes('Sin fundar'));
  assert.ok(panel.includes('Vence en 48 h si no se funda. Fundarlo cuesta 2.000, repartido así:'), panel);
  assert.ok(panel.includes('vurmito líder1.000✔ sí'), panel);
  assert.ok(panel.includes('Falta al menos otro fundador que acepte la invitación.'));
  assert.ok(panel.includes('Todavía no se cobró nada. Si lo cancelas, los fundadores quedan libres.'));
  assert.equal(await boton('Fundar clan').isDisabled(), true);
  assert.equal(await pagina.evaluate(() => [...document.querySelectorAll('#vista-panel h2')].map((x) => x.textContent).join('|')), 'Invitar|Cancelar el clan');

  const buscar = pagina.locator('#buscar-jugador');
  await buscar.pressSequentially('vu');
  await esperar(() => !document.getElementById('sugerencias').hidden, null, 'las sugerencias');
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('#sugerencias li')].map((l) => `${l.textContent}|${l.getAttribute('aria-disabled')}`)),
    ['vurmito(eres tú)|true', 'vurmo_steveinvitar|null', 'vurmaloya está en [ABC]|true'],
  );
  await llamadaA('GET', '/jugadores?q=vu');
  // The search is refused inside the program (the relay's path rule); in a
  // browser it goes out. Either way the list stays until a reply comes.
  await buscar.fill('vu!(');
  if (t.nombre === 'app') {
    await esperar(() => !document.getElementById('banner').hidden, null, 'el aviso sin conexión');
    assert.equal(await textoDe('#banner'), 'No hay conexión con el servidor. Revisa tu internet.');
    assert.equal(await pagina.evaluate(() => document.querySelectorAll('#sugerencias li').length), 3);
  } else {
    await esperar(() => document.getElementById('sugerencias').textContent === 'Nadie empieza con «vu!(»', null, 'la lista vacía');
    await llamadaA('GET', '/jugadores?q=vu!(');
  }
  await buscar.fill('vurmo');
  await esperar(() => document.getElementById('sugerencias').textContent === 'vurmo_steveinvitar', null, 'una sugerencia');
  assert.equal(await visible('banner'), false, 'a reply hides the banner');
  await buscar.press('Enter');
  await verAviso('Invitaste a vurmo_steve. La invitación dura 24 h.');
  assert.ok((await textoDe('#vista-panel')).includes('Invitaciones pendientes vurmo_steve (vencen en 24 h)'));

  // The refresh waits while a text field has the focus, then redraws.
  await t.controlar({ tipo: 'acepta', nombre: 'vurmo_steve' });
  await pagina.focus('#buscar-jugador');
  // A refresh that started before the focus may still be on its way.
  await pagina.waitForTimeout(150);
  const sinYo = (await t.llamadas()).length;
  await refrescar();
  await pagina.waitForTimeout(300);
  assert.equal((await t.llamadas()).length, sinYo, 'no refresh with an input focused');
  await pagina.evaluate(() => document.activeElement.blur());
  await refrescar();
  await esperar(() => document.getElementById('vista-panel').textContent.includes('vurmo_steve1.000✔ sí'), null, 'el segundo fundador');
  assert.equal(await boton('Fundar clan').isDisabled(), false);
  await foto('clan-formando');
  await boton('Fundar clan').click();
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.texto], [
    '¿Fundar [VUR5]?',
    'Fundar y cobrar',
    'Se cobra a cada fundador su parte en el mismo momento. Tú pagas 1.000. Te quedarán 700 bloques libres. No se devuelve.',
  ]);
  await pagina.click('#modal-aceptar');
  await verAviso('¡Se fundó [VUR5]!');
  await llamadaA('POST', '/clan/fundar');
  await limpiarAvisos();

  // ----- Clan: founded, with its square, changes and members -----
  panel = await textoDe('#vista-panel');
  assert.ok(panel.includes('Activo'));
  assert.ok(panel.includes('2 de 10 integrantes.'));
  assert.ok(panel.includes('Tu pueblo todavía no tiene plaza. Entra al juego, párate en la plaza (dentro de un claim de alguien del clan) y escribe /clan plaza. La primera vez es gratis.'), panel);
  assert.ok(panel.includes('Eres el líder: antes de salir pasa el liderazgo a otro integrante.'));
  assert.equal(await boton('Salir del clan').isDisabled(), true);
  await t.controlar({ tipo: 'plaza' });
  await refrescar();
  await esperar(() => document.getElementById('vista-panel').textContent.includes('● Activa en mundo<b> · 1.234 visitas. Cualquiera viaja gratis con /pueblo VUR5.'), null, 'la plaza activa');
  assert.ok((await textoDe('#vista-panel')).includes('Para moverla, párate en el lugar nuevo y escribe /clan plaza en el juego (800, lo pagas tú).'));
  await foto('clan-activo');
  await t.controlar({ tipo: 'plaza-rota' });
  await refrescar();
  await esperar(() => document.querySelector('.caja-error')?.textContent === 'Desactivada: el claim <i>ya no existe</i>. Vuelve a ponerla con /clan plaza en un claim del clan.', null, 'la plaza desactivada');
  await boton('Quitar la plaza').click();
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.clase], ['¿Quitar la plaza?', 'Quitar', 'btn peligro']);
  await pagina.click('#modal-aceptar');
  await verAviso('Quitaste la plaza.');

  await pagina.fill('#nuevo-nombre', '  Los Nuevos  ');
  await boton('Cambiar nombre').click();
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.texto], ['¿Cambiar el nombre?', 'Pagar 300', 'Los cambios del clan los paga solo el líder: 300 bloques. Te quedarán 400 bloques libres. No sueltes claims para pagar: tu base quedaría sin protección.']);
  await pagina.click('#modal-aceptar');
  await verAviso('Listo, el clan se actualizó.');
  const cambio = (await llamadaA('POST', '/clan/cambiar')).cuerpo;
  assert.deepEqual([cambio.campo, cambio.valor, cambio.version, typeof cambio.clave], ['nombre', 'Los Nuevos', 1, 'string']);
  await t.controlar({ tipo: 'libres', libres: 100 });
  await refrescarYEsperar();
  await pagina.fill('#nuevo-tag', 'ab');
  await boton('Cambiar etiqueta').click();
  d = await dialogo();
  assert.equal(d.texto, 'Los cambios del clan los paga solo el líder: 300 bloques. Te faltan 200 bloques.');
  assert.equal(d.bloqueado, false, 'the API decides whether the player can pay');
  await pagina.click('#modal-aceptar');
  await verAviso('No te alcanzan los bloques.', true);
  await t.controlar({ tipo: 'libres', libres: 5000 });
  await refrescarYEsperar();

  await pagina.click('tr:has-text("vurmo_steve") >> text=Expulsar');
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.clase, d.texto], ['¿Expulsar a vurmo_steve?', 'Expulsar', 'btn peligro', 'Si entró hace menos de 24 horas se le devuelve lo que pagó.']);
  await pagina.click('#modal-aceptar');
  await verAviso('Expulsaste a vurmo_steve.');
  assert.ok((await textoVisible('#vista-panel')).startsWith('Tu clan [VUR5] quedó con 1 integrante. Mantiene la etiqueta, pero se disuelve en 3 día(s) si no entra nadie. Invita a alguien desde la pestaña Clan.'));

  // Leaving: the lock of the rules, restarted with the wait the API gives.
  await boton('Salir del clan').click();
  d = await dialogo();
  assert.equal(d.titulo, '¿Salir de [VUR5]?');
  assert.equal(d.texto, 'No se devuelven bloques. Para volver tendrías que pagar 400 de nuevo. Lee con calma: el botón se activa en unos segundos.');
  assert.equal(d.bloqueado, true);
  await esperar(() => document.getElementById('modal-aceptar').textContent === 'Salir del clan (2)', null, 'la espera de la API');
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelector('#modal-aceptar span')).fontFamily), FUENTE_PIXEL);
  await foto('salir-clan', false);
  await esperar(() => document.getElementById('modal-aceptar').textContent === 'Salir del clan (1)', null, 'la cuenta atrás');
  await esperar(() => !document.getElementById('modal-aceptar').disabled, null, 'el botón libre');
  assert.equal((await dialogo()).boton, 'Salir del clan');
  await pagina.click('#modal-aceptar');
  await verAviso('Saliste de [VUR5].');
  assert.deepEqual((await llamadaA('POST', '/clan/salir')).cuerpo, { token: 'salida-77' });
  await limpiarAvisos();

  // ----- Joining clans from invitations, or turning one down -----
  await ir('resumen');
  assert.equal(await textoDe('#insignia-clan'), '3');
  assert.ok((await textoDe('#vista-panel')).includes('Te invita Creeper. Si se funda pagarás como máximo 700 (menos si se unen más).'));
  const fila = (tag) => pagina.locator('.tarjeta .fila.separada', { has: pagina.locator(`.chat:has-text("[${tag}]")`) });
  await fila('NO').getByRole('button', { name: 'Rechazar' }).click();
  await verAviso('Rechazaste la invitación.');
  assert.deepEqual((await llamadaA('POST', '/clan/rechazar')).cuerpo, { tag: 'NO' });
  assert.equal(await textoDe('#insignia-clan'), '2');
  // A forming clan's invitation is taken without asking: nothing is charged yet.
  await fila('FRM').getByRole('button', { name: 'Aceptar' }).click();
  await verAviso('Eres fundador. No se cobra nada hasta que lo funden.');
  assert.equal(await pagina.evaluate(() => document.getElementById('modal').open), false);
  assert.equal((await llamadaA('POST', '/clan/aceptar')).cuerpo.tag, 'FRM');
  assert.ok((await textoVisible('#vista-panel')).includes('Clan [FRM] Los Formando (sin fundar) Ver →'));
  assert.equal(await textoDe('[aria-label="Vista previa en el chat"]'), '☠ vurmito: ¡hola!', 'no tag while the clan is forming');
  await ir('clan');
  panel = await textoDe('#vista-panel');
  assert.ok(panel.includes('Esperando a que el líder lo funde. No se te cobra nada hasta entonces.'), panel);
  assert.ok(panel.includes('Creeper líder'), panel);
  assert.ok(panel.includes('Si sales no se devuelven bloques.'), panel);
  assert.deepEqual(await pagina.evaluate(() => [...document.querySelectorAll('#vista-panel h2')].map((x) => x.textContent)), ['Salir del clan']);
  // A founded clan's invitation asks first, with the price and what is left.
  await ir('resumen');
  await fila('XSS').getByRole('button', { name: 'Aceptar' }).click();
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.clase], ['¿Entrar a [XSS]?', 'Pagar 400 y entrar', 'btn confirmar']);
  assert.equal(d.texto, `Entrar a ${t.hostil} cuesta 400 bloques. No se devuelve si sales. Te quedarán 4.600 bloques libres.`);
  await pagina.click('#modal-cancelar');
  const ultimaPedida = (await pedidas()).at(-1);
  assert.deepEqual([ultimaPedida.ruta, ultimaPedida.cuerpo.tag], ['/clan/aceptar', 'FRM'], 'cancelling sends nothing');
  await fila('XSS').getByRole('button', { name: 'Aceptar' }).click();
  await pagina.click('#modal-aceptar');
  await verAviso('¡Entraste a [XSS]!');
  assert.equal(await pagina.evaluate(() => document.getElementById('insignia-clan').hidden), true);
  assert.equal(await textoDe('.saldo-numero'), '4.600');
  await ir('clan');
  panel = await textoDe('#vista-panel');
  assert.ok(panel.includes('Tu pueblo todavía no tiene plaza. La pone el líder desde el juego.'), panel);
  assert.ok(panel.includes('Si sales no se devuelven bloques y para volver tendrías que pagar 400 de nuevo.'), panel);
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('#vista-panel td button').length), 0, 'only the leader runs the members');
  await boton('Salir del clan').click();
  assert.equal(
    (await dialogo()).texto,
    'No se devuelven bloques. Para volver tendrías que pagar 400 de nuevo. El clan quedará con 1 integrante y se disolverá en 3 días si no entra nadie. Lee con calma: el botón se activa en unos segundos.',
  );
  await esperar(() => !document.getElementById('modal-aceptar').disabled, null, 'el botón libre');
  await pagina.click('#modal-aceptar');
  await verAviso('Saliste de [XSS].');
  await limpiarAvisos();

  // ----- Towns, and a server restart on the way -----
  await t.controlar({ tipo: 'fallo', ruta: '/pueblos', estado: 503 });
  await ir('pueblos');
  await verAviso('El servidor se está reiniciando.', true);
  assert.equal(await textoDe('#banner'), 'El servidor de Minecraft se está reiniciando (pasa a las 08:00 y 20:00). Vuelve en un minuto.');
  assert.equal(await textoVisible('#tarjeta-pueblos'), 'Pueblos Cargando…');
  await ir('resumen');
  await ir('pueblos');
  await esperar(() => document.querySelectorAll('.pueblo').length === 2, null, 'los pueblos');
  assert.equal(await visible('banner'), false);
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.pueblo')].map((p) => p.textContent)),
    [`[ABC] ${t.hostil}4 integrantes · 1.234 visitas/pueblo ABCCopiar`, '[ZZ] Zeta2 integrantes · 5 visitas/pueblo ZZCopiar'],
  );
  // A basic style whose colour is not in the catalogue is white.
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelectorAll('.pueblo .chat > span:nth-child(2)')[1]).color), 'rgb(255, 255, 255)');
  await pagina.click('.pueblo:has-text("ABC") >> text=Copiar');
  await verAviso('Copiado: /pueblo ABC (pégalo en el chat del juego)');
  assert.equal(await pagina.evaluate(() => navigator.clipboard.readText()), '/pueblo ABC');
  await foto('pueblos');
  await limpiarAvisos();

  // ----- Mailbox, with the staff view -----
  await ir('buzon');
  await esperar(() => !document.getElementById('tarjeta-buzon-staff').hidden, null, 'la lista del staff');
  assert.ok((await textoDe('#tarjeta-buzon')).includes('Te quedan 3 hoy (máximo 3 al día, uno cada 10 min).'));
  assert.equal(await textoDe('.contador'), '0/500');
  assert.equal(await pagina.getAttribute('#buzon-texto', 'placeholder'), '¿Qué agregarías o cambiarías en el servidor?');
  await pagina.check('input[name="buzon-tipo"][value="RECLAMO"]');
  assert.equal(await pagina.getAttribute('#buzon-texto', 'placeholder'), '¿Qué te molesta? Cuéntanos qué pasó.');
  await pagina.locator('#buzon-texto').pressSequentially(' corto ');
  assert.equal(await textoDe('.contador'), '7/500');
  await boton('Enviar').click();
  await verAviso('Escribe un poco más (mínimo 10 caracteres).', true);
  // The refresh leaves a half-written message alone here.
  await pagina.evaluate(() => document.activeElement.blur());
  await refrescar();
  await pagina.waitForTimeout(200);
  assert.equal(await pagina.inputValue('#buzon-texto'), ' corto ');
  await pagina.fill('#buzon-texto', 'Un reclamo <b>largo</b>\ncon dos líneas.');
  await boton('Enviar').click();
  await verAviso('¡Gracias! Quedó como #3. El staff lo va a leer.');
  assert.deepEqual((await t.llamadas()).find((l) => l.metodo === 'POST' && l.ruta === '/buzon').cuerpo, { tipo: 'RECLAMO', texto: 'Un reclamo <b>largo</b>\ncon dos líneas.' });
  assert.equal(await pagina.inputValue('#buzon-texto'), '');
  await esperar(() => document.querySelectorAll('#tarjeta-buzon-mios .envio').length === 2, null, 'la lista propia');
  const mios = await pagina.evaluate(() => [...document.querySelectorAll('#tarjeta-buzon-mios .envio')].map((e) => [...e.children].map((c) => c.textContent)));
  assert.equal(mios[1][0].slice(0, 'ReclamoNuevo#3 · '.length), 'ReclamoNuevo#3 · ');
  assert.deepEqual(mios[1].slice(1), ['Un reclamo <b>largo</b>\ncon dos líneas.']);
  assert.deepEqual(mios[0].slice(1), ['Más pistas de elytras.', 'admin: Listo, hay una nueva <i>pista</i>.']);
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelector('#tarjeta-buzon-mios .texto')).whiteSpace), 'pre-wrap');
  const staff = await textoDe('#tarjeta-buzon-staff');
  assert.ok(staff.startsWith('Buzón del servidor staff'), staff);
  assert.ok(staff.includes('2 nuevos'), staff);
  assert.ok(staff.includes('· griefer<b> · desde juego'), staff);
  assert.ok(staff.includes('Se cae el servidor <script>window.__xss=1</script> cada noche.'), staff);
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('#tarjeta-buzon-staff .envio')].map((e) => [...e.querySelectorAll('.acciones-staff button')].map((b) => b.textContent).join(','))),
    ['Leído,Hecho,Descartado', 'Leído,Hecho,Descartado'],
  );
  await pagina.fill('[aria-label="Respuesta a #1"]', '  Lo estamos viendo.  ');
  await pagina.click('.envio:has([aria-label="Respuesta a #1"]) >> text=Leído');
  await verAviso('#1 quedó como leído.');
  assert.deepEqual((await t.llamadas()).filter((l) => l.ruta === '/buzon/estado').at(-1).cuerpo, { id: 1, estado: 'LEIDO', respuesta: 'Lo estamos viendo.' });
  await esperar(() => document.querySelectorAll('#tarjeta-buzon-staff .envio').length === 1, null, 'la lista del staff recargada');
  await pagina.selectOption('#buzon-filtro', '');
  await esperar(() => document.getElementById('tarjeta-buzon-staff').textContent.includes('Página 1 de 3'), null, 'las páginas');
  await llamadaA('GET', '/buzon/todo?estado=&pagina=1');
  assert.equal(await boton('← Anteriores').isDisabled(), true);
  await boton('Siguientes →').click();
  await esperar(() => document.getElementById('tarjeta-buzon-staff').textContent.includes('Página 2 de 3'), null, 'la página 2');
  await llamadaA('GET', '/buzon/todo?estado=&pagina=2');
  await foto('buzon');
  await limpiarAvisos();

  // ----- History and open logins -----
  await ir('historial');
  await esperar(() => document.querySelectorAll('#tarjeta-historial tbody tr').length > 0, null, 'el historial');
  const filas = await pagina.evaluate(() => [...document.querySelectorAll('#tarjeta-historial tbody tr')].map((r) => [...r.cells].map((c) => c.innerText.replace(/\n/g, ' / '))));
  assert.ok(filas.length >= 5, JSON.stringify(filas));
  assert.deepEqual(filas.at(-1).slice(1), ['otro tipo_raro / desde admin', '\u22121.500', 'En revisión']);
  assert.deepEqual(filas.at(-2).slice(1), ['Color de nombre / rojo · desde web', '\u2212500', 'Pagado']);
  assert.deepEqual(filas[0].slice(1, 3), ['Entrar a un clan / XSS · desde app', '\u2212400']);
  assert.deepEqual(filas[1].slice(1, 3), ['Cambio del clan / nombre · desde app', '\u2212300']);
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.sesiones li')].map((l) => l.textContent.replace(/último uso .*/, ''))),
    ['App VurmoSync · desde 127.0.0.1 · ', 'Navegador · desde 10.0.0.7<b> · '],
  );
  await foto('historial');
  const antesDeCerrar = (await pedidas()).length;
  await boton('Cerrar todas las sesiones').click();
  d = await dialogo();
  assert.deepEqual([d.titulo, d.boton, d.clase], ['¿Cerrar todas las sesiones?', 'Cerrar todas', 'btn peligro']);
  await pagina.click('#modal-cancelar');
  assert.equal((await pedidas()).length, antesDeCerrar);
  await boton('Cerrar todas las sesiones').click();
  await pagina.click('#modal-aceptar');
  await verAviso('Cerraste todas las sesiones.');
  assert.equal(await visible('vista-login'), true);
  assert.equal(await visible('salir'), false);
  // The session is really gone: a new start shows the login view.
  await pagina.reload({ waitUntil: 'load' });
  await esperar(() => !document.getElementById('vista-login').hidden, null, 'la entrada tras cerrar todas');
  assert.equal(await textoDe('#login-error'), '');

  // ----- The public ranking -----
  await pagina.evaluate(() => { location.hash = 'elytras'; });
  await esperar(() => document.getElementById('elytras-cuenta') !== null, null, 'el ranking público');
  const rankingPublico = await pagina.evaluate(() => ({
    nav: [...document.querySelectorAll('#nav a')].filter((a) => a.getClientRects().length).map((a) => `${a.textContent}|${a.getAttribute('aria-current')}`),
    login: document.getElementById('vista-login').hidden,
    cuenta: document.getElementById('elytras-cuenta').textContent,
    cabecera: document.querySelector('#tarjeta-elytras .fila').textContent,
    premios: [...document.querySelectorAll('#tarjeta-elytras .premios li')].map((l) => l.textContent),
    destacadas: document.querySelectorAll('.destacada').length,
  }));
  assert.deepEqual(rankingPublico.nav, ['Entrar|null', 'Elytras|page']);
  assert.equal(rankingPublico.login, true);
  assert.match(rankingPublico.cuenta, /^Faltan 3d 04:\d\d:\d\d para los premios$/);
  // The countdown keeps its width as its digits change: the page's clock set
  // so that it reads 1d 11:11:1x, then 2d 22:22:2x.
  const cuentaCon = (dias, horas) =>
    pagina.evaluate(async ([d, h]) => {
      const e = document.getElementById('elytras-cuenta');
      const m = /^Faltan 3d 04:(\d\d):(\d\d)/.exec(e.textContent);
      const falta = 3 * 86_400 + 4 * 3600 + Number(m[1]) * 60 + Number(m[2]);
      const quiero = d * 86_400 + h * 3600 + h * 60 + h;
      const ahora = Date.now() + (falta - quiero) * 1000;
      const real = Date.now;
      Date.now = () => ahora;
      await new Promise((r) => setTimeout(r, 1300));
      // The clock's jump reloads the ranking, which draws a new countdown.
      const ahoraE = document.getElementById('elytras-cuenta');
      const rango = document.createRange();
      rango.selectNodeContents(ahoraE);
      const r = { texto: ahoraE.textContent, ancho: rango.getBoundingClientRect().width };
      Date.now = real;
      await new Promise((r) => setTimeout(r, 1100));
      return r;
    }, [dias, horas]);
  const cuentaUnos = await cuentaCon(1, 11);
  const cuentaDoses = await cuentaCon(2, 22);
  assert.match(cuentaUnos.texto, /^Faltan 1d 11:11:1\d para los premios$/);
  assert.match(cuentaDoses.texto, /^Faltan 2d 22:22:2\d para los premios$/);
  // Within a rounding of the face's advances, far below a screen pixel.
  assert.ok(
    Math.abs(cuentaUnos.ancho - cuentaDoses.ancho) < 0.5,
    `«${cuentaUnos.texto}» is ${cuentaUnos.ancho} px wide, «${cuentaDoses.texto}» ${cuentaDoses.ancho} px`,
  );
  assert.equal(rankingPublico.cabecera, 'Desafío de elytras✨ Evento especial');
  assert.deepEqual(rankingPublico.premios, ['🥇 1.º lugar: Capa <b>dorada</b>', '🥈 2.º lugar: 500 bloques', '4.º lugar: Un pastel', '🎖️ Por participar: Cohetes x16']);
  assert.equal(rankingPublico.destacadas, 0, 'nobody logged in, nothing highlighted');
  assert.match(await textoDe('#tarjeta-elytras'), /Cierre: [a-záéíóú]+, \d+ de [a-z]+, \d\d:\d\d \(hora de Chile\)\. Se juega en el servidor: busca las pistas de anillos\./);
  const tops = () =>
    pagina.evaluate(() => ({
      pista: document.querySelector('[aria-label="Pista"]')?.selectedOptions[0].textContent,
      modo: document.querySelector('[aria-label="Modo"]')?.value ?? null,
      modos: [...(document.querySelector('[aria-label="Modo"]')?.options ?? [])].map((o) => o.textContent),
      categoria: document.querySelector('[role=tab][aria-selected=true]').textContent,
      tablas: [...document.querySelectorAll('.tops > div')].map((t) => [t.querySelector('h3').textContent, ...[...t.querySelectorAll('tbody tr')].map((r) => `${r.className}|${r.textContent}`), t.querySelector('p')?.textContent].filter(Boolean)),
    }));
  let top = await tops();
  assert.equal(top.pista, 'Cañón <i>rojo</i>');
  assert.equal(top.modo, 'cohetes');
  assert.deepEqual(top.modos, ['Planeo', 'Con cohetes']);
  assert.equal(top.categoria, 'Solo');
  assert.deepEqual(top.tablas, [
    ['Top de la semana', '|🥇VURMITO0:51.2001.20030', '|🥈rápido<img src=x>0:51.20090030', '|🥉tercero0:58.000530'],
    ['Top histórico', '|🥇leyenda0:45.000030'],
  ]);
  await pagina.click('[role=tab]:has-text("Trío")');
  top = await tops();
  assert.deepEqual(top.tablas, [
    ['Top de la semana', 'Nadie todavía esta semana. ¡Sé el primero!'],
    ['Top histórico', 'Todavía no hay tiempos en esta categoría.'],
  ]);
  await pagina.selectOption('[aria-label="Pista"]', { label: 'Isla' });
  top = await tops();
  assert.deepEqual([top.pista, top.modo, top.categoria], ['Isla', null, 'Trío']);
  await pagina.click('[role=tab]:has-text("Solo")');
  assert.deepEqual((await tops()).tablas[0], ['Top de la semana', '|🥇isleño2:00.000312']);
  const ganadores = await pagina.evaluate(() => [...document.querySelectorAll('#tarjeta-elytras-ganadores .semana')].map((s) => s.innerText.split('\n')));
  assert.deepEqual(ganadores, [
    ['Semana del 5 de enero', '🥇 vurmito Cañón · Solo · 0:52.000', '🎁 Capa <b>', '🥈 segundo cañon · Solo · 0:59.000'],
    ['Semana del 29 de diciembre · cerrada a mano', '🥇 antiguo isla · Dúo · 2:10.000'],
  ]);
  await foto('elytras-publico');

  // A failed load keeps the last good document, with a warning.
  await t.controlar({ tipo: 'ranking', estado: 404 });
  await pagina.evaluate(() => { location.hash = 'entrar'; });
  await pagina.evaluate(() => { location.hash = 'elytras'; });
  await esperar(() => document.querySelector('#tarjeta-elytras .caja-aviso')?.textContent === 'El ranking todavía no está publicado. Vuelve en un rato. (mostramos lo último que cargó)', null, 'el aviso del ranking');
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('.tops tbody tr').length > 0), true);
  await t.controlar({ tipo: 'ranking', doc: { formato: 2 } });
  await pagina.evaluate(() => { location.hash = 'entrar'; location.hash = 'elytras'; });
  await esperar(() => document.querySelector('#tarjeta-elytras .caja-aviso')?.textContent.startsWith('El ranking viene en un formato nuevo: actualiza la página (o la app).'), null, 'el formato nuevo');
  // A 200 that is not JSON: inside the program the relay gives null (a new
  // format); in a browser the body does not parse (no connection).
  await t.controlar({ tipo: 'ranking', texto: 'no es json' });
  await pagina.evaluate(() => { location.hash = 'entrar'; location.hash = 'elytras'; });
  const esperado = t.nombre === 'app' ? 'El ranking viene en un formato nuevo' : 'Sin conexión con el ranking. Lo intentamos de nuevo en un minuto.';
  await esperar((e) => document.querySelector('#tarjeta-elytras .caja-aviso')?.textContent.startsWith(e), esperado, 'el ranking que no es JSON');
  await t.controlar({ tipo: 'ranking', estado: 200 });

  // ----- Logged in again: the player's own rows stand out -----
  await pagina.evaluate(() => { location.hash = 'entrar'; });
  await pagina.fill('#login-nombre', 'vurmito');
  await pagina.locator('#login-codigo').pressSequentially('abcd1234');
  await pagina.click('#form-login button[type="submit"]');
  await verAviso('¡Hola, vurmito!');
  assert.equal(await textoDe('#nav a[aria-current="page"]'), 'Resumen', '#entrar with somebody logged in shows the summary');
  await ir('elytras');
  await esperar(() => document.querySelectorAll('.tops tbody tr').length > 0, null, 'las tablas');
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.destacada')].map((r) => r.textContent)),
    ['🥇 vurmito Cañón · Solo · 0:52.000🎁 Capa <b>'],
  );
  // The player's own winner line stands out from the others.
  const ganadora = await pagina.evaluate(() => {
    const estilo = (e) => {
      const c = getComputedStyle(e);
      return { fondo: c.backgroundColor, peso: c.fontWeight };
    };
    return {
      propia: estilo(document.querySelector('#tarjeta-elytras-ganadores li.destacada')),
      otra: estilo(document.querySelector('#tarjeta-elytras-ganadores li:not(.destacada)')),
    };
  });
  assert.notEqual(ganadora.propia.fondo, ganadora.otra.fondo, JSON.stringify(ganadora));
  assert.notEqual(ganadora.propia.fondo, 'rgba(0, 0, 0, 0)');
  assert.equal(ganadora.propia.peso, '700');
  await pagina.selectOption('[aria-label="Pista"]', { index: 0 });
  await pagina.selectOption('[aria-label="Modo"]', 'cohetes');
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.tops .destacada')].map((r) => r.textContent)),
    ['🥇VURMITO tú0:51.2001.20030'],
  );
  // The same highlight as a table row of the player's.
  assert.equal(
    await pagina.evaluate(() => getComputedStyle(document.querySelector('#tarjeta-elytras-ganadores li.destacada')).backgroundColor),
    await pagina.evaluate(() => getComputedStyle(document.querySelector('.tops tr.destacada td')).backgroundColor),
  );
  await pagina.click('[role=tab]:has-text("Dúo")');
  assert.deepEqual(
    await pagina.evaluate(() => [...document.querySelectorAll('.tops .destacada')].map((r) => r.textContent)),
    ['🥇Equipo sol tú1:02.0005030'],
  );
  await foto('elytras');

  // ----- No connection: the banner; logout still ends the session here -----
  await t.sinRed(true);
  await pagina.click('#salir');
  await verAviso('Cerraste sesión.');
  assert.equal(await textoDe('#banner'), 'No hay conexión con el servidor. Revisa tu internet.');
  assert.equal(await visible('vista-panel'), true, 'the fragment is #elytras: the public ranking');
  await pagina.evaluate(() => { location.hash = 'entrar'; });
  await pagina.reload({ waitUntil: 'load' });
  await esperar(() => document.getElementById('login-error').textContent !== '', null, 'el error al iniciar');
  assert.equal(await textoDe('#login-error'), 'Sin conexión con el servidor.');
  assert.equal(await visible('banner'), true);
  await t.sinRed(false);

  // ----- The stored theme applies at load -----
  await pagina.evaluate(() => localStorage.setItem('vurmo-tema', 'oscuro'));
  await pagina.reload({ waitUntil: 'load' });
  await esperar(() => document.documentElement.getAttribute('data-tema') === 'oscuro', null, 'el tema guardado');
  await foto('entrar-oscura', false);
  await pagina.evaluate(() => localStorage.setItem('vurmo-tema', 'rosa'));
  await pagina.reload({ waitUntil: 'load' });
  await esperar(() => document.documentElement.getAttribute('data-tema') === 'rosa', null, 'un tema desconocido');
  await pagina.click('#tema');
  await verAviso('Tema: auto');
  assert.equal(await pagina.evaluate(() => localStorage.getItem('vurmo-tema')), 'auto');

  // ----- Small screens -----
  await pagina.setViewportSize({ width: 420, height: 800 });
  await foto('movil', false);
  await pagina.setViewportSize({ width: 980, height: 700 });

  // ----- Long unbroken texts from the server stay inside their tiles -----
  // Inside the program the stand-in API lives in the page, so it changes
  // after the reload; in a browser before it, and the session is still open
  // there (the logout above never reached the server).
  if (t.nombre !== 'app') await t.controlar({ tipo: 'largos' });
  await pagina.reload({ waitUntil: 'load' });
  await esperar(() => !document.getElementById('vista-login').hidden || !document.getElementById('vista-panel').hidden, null, 'la página');
  if (t.nombre === 'app') await t.controlar({ tipo: 'largos' });
  if (await visible('vista-login')) {
    await pagina.fill('#login-nombre', 'vurmito');
    await pagina.locator('#login-codigo').pressSequentially('abcd1234');
    await pagina.click('#form-login button[type="submit"]');
  }
  await esperar(() => document.querySelector('#nav a[aria-current="page"]')?.getAttribute('href') === '#resumen', null, 'el resumen');
  // Every element and text of a tile inside the tile's box (the ✓ badge of
  // an owned symbol sits on its corner on purpose).
  const desbordes = () =>
    pagina.evaluate(() => {
      const fuera = [];
      const tiles = '.tarjeta, .muestra, .ficha, .cajita, .pueblo, .fila.separada > *, .chat, .btn, .btn-mc';
      for (const tile of document.querySelectorAll(`#vista-panel :is(${tiles})`)) {
        const caja = tile.getBoundingClientRect();
        const recorrido = document.createTreeWalker(tile, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
        for (let n = recorrido.nextNode(); n; n = recorrido.nextNode()) {
          if (n.nodeType === Node.ELEMENT_NODE ? n.closest('.marca-propia') : n.parentElement.closest('.marca-propia')) continue;
          let r;
          if (n.nodeType === Node.TEXT_NODE) {
            if (!n.textContent.trim()) continue;
            const rango = document.createRange();
            rango.selectNodeContents(n);
            r = rango.getBoundingClientRect();
          } else r = n.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) continue;
          if (r.left < caja.left - 1 || r.right > caja.right + 1 || r.top < caja.top - 1 || r.bottom > caja.bottom + 1) {
            const nombre = (e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
            const que = n.nodeType === Node.TEXT_NODE ? `«${n.textContent.slice(0, 24)}»` : nombre(n);
            fuera.push(`${que} sale de ${nombre(tile)}`);
          }
        }
      }
      return [...new Set(fuera)];
    });
  for (const ancho of [980, 420]) {
    await pagina.setViewportSize({ width: ancho, height: 800 });
    for (const seccion of ['resumen', 'personalizar', 'clan', 'pueblos']) {
      await ir(seccion);
      if (seccion === 'pueblos') await esperar(() => document.querySelectorAll('.pueblo').length === 3, null, 'los pueblos');
      assert.deepEqual(await desbordes(), [], `${seccion} a ${ancho} px`);
      if (ancho === 420) await foto(`largos-${seccion}`);
    }
  }
  await pagina.setViewportSize({ width: 980, height: 700 });
}

// ---------- Driver ----------

async function probar(nombre, contexto, preparar) {
  const pagina = await contexto.newPage();
  const errores = [];
  const avisosCsp = [];
  pagina.on('console', (m) => {
    anotar(`${nombre} consola ${m.type()}: ${m.text()}`);
    if (/Content Security Policy/i.test(m.text())) avisosCsp.push(m.text());
  });
  pagina.on('pageerror', (e) => {
    anotar(`${nombre} error de página: ${e.message}`);
    errores.push(e.message);
  });
  pagina.on('dialog', (dlg) => {
    errores.push(`a native dialog opened: ${dlg.message()}`);
    dlg.dismiss();
  });
  pagina.on('requestfailed', (p) => anotar(`${nombre} petición fallida: ${p.url()} ${p.failure()?.errorText}`));
  const t = await preparar(pagina);
  try {
    await recorrido({ ...t, pagina, nombre });
  } catch (e) {
    await pagina.screenshot({ path: path.join(artefactos, `cuenta-${nombre}-fallo.png`), fullPage: true }).catch(() => {});
    writeFileSync(path.join(artefactos, `cuenta-${nombre}-fallo.html`), await pagina.content().catch(() => ''));
    throw e;
  }
  const final = await pagina.evaluate(() => ({
    violaciones: window.__violaciones,
    xss: window.__xss ?? null,
    imagenes: [...document.images].map((i) => i.getAttribute('src')),
  }));
  assert.deepEqual(final.violaciones, [], `content-policy violations: ${final.violaciones.join('; ')}`);
  assert.deepEqual(avisosCsp, []);
  assert.equal(final.xss, null);
  assert.deepEqual(final.imagenes, ['icono.png']);
  assert.deepEqual(errores, []);
  const llamadas = await t.llamadas();
  await pagina.close();
  return llamadas;
}

async function principal() {
  // The stand-in relay answers the shared table as the program does.
  const tabla = rutasCompartidas();
  for (const { ruta, permitida } of tabla) assert.equal(rutaPermitida(ruta), permitida, `stand-in relay, ${ruta}`);
  const paginas = await arrancarServidorPaginas(servidorBin);
  const sitio = await arrancarSitio(paginas);
  const perfil = mkdtempSync(path.join(tmpdir(), 'vurmo-chromium-'));
  const origenes = [`http://127.0.0.1:${paginas.puerto}`, `http://127.0.0.1:${sitio.puerto}`];
  let contexto;
  try {
    contexto = await abrirChromium(perfil, origenes, { timezoneId: 'America/Santiago' });
    for (const o of origenes) await contexto.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: o });

    const enviadas = await probar('app', contexto, async (pagina) => {
      await pagina.addInitScript({ content: guionPuenteFalso() });
      const prueba = (f, ...a) => pagina.evaluate(([f, a]) => window.__pruebaCuenta[f](...a), [f, a]);
      return {
        url: `${origenes[0]}/cuenta.html`,
        host: paginas.host,
        hostil: crearApiFalsa().hostil,
        controlar: (o) => prueba('controlar', o),
        llamadas: () => prueba('llamadas'),
        sinRed: (v) => prueba('sinRed', v),
      };
    });

    // Each path the page sent is in the table as one the relay sends, so the
    // program's own rule is checked on it too.
    const conocidas = new Set(tabla.filter((c) => c.permitida).map((c) => c.ruta.split('?')[0]));
    const desconocidas = [...new Set(enviadas.map((l) => l.ruta.split('?')[0]))].filter((r) => !conocidas.has(r));
    assert.deepEqual(desconocidas, [], 'page paths missing from rutas_cuenta.txt');
    for (const l of enviadas) assert.ok(rutaPermitida(l.ruta), `the page sent ${l.ruta}`);

    await probar('navegador', contexto, async () => ({
      url: `${origenes[1]}/cuenta`,
      host: paginas.host,
      hostil: sitio.api.hostil,
      controlar: async (o) => sitio.api.controlar(o),
      llamadas: async () => sitio.llamadas.filter((l) => l.ruta !== 'ranking'),
      sinRed: async (v) => {
        sitio.estado.sinRed = v;
      },
    }));
    // The browser transport reads the ranking itself, revalidating any copy.
    const lecturas = sitio.llamadas.filter((l) => l.ruta === 'ranking');
    assert.ok(lecturas.length > 0 && lecturas.every((l) => l.metodo === 'GET' && l.cache !== null), JSON.stringify(lecturas));
    // The login cookie never reached the page's script.
    assert.ok(sitio.llamadas.every((l) => l.ruta !== '/sesion' || !JSON.stringify(l.cuerpo).includes('tok-')));
  } finally {
    writeFileSync(path.join(artefactos, 'pagina-cuenta.log'), registro.join('\n') + '\n');
    if (contexto) await contexto.close();
    sitio.servidor.close();
    pararServidorPaginas(paginas);
    rmSync(perfil, { recursive: true, force: true });
  }
}

principal().then(
  () => console.log('pagina_cuenta: ok'),
  (e) => {
    console.error(e);
    process.exitCode = 1;
  },
);
