// The main page in headless Chromium, served with its real content policy by
// the program's own serving rule (servidor_paginas) on a loopback port.
//   node pagina_principal.mjs SERVIDOR CARPETA_DE_ARTEFACTOS
// Checks the markup, the style sheet in both colour schemes, the page font,
// and that the browser reports no content-policy violation; keeps light and
// dark screenshots in the artefacts folder. The page script finds a bridge
// that never answers, so the page stays as its markup draws it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { POLITICA, abrirNavegador, arrancarServidor } from './chromium_comun.mjs';

const [servidorBin, artefactos] = process.argv.slice(2);
if (!servidorBin || !artefactos) {
  console.error('uso: node pagina_principal.mjs SERVIDOR CARPETA_DE_ARTEFACTOS');
  process.exit(2);
}
mkdirSync(artefactos, { recursive: true });

const registro = [];
const anotar = (linea) => registro.push(linea);

// Everything the page shows before its script runs, as the markup gives it.
function leerMarcado() {
  const $ = (s) => document.querySelector(s);
  const texto = (s) => $(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
  const clases = (s) => [...($(s)?.classList ?? [])].sort().join(' ');
  const dialogo = (id) => {
    const d = document.getElementById(id);
    const formularios = d ? d.querySelectorAll('form') : [];
    return {
      etiqueta: d?.tagName,
      formularios: formularios.length,
      claseForm: formularios[0]?.className,
      metodo: formularios[0]?.getAttribute('method'),
    };
  };
  const barra = $('header.barra');
  const contenido = $('main#contenido');
  return {
    idioma: document.documentElement.lang,
    titulo: document.title,
    hojas: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
    scripts: [...document.scripts].map((s) => ({ src: s.getAttribute('src'), enCuerpo: s.parentElement === document.body, ultimo: s === document.body.lastElementChild })),
    estilosEnLinea: document.querySelectorAll('style').length,
    logo: { src: $('.barra img.logo')?.getAttribute('src'), ancho: $('.barra img.logo')?.naturalWidth },
    marca: { h1: texto('.barra .marca h1'), sub: texto('.barra .marca #servidor.sub') },
    conexion: { clases: clases('#conexion'), titulo: $('#conexion')?.title },
    cuenta: {
      clases: clases('#btn-cuenta'),
      href: $('#btn-cuenta')?.getAttribute('href'),
      titulo: $('#btn-cuenta')?.title,
      texto: texto('#btn-cuenta'),
      dibujo: (() => {
        const svg = $('#btn-cuenta svg');
        return svg ? `${svg.getAttribute('width')}x${svg.getAttribute('height')} ${svg.viewBox.baseVal.width}x${svg.viewBox.baseVal.height}` : null;
      })(),
    },
    ajustes: { clases: clases('#btn-ajustes'), titulo: $('#btn-ajustes')?.title, nombre: $('#btn-ajustes')?.getAttribute('aria-label'), dibujo: !!$('#btn-ajustes svg') },
    ordenBarra: barra ? [...barra.children].map((e) => e.id || e.className) : null,
    ordenContenido: contenido ? [...contenido.children].map((e) => e.id) : null,
    banner: { clases: clases('#banner-update'), texto: texto('#banner-update'), version: $('#nueva-version')?.tagName, boton: clases('#btn-update'), textoBoton: texto('#btn-update') },
    anuncio: { clases: clases('#anuncio'), megafono: texto('#anuncio .megafono'), texto: texto('#anuncio-texto') },
    aviso: { clases: clases('#aviso'), texto: texto('#aviso') },
    perfiles: {
      tarjetas: [...document.querySelectorAll('#perfiles > *')].map((e) => [...e.classList].sort().join(' ')),
      barras: [...document.querySelectorAll('#perfiles .tarjeta.cargando > *')].map((e) => [...e.classList].join(' ')),
    },
    toast: { clases: clases('#toast'), rol: $('#toast')?.getAttribute('role'), dentroDeContenido: !!$('#contenido #toast') },
    dialogos: ['dlg-ajustes', 'dlg-elegir', 'dlg-aviso'].map(dialogo),
    dlgAjustes: {
      titulo: texto('#dlg-ajustes h2'),
      campoRam: texto('#dlg-ajustes .campo:has(#ram) > span'),
      ramValor: $('#ram-valor')?.tagName,
      ram: ['type', 'min', 'max', 'step'].map((a) => $('#ram')?.getAttribute(a)).join(' '),
      ramAyuda: !!$('#ram-ayuda'),
      segundoPlano: { tipo: $('#segundo-plano')?.type, clase: $('#segundo-plano')?.closest('.interruptor') ? 'interruptor' : null, negrita: texto('.interruptor:has(#segundo-plano) b'), chico: texto('.interruptor:has(#segundo-plano) small') },
      autoActualizar: { tipo: $('#auto-actualizar')?.type, clase: $('#auto-actualizar')?.closest('.interruptor') ? 'interruptor' : null, negrita: texto('.interruptor:has(#auto-actualizar) b'), chico: texto('.interruptor:has(#auto-actualizar) small') },
      servidor: { etiqueta: texto('.campo:has(#url-servidor) > span'), tipo: $('#url-servidor')?.type, ortografia: $('#url-servidor')?.getAttribute('spellcheck'), ayuda: texto('.campo:has(#url-servidor) small') },
      fila: [...document.querySelectorAll('#dlg-ajustes .fila > *')].map((e) => `${e.tagName} ${e.id} ${e.getAttribute('type') ?? ''} ${e.className}`.trim()),
      buscar: texto('#btn-buscar-update'),
      salir: { texto: texto('#btn-salir'), titulo: $('#btn-salir')?.title },
      // The submit button is the one Enter presses.
      acciones: [...document.querySelectorAll('#dlg-ajustes .acciones > button')].map((b) => `${b.id}|${b.type}|${b.value}|${b.className}|${b.textContent.trim()}`),
      porDefecto: document.querySelector('#dlg-ajustes form').querySelector('button[type=submit], button:not([type])')?.id,
      orden: [...document.querySelectorAll('#dlg-ajustes form.dlg > *, #dlg-ajustes form.dlg > .dlg-cuerpo > *')].map((e) => e.tagName + (e.className ? '.' + e.className : '')),
    },
    dlgElegir: { titulo: $('#elegir-titulo')?.tagName, texto: $('#elegir-texto')?.tagName, botones: clases('#elegir-botones') },
    dlgAviso: {
      titulo: $('#aviso-titulo')?.tagName,
      texto: $('#aviso-texto')?.tagName,
      botones: [...document.querySelectorAll('#dlg-aviso .acciones > button')].map((b) => `${b.value}|${b.className}|${b.textContent.trim()}`),
    },
  };
}

function leerEstilo() {
  const raiz = getComputedStyle(document.documentElement);
  const de = (s, p) => {
    const e = document.querySelector(s);
    return e ? getComputedStyle(e).getPropertyValue(p) : null;
  };
  return {
    esquema: raiz.getPropertyValue('color-scheme').trim(),
    fondo: raiz.getPropertyValue('--fondo').trim(),
    texto: raiz.getPropertyValue('--texto').trim(),
    fondoCuerpo: de('body', 'background-color'),
    margenCuerpo: de('body', 'margin'),
    columna: de('body', 'flex-direction'),
    degradado: de('.barra', 'background-image'),
    logo: `${de('.barra .logo', 'width')} ${de('.barra .logo', 'border-radius')}`,
    punto: `${de('#conexion', 'width')} ${de('#conexion', 'background-color')}`,
    ocultos: ['#banner-update', '#anuncio', '#aviso', '#toast'].map((s) => de(s, 'display')),
    scroll: de('#contenido', 'overflow-y'),
    tarjeta: `${de('.tarjeta', 'border-radius')} ${de('.tarjeta', 'padding')}`,
    esqueleto: `${de('.esqueleto', 'height')} ${de('.esqueleto', 'animation-name')}`,
    corto: de('.esqueleto.corto', 'width') !== de('.esqueleto', 'width'),
    seleccion: [de('body', 'user-select'), de('#url-servidor', 'user-select')],
  };
}

// Pairs of characters that a heavy pixel font with a hard shadow can close
// into each other, or that a pixel face draws alike (its ¡ was its i).
const PARES_PARECIDOS = ['CO', '0O', '38', '5S', '2Z', '6G', '1I', '¡i'];

// For each pair, the share of glyph pixels (those not of the button's colour
// in either drawing) that differ between the two characters drawn alone in
// the style of the main pixel button's label.
async function leerLegibilidad(pares) {
  const texto = document.querySelector('.btn-mc.accion .mc-texto');
  const e = getComputedStyle(texto);
  const fuente = `${e.fontStyle} ${e.fontWeight} ${e.fontSize} ${e.fontFamily}`;
  await document.fonts.load(fuente, pares.join(''));
  const sombra = /^(rgba?\([^)]*\)) (-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px$/.exec(e.textShadow);
  const fondo = getComputedStyle(texto.closest('.btn-mc')).getPropertyValue('--mc-fondo').trim();
  const lado = 64;
  const dibujar = (caracter) => {
    const lienzo = document.createElement('canvas');
    lienzo.width = lado;
    lienzo.height = lado;
    const c = lienzo.getContext('2d', { willReadFrequently: true });
    c.fillStyle = fondo;
    c.fillRect(0, 0, lado, lado);
    c.font = fuente;
    c.fillStyle = e.color;
    if (sombra) {
      c.shadowColor = sombra[1];
      c.shadowOffsetX = Number(sombra[2]);
      c.shadowOffsetY = Number(sombra[3]);
      c.shadowBlur = Number(sombra[4]);
    }
    c.textBaseline = 'middle';
    c.fillText(caracter, 16, lado / 2);
    return c.getImageData(0, 0, lado, lado).data;
  };
  const base = dibujar(' ');
  const distinto = (a, b, i) => Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24;
  const resultado = {};
  for (const par of pares) {
    const a = dibujar(par[0]);
    const b = dibujar(par[1]);
    let glifo = 0;
    let difieren = 0;
    for (let i = 0; i < a.length; i += 4) {
      if (!distinto(a, base, i) && !distinto(b, base, i)) continue;
      glifo += 1;
      if (distinto(a, b, i)) difieren += 1;
    }
    resultado[par] = glifo === 0 ? 0 : Math.round((difieren / glifo) * 100) / 100;
  }
  return {
    estilo: { familia: e.fontFamily, tamano: e.fontSize, peso: e.fontWeight, color: e.color, sombra: e.textShadow, fondo },
    pares: resultado,
  };
}

async function principal() {
  const servidor = await arrancarServidor(servidorBin);
  const base = servidor.base;
  let navegador;
  try {
    navegador = await abrirNavegador(base);
    const contexto = navegador.contexto;
    await contexto.addInitScript(() => {
      const nunca = () => new Promise(() => {});
      window.__VURMO__ = { core: { invoke: nunca }, event: { listen: nunca } };
    });

    const pagina = contexto.pages()[0] ?? (await contexto.newPage());
    const avisosCsp = [];
    pagina.on('console', (m) => {
      anotar(`consola ${m.type()}: ${m.text()}`);
      if (/Content Security Policy/i.test(m.text())) avisosCsp.push(m.text());
    });
    pagina.on('pageerror', (e) => anotar(`error de página: ${e.message}`));
    pagina.on('requestfailed', (p) => anotar(`petición fallida: ${p.url()} ${p.failure()?.errorText}`));
    pagina.on('response', (r) => anotar(`${r.status()} ${r.url()} ${r.headers()['content-type']}`));

    const respuesta = await pagina.goto(base, { waitUntil: 'load', timeout: 30000 });
    assert.equal(respuesta.status(), 200);
    const politica = respuesta.headers()['content-security-policy'];
    assert.ok(politica === POLITICA || politica.startsWith(`${POLITICA}; script-src 'self' 'sha256-`), politica);

    await pagina.evaluate(() => document.fonts.ready);
    const fuente = await pagina.evaluate(async () => {
      const caras = await document.fonts.load('700 20px "Jersey 10 VurmoSync"');
      return {
        cargadas: caras.length,
        lista: document.fonts.check('700 20px "Jersey 10 VurmoSync"'),
        pila: getComputedStyle(document.documentElement).getPropertyValue('--pixel').trim(),
      };
    });
    assert.ok(fuente.cargadas >= 1 && fuente.lista, `the pixel font did not load: ${JSON.stringify(fuente)}`);
    assert.equal(fuente.pila, '"Jersey 10 VurmoSync", ui-monospace, monospace');

    const m = await pagina.evaluate(leerMarcado);
    writeFileSync(path.join(artefactos, 'pagina-principal-marcado.json'), JSON.stringify(m, null, 2));
    assert.equal(m.idioma, 'es');
    assert.equal(m.titulo, 'VurmoSync');
    assert.deepEqual(m.hojas, ['estilos.css']);
    assert.deepEqual(m.scripts, [{ src: 'app.js', enCuerpo: true, ultimo: true }]);
    assert.equal(m.estilosEnLinea, 0);
    assert.deepEqual(m.logo, { src: 'icono.png', ancho: 128 });
    assert.deepEqual(m.marca, { h1: 'VurmoSync', sub: 'Conectando…' });
    assert.deepEqual(m.conexion, { clases: 'punto', titulo: 'Estado de la conexión' });
    assert.deepEqual(m.cuenta, { clases: 'cuenta-btn', href: 'cuenta.html', titulo: 'Tus bloques, tu color y tu clan', texto: 'Mi cuenta', dibujo: '16x16 16x16' });
    assert.deepEqual(m.ajustes, { clases: 'icono-btn', titulo: 'Ajustes', nombre: 'Ajustes', dibujo: true });
    assert.deepEqual(m.ordenBarra, ['logo', 'marca', 'conexion', 'btn-cuenta', 'btn-ajustes']);
    assert.deepEqual(m.ordenContenido, ['banner-update', 'anuncio', 'aviso', 'perfiles']);
    assert.deepEqual(m.banner, { clases: 'banner oculto', texto: '🎉 Hay una versión nueva de VurmoSync (). Actualizar ahora', version: 'B', boton: 'btn chico', textoBoton: 'Actualizar ahora' });
    assert.deepEqual(m.anuncio, { clases: 'anuncio oculto', megafono: '📣', texto: '' });
    assert.deepEqual(m.aviso, { clases: 'aviso oculto', texto: '' });
    assert.deepEqual(m.perfiles, { tarjetas: ['cargando tarjeta'], barras: ['esqueleto', 'esqueleto corto'] });
    assert.deepEqual(m.toast, { clases: 'oculto toast', rol: 'status', dentroDeContenido: false });
    for (const d of m.dialogos) assert.deepEqual(d, { etiqueta: 'DIALOG', formularios: 1, claseForm: 'dlg', metodo: 'dialog' });
    const a = m.dlgAjustes;
    assert.equal(a.titulo, 'Ajustes');
    assert.equal(a.campoRam, 'Memoria para Minecraft:');
    assert.equal(a.ramValor, 'B');
    assert.equal(a.ram, 'range 2048 16384 512');
    assert.ok(a.ramAyuda);
    assert.deepEqual(a.segundoPlano, { tipo: 'checkbox', clase: 'interruptor', negrita: 'Iniciar al prender el PC y buscar actualizaciones solo', chico: 'VurmoSync queda en segundo plano y revisa el servidor cada 30 minutos.' });
    assert.deepEqual(a.autoActualizar, { tipo: 'checkbox', clase: 'interruptor', negrita: 'Actualizar los perfiles automáticamente', chico: 'Si hay cambios, se aplican solos (cuando Minecraft esté cerrado) y te avisa.' });
    assert.deepEqual(a.servidor, {
      etiqueta: 'Servidor', tipo: 'url', ortografia: 'false',
      ayuda: `Déjalo así: usa ${servidor.host}:8443 y, si falla, el respaldo. Cámbialo solo si te lo pide quien administra el servidor.`,
    });
    assert.deepEqual(a.fila, ['SMALL version-app', 'BUTTON btn-buscar-update button btn chico secundario', 'BUTTON btn-salir button btn chico secundario']);
    assert.equal(a.buscar, 'Buscar actualizaciones');
    assert.deepEqual(a.salir, { texto: 'Salir', titulo: 'Cierra VurmoSync del todo (deja de revisar actualizaciones hasta que lo abras otra vez)' });
    assert.deepEqual(a.acciones, ['|button|cancelar|btn secundario|Cancelar', 'btn-guardar|submit|ok|btn|Guardar']);
    assert.equal(a.porDefecto, 'btn-guardar');
    // The fields sit in a body of their own, between the heading and the
    // buttons, so that they can scroll when the window is small.
    assert.deepEqual(a.orden, ['H2', 'DIV.dlg-cuerpo', 'LABEL.campo', 'LABEL.interruptor', 'LABEL.interruptor', 'LABEL.campo', 'DIV.fila', 'DIV.acciones']);
    assert.deepEqual(m.dlgElegir, { titulo: 'H2', texto: 'P', botones: 'acciones' });
    assert.deepEqual(m.dlgAviso, { titulo: 'H2', texto: 'P', botones: ['cancelar|btn secundario|Cancelar', 'ok|btn|Reintentar'] });

    // The style sheet, in both schemes.
    const esperados = {
      light: { esquema: 'light', fondo: '#fff7f1', texto: '#2d211d', fondoCuerpo: 'rgb(255, 247, 241)' },
      dark: { esquema: 'dark', fondo: '#1d1614', texto: '#f6ece6', fondoCuerpo: 'rgb(29, 22, 20)' },
    };
    const capturas = { light: 'clara', dark: 'oscura' };
    for (const esquema of ['light', 'dark']) {
      await pagina.emulateMedia({ colorScheme: esquema });
      const e = await pagina.evaluate(leerEstilo);
      assert.deepEqual({ esquema: e.esquema, fondo: e.fondo, texto: e.texto, fondoCuerpo: e.fondoCuerpo }, esperados[esquema]);
      assert.equal(e.margenCuerpo, '0px');
      assert.equal(e.columna, 'column');
      assert.match(e.degradado, /^linear-gradient\(120deg, rgb\(255, 178, 122\), rgb\(238, 93, 108\)\)$/);
      assert.equal(e.logo, '42px 12px');
      assert.equal(e.punto, '10px rgba(255, 255, 255, 0.5)');
      assert.deepEqual(e.ocultos, ['none', 'none', 'none', 'none']);
      assert.equal(e.scroll, 'auto');
      assert.equal(e.tarjeta, '18px 22px');
      assert.equal(e.esqueleto, '22px barrido');
      assert.ok(e.corto);
      assert.deepEqual(e.seleccion, ['none', 'text']);
      await pagina.screenshot({ path: path.join(artefactos, `pagina-principal-${capturas[esquema]}.png`), animations: 'disabled' });
    }

    // The hidden parts and the settings dialog, to look at (filled by hand here,
    // as the page script will fill them).
    await pagina.evaluate(() => {
      for (const id of ['banner-update', 'anuncio', 'aviso', 'toast']) document.getElementById(id).classList.remove('oculto');
      document.getElementById('nueva-version').textContent = '0.3.5';
      document.getElementById('anuncio-texto').textContent = 'Mañana a las 20:00 reiniciamos el servidor.\nTraigan sus elytras.';
      document.getElementById('aviso').textContent = 'No encontramos la carpeta de Minecraft.';
      document.getElementById('toast').textContent = 'Ajustes guardados.';
      document.getElementById('ram').value = '6144';
      document.getElementById('ram-valor').textContent = '6 GB';
      document.getElementById('ram-ayuda').textContent = 'Tu PC tiene 16 GB.';
      document.getElementById('segundo-plano').checked = true;
      document.getElementById('version-app').textContent = 'VurmoSync 0.3.4';
      document.getElementById('dlg-ajustes').showModal();
      // Over the dialog, as the page script raises it.
      document.getElementById('toast').showPopover();
    });
    for (const esquema of ['light', 'dark']) {
      await pagina.emulateMedia({ colorScheme: esquema });
      await pagina.screenshot({ path: path.join(artefactos, `pagina-principal-ajustes-${capturas[esquema]}.png`), animations: 'disabled' });
    }

    // A sample of what the page script will draw, to look at the cards and the
    // pixel buttons in the real font. A style attribute applies on this page.
    await pagina.evaluate(() => {
      document.getElementById('dlg-ajustes').close();
      document.getElementById('toast').hidePopover();
      for (const id of ['banner-update', 'anuncio', 'aviso', 'toast']) document.getElementById(id).classList.add('oculto');
      document.getElementById('perfiles').innerHTML = `
        <button class="tarjeta servidor" type="button">
          <img class="mc-icono" src="icono.png" alt="">
          <span class="servidor-info">
            <b class="nombre">Servidor Vurmo</b><br>Supervivencia con amigos.
            <span class="chips"><span class="chip">Minecraft 1.21.1</span><span class="chip">⚡ Rendimiento</span><span class="chip mc en-linea">12/50 en línea</span></span>
            <span class="estado al_dia"><span class="ico">✓</span>Mods instalados y al día</span>
          </span>
          <span class="btn-mc chico"><span class="mc-texto">Entrar</span></span>
        </button>
        <section class="tarjeta">
          <div class="variantes">
            <div class="variantes-lista">
              <button class="btn-variante elegida" type="button" aria-pressed="true"><span class="insignia">Recomendado para tu PC</span><span class="titulo">⚡ Rendimiento</span><span class="descripcion">Más FPS en computadores modestos.</span><span class="instalada">✓ Instalada</span></button>
              <button class="btn-variante" type="button"><span class="titulo">✨ Calidad</span><span class="descripcion">Shaders y texturas para PCs potentes.</span></button>
            </div>
            <div class="hardware">🖥️ <b>Tu PC:</b> Ryzen 5 5600, 16 GB. Puede con Calidad.</div>
            <div class="aviso-variante grave"><span>⚠️ Con tu PC te va a ir lento.</span><button class="btn-mc chico" type="button"><span class="mc-texto">Usar Rendimiento</span></button></div>
          </div>
          <div class="cabecera">
            <div>
              <h2>Vurmo Survival</h2>
              <div class="chips"><span class="chip">Minecraft 1.21.1</span><span class="chip">Fabric 0.16.5</span><span class="chip">RAM 6 GB</span><span class="chip mc fuera">Survival: apagado</span></div>
              <p class="descripcion-perfil">El servidor principal de la comunidad.</p>
              <div class="estado actualizar"><span class="ico">↑</span>Hay cambios: 3 para descargar, 1 para quitar</div>
            </div>
            <div class="accion-col">
              <button class="btn-mc accion" type="button"><span class="mc-relleno" style="width: 40%"></span><span class="mc-texto">Actualizar</span></button>
              <div class="progreso-txt">Descargando sodium-fabric-0.6.0.jar</div>
            </div>
          </div>
          <div class="listo">✅ ¡Listo! Aprieta <b>JUGAR</b>.</div>
          <div class="extras">
            <h3>Extras recomendados</h3>
            <p class="nota">Vienen marcados los que usamos en el servidor.</p>
            <h4>Shaders</h4>
            <div class="opciones">
              <label class="opcion"><span class="opcion-texto"><b>Complementary</b><small>Sombras suaves y agua bonita</small></span><input type="checkbox" checked></label>
              <label class="opcion"><span class="opcion-texto"><b>BSL</b><small>Colores cálidos</small></span><input type="checkbox"></label>
            </div>
          </div>
          <div class="pie"><button class="enlace" type="button">↻ Buscar cambios</button><button class="enlace" type="button">📁 Abrir carpeta del perfil</button></div>
        </section>`;
    });
    await pagina.evaluate(() => document.fonts.ready);

    // The pixel button's label stays legible: characters a player could take
    // for each other, drawn in the button's own font, colour and hard shadow
    // on its colour, differ in a good share of their pixels.
    const legibilidad = await pagina.evaluate(leerLegibilidad, PARES_PARECIDOS);
    writeFileSync(path.join(artefactos, 'pagina-principal-legibilidad.json'), JSON.stringify(legibilidad, null, 2));
    assert.match(legibilidad.estilo.sombra, /^rgb\(122, 38, 48\) 2px 2px 0px$/);
    assert.deepEqual([legibilidad.estilo.tamano, legibilidad.estilo.peso, legibilidad.estilo.color], ['18.6667px', '700', 'rgb(255, 255, 255)']);
    for (const [par, parte] of Object.entries(legibilidad.pares)) {
      assert.ok(parte >= 0.15, `${par[0]} and ${par[1]} differ in only ${Math.round(parte * 100)} % of their pixels: ${JSON.stringify(legibilidad.pares)}`);
    }

    await pagina.setViewportSize({ width: 980, height: 1100 });
    assert.notEqual(await pagina.evaluate(() => getComputedStyle(document.querySelector('.mc-relleno')).width), '0px');
    for (const esquema of ['light', 'dark']) {
      await pagina.emulateMedia({ colorScheme: esquema });
      await pagina.screenshot({ path: path.join(artefactos, `pagina-principal-muestra-${capturas[esquema]}.png`), animations: 'disabled' });
    }

    const violaciones = await pagina.evaluate(() => window.__violaciones);
    assert.deepEqual(violaciones, [], `content-policy violations: ${violaciones.join('; ')}`);
    assert.deepEqual(avisosCsp, []);

    // And the policy is really in force: the page itself may open no connection.
    const intento = await pagina.evaluate(() => fetch('estilos.css').then(() => 'abierta', () => 'rechazada'));
    assert.equal(intento, 'rechazada');
    assert.deepEqual(await pagina.evaluate(() => window.__violaciones), [`connect-src ${base}estilos.css`]);
  } finally {
    writeFileSync(path.join(artefactos, 'pagina-principal.log'), registro.join('\n') + '\n');
    if (navegador) await navegador.cerrar();
    servidor.parar();
  }
}

principal().then(
  () => console.log('pagina_principal: ok'),
  (e) => {
    console.error(e);
    process.exitCode = 1;
  },
);
