// VurmoSync account page: the balance of protection blocks, name colours and
// symbols, clans and their town squares, the mailbox, the purchase history
// with the open logins, and the elytra ranking.
//
// The same file runs inside the program and on the community's web site.
// Inside the program every API call goes through the account relay commands,
// which keep the login token where this page cannot read it; in a plain
// browser the page calls the API on its own origin with the login cookie.
//
// Everything shown is built with DOM calls and text nodes: no text from the
// server is ever parsed as markup. The page runs under a content policy that
// refuses style attributes, so inline styles go through the style object.
'use strict';

(() => {
  // ---------- Transport ----------

  const puente = window.__VURMO__;
  const EN_APP = !!(puente && puente.core);

  class ErrorApi extends Error {
    constructor(codigo, mensaje) {
      super(mensaje);
      this.codigo = codigo;
    }
  }

  // {estado, datos}: datos is never null. Throws when no reply came at all.
  async function transporte(metodo, ruta, cuerpo) {
    if (EN_APP) {
      const r = await puente.core.invoke('cuenta_api', {
        metodo,
        ruta,
        cuerpo: metodo === 'GET' ? null : (cuerpo ?? {}),
      });
      return { estado: Number(r && r.estado), datos: (r && r.datos) ?? {} };
    }
    const opciones = { method: metodo, credentials: 'same-origin' };
    if (metodo !== 'GET') {
      opciones.headers = { 'X-Vurmo': '1', 'Content-Type': 'application/json' };
      opciones.body = JSON.stringify(cuerpo ?? {});
    }
    const respuesta = await fetch('/api' + ruta, opciones);
    const texto = await respuesta.text();
    let datos;
    try {
      datos = JSON.parse(texto);
    } catch {
      datos = null;
    }
    return { estado: respuesta.status, datos: datos ?? {} };
  }

  // The ranking document; it never touches the banner or the login view.
  async function leerRanking() {
    if (EN_APP) {
      let r;
      try {
        r = await puente.core.invoke('cuenta_ranking', {});
      } catch {
        throw new ErrorApi(0, 'Sin conexión con el ranking.');
      }
      if (!r || r.estado !== 200) throw new ErrorApi(r ? r.estado : 0, 'Sin ranking.');
      return r.datos;
    }
    let respuesta;
    try {
      respuesta = await fetch('/elytras/ranking.json', { cache: 'no-cache' });
    } catch {
      throw new ErrorApi(0, 'Sin conexión con el ranking.');
    }
    if (!respuesta.ok) throw new ErrorApi(respuesta.status, 'Sin ranking.');
    return respuesta.json();
  }

  // ---------- Small helpers ----------

  const $ = (id) => document.getElementById(id);
  const SVG = 'http://www.w3.org/2000/svg';

  const lista = (v) => (Array.isArray(v) ? v : []);
  const objeto = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
  const propia = (o, k) => (o && Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined);
  const rotulo = (tabla, clave) => propia(tabla, clave) ?? null;
  const txt = (v) => (v === null || v === undefined ? '' : String(v));
  const mismoNombre = (a, b) =>
    typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();

  function agregarHijos(padre, hijos) {
    for (const hijo of hijos) {
      if (Array.isArray(hijo)) agregarHijos(padre, hijo);
      else if (hijo === null || hijo === undefined || hijo === false) continue;
      else if (hijo instanceof Node) padre.append(hijo);
      else padre.append(document.createTextNode(String(hijo)));
    }
  }

  function aplicarAtributos(el, atributos) {
    let valor;
    for (const [clave, v] of Object.entries(atributos || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (clave === 'class') el.setAttribute('class', v);
      else if (clave === 'style') for (const [p, x] of Object.entries(v)) el.style.setProperty(p, x);
      else if (clave.startsWith('on') && typeof v === 'function') el.addEventListener(clave.slice(2), v);
      else if (clave === 'value') valor = v;
      else el.setAttribute(clave, v === true ? '' : String(v));
    }
    return valor;
  }

  // The one element builder: text always goes in as text nodes.
  function h(etiqueta, atributos, ...hijos) {
    const el = document.createElement(etiqueta);
    const valor = aplicarAtributos(el, atributos);
    agregarHijos(el, hijos);
    // After the children, so that a list's options exist when it is chosen.
    if (valor !== undefined) el.value = valor;
    return el;
  }

  function hs(etiqueta, atributos) {
    const el = document.createElementNS(SVG, etiqueta);
    for (const [clave, v] of Object.entries(atributos)) el.setAttribute(clave, String(v));
    return el;
  }

  // A text with each digit in a span that the style sheet pads to one width
  // (the pixel font's 1 is half as wide as its 8), so that a counter keeps
  // its width as it counts; the text reads as before.
  const conCifras = (texto) =>
    String(texto)
      .split(/(\d)/)
      .filter((t) => t !== '')
      .map((t) => (/^\d$/.test(t) ? h('span', { class: 'cifra', 'data-cifra': t }, t) : t));

  const tarjeta = (atributos, ...hijos) =>
    h('section', { ...atributos, class: 'tarjeta' + (atributos && atributos.class ? ' ' + atributos.class : '') }, hijos);
  const boton = (texto, accion, clase = 'btn', extra = {}) =>
    h('button', { class: clase, type: 'button', onclick: accion, ...extra }, texto);

  // A named radio group: `opciones` is a list of [value, label]; `alElegir`
  // gets the value chosen.
  const grupoRadio = (nombre, etiquetaGrupo, opciones, actual, alElegir) =>
    h(
      'div',
      { class: 'grupo-radio', role: 'radiogroup', 'aria-label': etiquetaGrupo },
      opciones.map(([valor, etiqueta]) =>
        h(
          'label',
          null,
          h('input', { type: 'radio', name: nombre, value: valor, checked: actual === valor, onchange: () => alElegir(valor) }),
          etiqueta,
        ),
      ),
    );

  const formatoNumero = new Intl.NumberFormat('es-CL');
  const num = (n) => {
    const x = Number(n);
    return formatoNumero.format(Number.isFinite(x) ? x : 0);
  };

  const FECHA_CORTA = { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' };

  // A time given as milliseconds or as a date text; shown as it came when it
  // is no date (or the zone is unknown).
  function fecha(valor, opciones) {
    const d = new Date(typeof valor === 'number' ? valor : txt(valor));
    if (Number.isNaN(d.getTime())) return txt(valor);
    try {
      return new Intl.DateTimeFormat('es-CL', opciones).format(d);
    } catch {
      return txt(valor);
    }
  }

  // ---------- Fixed texts and label tables ----------

  const SIN_CONEXION = 'No hay conexión con el servidor. Revisa tu internet.';
  const REINICIANDO =
    'El servidor de Minecraft se está reiniciando (pasa a las 08:00 y 20:00). Vuelve en un minuto.';

  const ESTADOS_CLAN = { FORMANDO: 'Sin fundar', ACTIVO: 'Activo', SOLO: 'Con 1 integrante' };
  const ESTADOS_BUZON = { NUEVO: 'Nuevo', LEIDO: 'Leído', HECHO: 'Hecho', DESCARTADO: 'Descartado' };
  const FILTROS_BUZON = [
    ['NUEVO', 'Nuevos'],
    ['LEIDO', 'Leídos'],
    ['HECHO', 'Hechos'],
    ['DESCARTADO', 'Descartados'],
    ['', 'Todo'],
  ];
  const TIPOS_COMPRA = {
    CLAN_FUNDAR: 'Fundar clan',
    CLAN_ENTRAR: 'Entrar a un clan',
    CLAN_CAMBIO: 'Cambio del clan',
    COLOR_NOMBRE: 'Color de nombre',
    SIMBOLO: 'Símbolo',
  };
  const ORIGENES = { JUEGO: 'juego', WEB: 'web', APP: 'app', ADMIN: 'admin' };
  const ESTADOS_COMPRA = { OK: 'Pagado', DEVUELTO: 'Devuelto', PENDIENTE: 'En revisión' };
  const CATEGORIAS = { solo: 'Solo', duo: 'Dúo', trio: 'Trío', cuarteto: 'Cuarteto' };
  const MODOS = { cohetes: 'Con cohetes', planeo: 'Planeo' };
  const COLOR_CHIP = {
    NUEVO: 'ambar',
    LEIDO: 'azul',
    HECHO: 'verde',
    OK: 'verde',
    DESCARTADO: 'gris',
    DEVUELTO: 'gris',
    PENDIENTE: 'rojo',
    SUGERENCIA: 'azul',
    RECLAMO: 'rojo',
  };
  const PRESETS = [
    ['Vurmo', ['#FFB27A', '#EE5D6C']],
    ['Fuego', ['#FF4E00', '#FFD000']],
    ['Océano', ['#00C6FF', '#0072FF']],
    ['Menta', ['#00FFAA', '#0088FF']],
    ['Atardecer', ['#FF5F6D', '#FFC371']],
    ['Uva', ['#A770EF', '#FDB99B']],
    ['Arcoíris', ['#FF3B3B', '#3BFF6E', '#3B8BFF']],
  ];

  const medalla = (puesto) => ({ 1: '🥇', 2: '🥈', 3: '🥉' })[Number(puesto)] ?? null;
  const chip = (texto, clave) => h('span', { class: 'chip ' + (rotulo(COLOR_CHIP, clave) ?? '') }, texto);

  // ---------- Page state ----------

  const estado = { yo: null, catalogo: null, seccion: 'entrar', tema: 'auto' };
  // Choices that live as long as the page and survive every redraw.
  const eleccion = { color: null, simbolo: null };
  const formClan = { tag: '', nombre: '', tipo: 'degradado', color: 'dorado', colores: ['#FFB27A', '#EE5D6C'] };
  const formBuzon = { tipo: 'SUGERENCIA', texto: '' };
  const filtroStaff = { estado: 'NUEVO', pagina: 1 };
  const ranking = { doc: null, error: null, pista: null, modo: null, categoria: 'solo', inicio: 0 };

  const jugador = () => objeto(estado.yo && estado.yo.jugador) || {};
  const clanDe = () => objeto(estado.yo && estado.yo.clan);
  const invitaciones = () => lista(estado.yo && estado.yo.invitaciones).filter(objeto);
  const precios = () => objeto(estado.catalogo && estado.catalogo.precios) || {};
  const reglas = () => objeto(estado.catalogo && estado.catalogo.reglas) || {};
  const coloresCatalogo = () => lista(estado.catalogo && estado.catalogo.colores).filter(objeto);
  const colorDe = (clave) =>
    clave === null || clave === undefined ? null : coloresCatalogo().find((c) => c.clave === clave) || null;
  const inventario = () => {
    const inv = objeto(jugador().inventario) || {};
    return { colores: lista(inv.colores), simbolos: lista(inv.simbolos) };
  };

  // ---------- Notices ----------

  function aviso(texto, error = false) {
    const caja = h('div', { class: error ? 'toast error' : 'toast', role: error ? 'alert' : 'status' }, texto);
    $('avisos').append(caja);
    setTimeout(() => caja.remove(), error ? 7000 : 4000);
  }

  function banner(texto) {
    const b = $('banner');
    b.textContent = texto || '';
    b.hidden = !texto;
  }

  // ---------- Confirmation dialog ----------

  let terminarDialogo = null;

  // Resolves true on accept, false on "Cancelar" or any other closing. The
  // opening hook gets the lock function (restart the wait) and a function
  // that closes the dialog answering no.
  function confirmar(titulo, texto, etiqueta, peligro = false, espera = 0, alAbrir = null) {
    if (terminarDialogo) terminarDialogo(false);
    const modal = $('modal');
    const aceptar = $('modal-aceptar');
    const cancelar = $('modal-cancelar');
    return new Promise((resolver) => {
      $('modal-titulo').textContent = titulo;
      const cuerpo = $('modal-texto');
      cuerpo.replaceChildren();
      for (const item of Array.isArray(texto) ? texto : [texto]) {
        if (item === null || item === undefined || item === false) continue;
        cuerpo.append(item instanceof Node ? item : h('p', null, item));
      }
      aceptar.className = peligro ? 'btn peligro' : 'btn confirmar';

      let reloj = null;
      let terminado = false;
      const bloquear = (ms) => {
        if (terminado) return;
        clearInterval(reloj);
        reloj = null;
        let segundos = Math.ceil(Number(ms) / 1000);
        const pintar = () => {
          if (segundos > 0) {
            aceptar.disabled = true;
            aceptar.replaceChildren(etiqueta, ' ', h('span', { class: 'pixel' }, conCifras(`(${segundos})`)));
          } else {
            aceptar.disabled = false;
            aceptar.textContent = etiqueta;
            clearInterval(reloj);
            reloj = null;
          }
        };
        pintar();
        if (segundos > 0) {
          reloj = setInterval(() => {
            segundos -= 1;
            pintar();
          }, 1000);
        }
      };
      const terminar = (si) => {
        if (terminado) return;
        terminado = true;
        clearInterval(reloj);
        aceptar.removeEventListener('click', alAceptar);
        cancelar.removeEventListener('click', alCancelar);
        modal.removeEventListener('close', alCerrar);
        terminarDialogo = null;
        if (modal.open) modal.close();
        resolver(si);
      };
      const alAceptar = () => terminar(true);
      const alCancelar = () => terminar(false);
      const alCerrar = () => terminar(false);
      aceptar.addEventListener('click', alAceptar);
      cancelar.addEventListener('click', alCancelar);
      modal.addEventListener('close', alCerrar);
      terminarDialogo = terminar;

      bloquear(espera);
      modal.showModal();
      if (alAbrir) alAbrir(bloquear, () => terminar(false));
    });
  }

  // ---------- Request wrapper and action runner ----------

  const textoError = (datos) => {
    const e = objeto(datos) && datos.error;
    return typeof e === 'string' && e !== '' ? e : null;
  };

  // Resolves with the reply's datos, or throws an ErrorApi.
  async function api(metodo, ruta, cuerpo) {
    let r;
    try {
      r = await transporte(metodo, ruta, cuerpo);
    } catch {
      banner(SIN_CONEXION);
      throw new ErrorApi(0, 'Sin conexión con el servidor.');
    }
    if (r.estado === 502 || r.estado === 503 || r.estado === 504) {
      banner(REINICIANDO);
      throw new ErrorApi(r.estado, 'El servidor se está reiniciando.');
    }
    banner(null);
    if (r.estado === 401 && ruta !== '/sesion') {
      mostrarLogin();
      throw new ErrorApi(401, textoError(r.datos) ?? 'Inicia sesión.');
    }
    if (!(r.estado >= 200 && r.estado <= 299)) {
      throw new ErrorApi(r.estado, textoError(r.datos) ?? `Error ${r.estado}`);
    }
    return r.datos;
  }

  // Runs one action: a reply holding `jugador` is the new account state, the
  // section is redrawn and the success text shown. `alLograr` runs on success
  // before the redraw. Resolves true or false.
  async function hacer(metodo, ruta, cuerpo, exito, alLograr) {
    try {
      const datos = await api(metodo, ruta, cuerpo);
      if (objeto(datos) && Object.prototype.hasOwnProperty.call(datos, 'jugador')) estado.yo = datos;
      if (alLograr) alLograr(datos);
      if (estado.yo) dibujar();
      if (exito) aviso(exito);
      return true;
    } catch (e) {
      if (!(e instanceof ErrorApi) || e.codigo !== 401) aviso(e.message, true);
      return false;
    }
  }

  // For loaders and the mailbox: the reply's datos, or null after the error
  // has been shown as a toast (a 401 included).
  async function pedir(metodo, ruta, cuerpo) {
    try {
      return await api(metodo, ruta, cuerpo);
    } catch (e) {
      aviso(e.message, true);
      return null;
    }
  }

  // A fresh key for one request that may charge the balance.
  function nuevaClave() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // ---------- Views, navigation and drawing ----------

  const SECCIONES = new Map([
    ['resumen', { vista: vistaResumen }],
    ['personalizar', { vista: vistaPersonalizar }],
    ['clan', { vista: vistaClan }],
    ['pueblos', { vista: vistaPueblos, cargar: cargarPueblos }],
    ['buzon', { vista: vistaBuzon, cargar: cargarBuzon }],
    ['elytras', { vista: vistaElytras, cargar: cargadorElytras }],
    ['historial', { vista: vistaHistorial, cargar: cargarHistorial }],
  ]);

  const fragmento = () => location.hash.slice(1);

  function marcarNav(clave) {
    for (const a of $('nav').querySelectorAll('a')) {
      if (a.getAttribute('href') === '#' + clave) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
  }

  function mostrarLogin() {
    estado.yo = null;
    $('salir').hidden = true;
    const nav = $('nav');
    nav.hidden = false;
    nav.classList.add('publico');
    if (location.hash === '#elytras') {
      estado.seccion = 'elytras';
      marcarNav('elytras');
      $('vista-login').hidden = true;
      $('vista-panel').hidden = false;
      dibujar();
      return;
    }
    estado.seccion = 'entrar';
    marcarNav('entrar');
    $('vista-login').hidden = false;
    $('vista-panel').hidden = true;
    $('vista-panel').replaceChildren();
    setTimeout(() => $('login-nombre').focus(), 0);
  }

  async function mostrarPanel() {
    if (!estado.catalogo) estado.catalogo = await api('GET', '/catalogo');
    $('vista-login').hidden = true;
    $('vista-panel').hidden = false;
    const nav = $('nav');
    nav.hidden = false;
    nav.classList.remove('publico');
    $('salir').hidden = false;
    irA(fragmento() || 'resumen');
  }

  function irA(clave) {
    const seccion = SECCIONES.has(clave) ? clave : 'resumen';
    estado.seccion = seccion;
    marcarNav(seccion);
    dibujar();
  }

  function dibujar() {
    const seccion = SECCIONES.get(estado.seccion);
    if (!seccion) return;
    const n = invitaciones().length;
    const insignia = $('insignia-clan');
    insignia.textContent = String(n);
    insignia.hidden = n === 0;
    const panel = $('vista-panel');
    panel.replaceChildren();
    agregarHijos(panel, [seccion.vista()]);
    if (seccion.cargar) seccion.cargar();
  }

  // ---------- Shared pieces of the sections ----------

  function vistaPrevia(nombre, claveColor, simbolo, tag, estiloTag) {
    const color = colorDe(claveColor);
    return h(
      'div',
      { class: 'chat', role: 'group', 'aria-label': 'Vista previa en el chat' },
      simbolo ? [h('span', { class: 'simbolo' }, txt(simbolo)), ' '] : null,
      tag ? [corchete('['), pintado(tag, estiloTag), corchete(']'), ' '] : null,
      h('span', { style: { color: color && typeof color.hex === 'string' ? color.hex : '#FFFFFF' } }, txt(nombre)),
      h('span', { style: { color: '#aaa' } }, ': '),
      '¡hola!',
    );
  }

  const corchete = (c) => h('span', { style: { color: '#555' } }, c);

  function etiquetaChat(tag, estilo, nombre) {
    return h('div', { class: 'chat' }, corchete('['), pintado(tag, estilo), corchete(']'), ' ', txt(nombre));
  }

  function leerHex(texto) {
    const m = /^#([0-9a-f]{6})$/i.exec(txt(texto));
    if (!m) return [255, 255, 255];
    const n = parseInt(m[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  // Per-letter colours like the game server's gradient formatting.
  function degradado(texto, paradas) {
    const letras = Array.from(texto);
    const rgb = paradas.map(leerHex);
    const n = letras.length;
    const k = rgb.length;
    return letras.map((letra, i) => {
      const t = n === 1 ? 0 : i / (n - 1);
      const s = t * (k - 1);
      const j = Math.min(Math.floor(s), k - 2);
      const f = s - j;
      const canales = [0, 1, 2].map((c) => Math.floor(rgb[j][c] + (rgb[j + 1][c] - rgb[j][c]) * f + 0.5));
      return [letra, '#' + canales.map((v) => v.toString(16).padStart(2, '0')).join('')];
    });
  }

  function pintado(texto, estilo) {
    const t = txt(texto);
    const e = objeto(estilo);
    if (e && e.tipo === 'degradado') {
      const paradas = lista(e.colores);
      if (paradas.length >= 2) return h('span', null, degradado(t, paradas).map(([l, c]) => h('span', { style: { color: c } }, l)));
      if (paradas.length === 1) return h('span', { style: { color: txt(paradas[0]) } }, t);
    }
    if (e && e.tipo === 'basico') {
      const hex = typeof e.hex === 'string' && e.hex ? e.hex : (colorDe(e.color) || {}).hex;
      return h('span', { style: { color: typeof hex === 'string' ? hex : '#FFFFFF' } }, t);
    }
    return h('span', null, t);
  }

  // The line about the balance left after paying `precio`.
  function avisoPocos(precio) {
    const resto = (Number(jugador().libres) || 0) - (Number(precio) || 0);
    if (resto < 0) return h('p', { class: 'error-texto' }, `Te faltan ${num(-resto)} bloques.`);
    if (resto < 500) {
      return h(
        'div',
        { class: 'caja-aviso' },
        `Te quedarán ${num(resto)} bloques libres. No sueltes claims para pagar: tu base quedaría sin protección.`,
      );
    }
    return h('p', { class: 'suave' }, `Te quedarán ${num(resto)} bloques libres.`);
  }

  function bloqueDePasto() {
    const svg = hs('svg', {
      width: 64,
      height: 64,
      viewBox: '0 0 16 16',
      'shape-rendering': 'crispEdges',
      'aria-hidden': 'true',
    });
    const pixeles = [
      [0, 0, 16, 16, '#8b5a2b'],
      [0, 0, 16, 5, '#5fae5b'],
      [0, 5, 16, 1, '#3f7f3b'],
      [2, 5, 2, 2, '#5fae5b'],
      [9, 5, 3, 2, '#5fae5b'],
      [3, 9, 2, 2, '#6e4520'],
      [10, 11, 2, 2, '#6e4520'],
      [6, 13, 2, 2, '#a0703a'],
    ];
    for (const [x, y, ancho, alto, fill] of pixeles) svg.append(hs('rect', { x, y, width: ancho, height: alto, fill }));
    return svg;
  }

  const cajita = (titulo, valor, enlace, href) =>
    h('div', { class: 'cajita' }, h('small', { class: 'suave' }, titulo), h('b', null, valor), h('a', { href, class: 'chico' }, enlace + ' →'));

  // ---------- Summary ----------

  function tarjetaSolo(clan) {
    return tarjeta(
      { class: 'alerta' },
      h('h2', null, `Tu clan [${txt(clan.tag)}] quedó con 1 integrante.`),
      h(
        'p',
        null,
        `Mantiene la etiqueta, pero se disuelve en ${txt(clan.dias_restantes)} día(s) si no entra nadie. Invita a alguien desde la pestaña Clan.`,
      ),
    );
  }

  function tarjetaInvitaciones() {
    return tarjeta(
      null,
      h('h2', null, 'Te invitaron a un clan'),
      invitaciones().map((inv) => {
        const formando = inv.estado === 'FORMANDO';
        return h(
          'div',
          { class: 'fila separada bloque-espacio' },
          h(
            'div',
            null,
            etiquetaChat(inv.tag, inv.estilo, inv.nombre),
            h(
              'p',
              { class: 'chico' },
              `Te invita ${txt(inv.invita)}. `,
              formando
                ? `Si se funda pagarás como máximo ${num(inv.costo)} (menos si se unen más).`
                : `Entrar cuesta ${num(inv.costo)} bloques.`,
            ),
          ),
          h(
            'div',
            { class: 'fila' },
            boton('Aceptar', () => aceptarInvitacion(inv), 'btn-mc verde'),
            boton('Rechazar', () => hacer('POST', '/clan/rechazar', { tag: inv.tag }, 'Rechazaste la invitación.'), 'btn-texto'),
          ),
        );
      }),
    );
  }

  async function aceptarInvitacion(inv) {
    const formando = inv.estado === 'FORMANDO';
    if (!formando) {
      const si = await confirmar(
        `¿Entrar a [${txt(inv.tag)}]?`,
        [`Entrar a ${txt(inv.nombre)} cuesta ${num(inv.costo)} bloques. No se devuelve si sales.`, avisoPocos(inv.costo)],
        `Pagar ${num(inv.costo)} y entrar`,
      );
      if (!si) return;
    }
    hacer(
      'POST',
      '/clan/aceptar',
      { tag: inv.tag, clave: nuevaClave() },
      formando ? 'Eres fundador. No se cobra nada hasta que lo funden.' : `¡Entraste a [${txt(inv.tag)}]!`,
    );
  }

  function vistaResumen() {
    const j = jugador();
    const clan = clanDe();
    const formando = !!clan && clan.estado === 'FORMANDO';
    const conTag = clan && !formando;
    return [
      tarjeta(
        null,
        h(
          'div',
          { class: 'saldo' },
          bloqueDePasto(),
          h(
            'div',
            null,
            h('div', { class: 'saldo-numero' }, num(j.libres)),
            h('b', null, 'bloques de protección libres'),
            h('p', { class: 'suave chico' }, 'Se ganan jugando: 250 cada 30 minutos. Son la moneda del mercado.'),
          ),
        ),
      ),
      clan && clan.estado === 'SOLO' ? tarjetaSolo(clan) : null,
      invitaciones().length ? tarjetaInvitaciones() : null,
      tarjeta(
        null,
        h('h2', null, 'Así te ven en el servidor'),
        vistaPrevia(j.nombre, j.color, j.simbolo, conTag ? clan.tag : null, conTag ? clan.estilo : null),
        h(
          'div',
          { class: 'cajitas' },
          cajita('Color de nombre', j.color ? txt(j.color).replace('_', ' ') : 'Normal (blanco)', 'Cambiar', '#personalizar'),
          cajita('Símbolo', j.simbolo ? txt(j.simbolo) : 'Sin símbolo', 'Elegir', '#personalizar'),
          cajita(
            'Clan',
            clan ? `[${txt(clan.tag)}] ${txt(clan.nombre)}${formando ? ' (sin fundar)' : ''}` : 'Sin clan',
            clan ? 'Ver' : 'Crear o unirme',
            '#clan',
          ),
        ),
      ),
    ];
  }

  // ---------- Colours and symbols ----------

  function vistaPersonalizar() {
    const j = jugador();
    const inv = inventario();
    const p = precios();

    const colorMostrado = eleccion.color ?? j.color ?? null;
    const tarjetaColor = tarjeta(
      null,
      h('h2', null, 'Color de nombre'),
      h(
        'p',
        null,
        `${num(p.color_nombre)} bloques cada color nuevo. Lo que compras queda guardado: volver a un color tuyo (✓) es gratis. Se ve en el chat, en el tab y sobre tu cabeza.`,
      ),
      h(
        'div',
        { class: 'muestras' },
        coloresCatalogo().map((c) => {
          const propio = inv.colores.includes(c.clave);
          const nota =
            c.clave === j.color ? 'puesto ahora' : propio ? 'Comprado ✓' : c.poco_legible === true ? 'se lee mal en el tab' : null;
          return h(
            'button',
            {
              class: propio ? 'muestra propia' : 'muestra',
              type: 'button',
              'aria-pressed': String(c.clave === colorMostrado),
              onclick: () => {
                eleccion.color = c.clave;
                dibujar();
              },
            },
            h('span', { class: 'barra-color', style: { 'background-color': txt(c.hex) } }),
            h('b', null, txt(c.nombre)),
            nota ? h('small', null, nota) : null,
          );
        }),
      ),
      filaCompra('color'),
    );

    const simboloMostrado = eleccion.simbolo ?? j.simbolo ?? null;
    const tarjetaSimbolo = tarjeta(
      null,
      h('h2', null, 'Símbolo antes del nombre'),
      h('p', null, `${num(p.simbolo)} bloques cada símbolo nuevo; los tuyos (con ✓) son gratis.`),
      h(
        'div',
        { class: 'fichas' },
        lista(estado.catalogo && estado.catalogo.simbolos).map((s) => {
          const propio = inv.simbolos.includes(s);
          return h(
            'button',
            {
              class: propio ? 'ficha propia' : 'ficha',
              type: 'button',
              title: propio ? `${txt(s)} (comprado)` : null,
              'aria-pressed': String(s === simboloMostrado),
              onclick: () => {
                eleccion.simbolo = s;
                dibujar();
              },
            },
            txt(s),
            propio ? h('span', { class: 'marca-propia', 'aria-hidden': 'true' }, '✓') : null,
          );
        }),
      ),
      filaCompra('simbolo'),
    );
    return [tarjetaColor, tarjetaSimbolo];
  }

  // What buying and wearing a colour or a symbol differ in. Both are bought
  // once and worn for free afterwards; `valor` is the colour key or the symbol.
  const ARTICULOS = {
    color: {
      ruta: '/color',
      propios: 'colores',
      precio: 'color_nombre',
      nombre: (valor) => txt((colorDe(valor) || { nombre: valor }).nombre),
      vista: (j, valor) => vistaPrevia(j.nombre, valor, j.simbolo),
      titulo: (nombre) => `¿Color ${nombre}?`,
      puesto: (nombre) => `Te pusiste tu color ${nombre} (ya era tuyo, gratis).`,
      comprado: '¡Listo! Ya tienes tu color nuevo.',
      quitar: 'Quitar color',
      quitado: 'Tu nombre volvió al color normal (sigue guardado).',
    },
    simbolo: {
      ruta: '/simbolo',
      propios: 'simbolos',
      precio: 'simbolo',
      nombre: (valor) => txt(valor),
      vista: (j, valor) => vistaPrevia(j.nombre, j.color, valor),
      titulo: (nombre) => `¿Símbolo ${nombre}?`,
      puesto: (nombre) => `Te pusiste tu símbolo ${nombre} (ya era tuyo, gratis).`,
      comprado: '¡Listo! Ya tienes tu símbolo.',
      quitar: 'Quitar símbolo',
      quitado: 'Quitaste tu símbolo (sigue guardado).',
    },
  };

  // The preview of the pick (or of what is worn), the buy-or-wear button and
  // the button that takes off what is worn.
  function filaCompra(tipo) {
    const a = ARTICULOS[tipo];
    const j = jugador();
    const elegido = eleccion[tipo];
    const puesto = j[tipo] ?? null;
    const propio = elegido !== null && inventario()[a.propios].includes(elegido);
    return h(
      'div',
      { class: 'compra' },
      a.vista(j, elegido ?? puesto),
      boton(propio ? 'Usar · gratis' : `Comprar · ${num(precios()[a.precio])}`, () => usarArticulo(tipo, elegido), 'btn-mc verde', {
        disabled: elegido === null || elegido === puesto,
      }),
      puesto !== null ? boton(a.quitar, () => hacer('POST', a.ruta, { [tipo]: null }, a.quitado), 'btn-texto') : null,
    );
  }

  // Wears an owned colour or symbol at once; asks before buying a new one.
  async function usarArticulo(tipo, valor) {
    const a = ARTICULOS[tipo];
    const nombre = a.nombre(valor);
    const limpiar = () => {
      eleccion[tipo] = null;
    };
    const enviar = (exito) => hacer('POST', a.ruta, { [tipo]: valor, clave: nuevaClave() }, exito, limpiar);
    if (inventario()[a.propios].includes(valor)) {
      enviar(a.puesto(nombre));
      return;
    }
    const precio = precios()[a.precio];
    const si = await confirmar(
      a.titulo(nombre),
      [a.vista(jugador(), valor), avisoPocos(precio), 'Queda guardado en tu cuenta: después puedes volver a él gratis.'],
      `Comprar por ${num(precio)}`,
    );
    if (si) enviar(a.comprado);
  }

  // ---------- Clan ----------

  function vistaClan() {
    const clan = clanDe();
    if (!clan) return [invitaciones().length ? tarjetaInvitaciones() : null, tarjetaCrear()];
    const formando = clan.estado === 'FORMANDO';
    const lider = clan.soy_lider === true;
    return [
      clan.estado === 'SOLO' ? tarjetaSolo(clan) : null,
      formando ? tarjetaFormando(clan) : tarjetaMiembros(clan),
      lider ? tarjetaInvitar(clan) : null,
      formando ? null : tarjetaPlaza(clan),
      lider && !formando ? tarjetaCambiar(clan) : null,
      tarjetaSalir(clan),
    ];
  }

  function estiloDelForm() {
    if (formClan.tipo === 'basico') {
      const c = colorDe(formClan.color);
      return { tipo: 'basico', color: formClan.color, hex: c && typeof c.hex === 'string' ? c.hex : '#FFFFFF' };
    }
    return { tipo: 'degradado', colores: formClan.colores.slice() };
  }

  let selectores = 0;

  // The tag's style chooser over the shared clan form. Every choice redraws
  // the chooser and repaints the card's preview; moving a colour picker only
  // repaints the preview, so the picker stays open.
  function selectorEstilo(repintar) {
    const grupo = `tipo-color-${++selectores}`;
    const caja = h('div', { class: 'selector' });
    const cambio = () => {
      dibujarSelector();
      repintar();
    };
    const dibujarSelector = () => {
      caja.replaceChildren();
      const tipos = grupoRadio(
        grupo,
        'Tipo de color',
        [
          ['degradado', 'Degradado'],
          ['basico', 'Un color'],
        ],
        formClan.tipo,
        (valor) => {
          formClan.tipo = valor;
          cambio();
        },
      );
      let opciones;
      if (formClan.tipo === 'basico') {
        opciones = h(
          'div',
          { class: 'muestras' },
          coloresCatalogo().map((c) =>
            boton(
              [h('span', { class: 'barra-color', style: { 'background-color': txt(c.hex) } }), h('b', null, txt(c.nombre))],
              () => {
                formClan.color = c.clave;
                cambio();
              },
              'muestra',
              { 'aria-pressed': String(formClan.color === c.clave) },
            ),
          ),
        );
      } else {
        opciones = [
          h(
            'div',
            { class: 'fila' },
            formClan.colores.map((color, i) =>
              h('input', {
                type: 'color',
                'aria-label': `Color ${i + 1}`,
                value: color.toLowerCase(),
                oninput: (e) => {
                  formClan.colores[i] = e.target.value.toUpperCase();
                  repintar();
                },
              }),
            ),
            formClan.colores.length < 3
              ? boton(
                  '+ tercer color',
                  () => {
                    formClan.colores.push('#FFFFFF');
                    cambio();
                  },
                  'btn-texto',
                )
              : boton(
                  '− quitar tercero',
                  () => {
                    formClan.colores.pop();
                    cambio();
                  },
                  'btn-texto',
                ),
          ),
          h(
            'div',
            { class: 'presets' },
            PRESETS.map(([nombre, colores]) =>
              boton(
                pintado(nombre, { tipo: 'degradado', colores }),
                () => {
                  formClan.colores = colores.slice();
                  cambio();
                },
                'preset',
              ),
            ),
          ),
        ];
      }
      agregarHijos(caja, [h('h3', null, 'Colores de la etiqueta'), tipos, opciones]);
    };
    dibujarSelector();
    return caja;
  }

  function tarjetaCrear() {
    const p = precios();
    const r = reglas();
    const j = jugador();
    const vista = h('div', { class: 'bloque-espacio' });
    const repintar = () => {
      const v = vistaPrevia(j.nombre, j.color, j.simbolo, formClan.tag || 'TAG', estiloDelForm());
      v.id = 'preview-clan';
      vista.replaceChildren(v);
    };
    repintar();

    const crear = () => {
      if (formClan.tag.length < 2) return aviso('La etiqueta lleva de 2 a 4 letras o números.', true);
      const nombre = formClan.nombre.trim();
      if (nombre.length < 3) return aviso('El nombre lleva de 3 a 24 letras.', true);
      const tag = formClan.tag;
      return hacer('POST', '/clan/crear', { tag, nombre, estilo: estiloDelForm() }, `Creaste [${tag}]. Ahora invita a tus fundadores.`, () => {
        formClan.tag = '';
        formClan.nombre = '';
      });
    };

    return tarjeta(
      null,
      h('h2', null, 'Crear un clan'),
      h(
        'p',
        null,
        `Cuesta ${num(p.clan)} bloques en total, repartidos entre los fundadores (de ${txt(r.min_fundadores)} a ${txt(r.max_integrantes)}). `,
        h('b', null, 'No se cobra nada hasta que lo fundes.'),
        ` Quien entre después paga ${num(p.entrar_clan)}.`,
      ),
      h(
        'div',
        { class: 'fila bloque-espacio' },
        h(
          'label',
          { class: 'campo' },
          'Etiqueta (2-4)',
          h('input', {
            id: 'clan-tag',
            type: 'text',
            maxlength: 4,
            placeholder: 'VUR',
            class: 'mono-mayus',
            autocomplete: 'off',
            spellcheck: 'false',
            value: formClan.tag,
            oninput: (e) => {
              const v = e.target.value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 4);
              e.target.value = v;
              formClan.tag = v;
              repintar();
            },
          }),
        ),
        h(
          'label',
          { class: 'campo' },
          'Nombre del clan',
          h('input', {
            id: 'clan-nombre',
            type: 'text',
            maxlength: 24,
            placeholder: 'Los Vurmos',
            autocomplete: 'off',
            value: formClan.nombre,
            oninput: (e) => {
              formClan.nombre = e.target.value;
            },
          }),
        ),
      ),
      selectorEstilo(repintar),
      h('h3', null, 'Así se verá'),
      vista,
      h('h3', null, 'Cuánto paga cada fundador'),
      h(
        'table',
        null,
        h('thead', null, h('tr', null, h('th', null, 'Fundadores'), h('th', { class: 'numero' }, 'Cada uno paga'))),
        h(
          'tbody',
          null,
          lista(estado.catalogo && estado.catalogo.reparto).map((par) => {
            const [fundadores, cada] = lista(par);
            const minimo = Number(fundadores) === 2;
            return h(
              'tr',
              { class: minimo ? 'destacada' : null },
              h('td', null, txt(fundadores)),
              h('td', { class: 'numero' }, minimo ? `${num(cada)} (mínimo)` : num(cada)),
            );
          }),
        ),
      ),
      h('p', { class: 'suave chico bloque-espacio' }, 'El líder absorbe el redondeo. Si a alguien no le alcanza al fundar, no se le cobra a nadie.'),
      h('div', { class: 'bloque-espacio' }, boton('Crear clan · gratis', crear, 'btn-mc verde')),
    );
  }

  function cabeceraClan(clan) {
    return h(
      'div',
      { class: 'fila separada' },
      etiquetaChat(clan.tag, clan.estilo, clan.nombre),
      h('span', { class: 'chip' }, rotulo(ESTADOS_CLAN, clan.estado) ?? txt(clan.estado)),
    );
  }

  function tarjetaFormando(clan) {
    const miembros = lista(clan.miembros).filter(objeto);
    const cotizacion = lista(clan.cotizacion).filter(objeto);
    const lider = clan.soy_lider === true;
    const primero = miembros.length ? miembros[0].nombre : null;
    const horas = Math.max(0, Math.ceil((Number(clan.formacion_vence) - Date.now()) / 3_600_000) || 0);
    const pocos = miembros.length < Number(reglas().min_fundadores);
    const sinPlata = cotizacion.some((c) => c.alcanza !== true);
    return tarjeta(
      null,
      cabeceraClan(clan),
      h('p', { class: 'bloque-espacio' }, `Vence en ${horas} h si no se funda. Fundarlo cuesta ${num(precios().clan)}, repartido así:`),
      h(
        'table',
        null,
        h('thead', null, h('tr', null, h('th', null, 'Fundador'), h('th', { class: 'numero' }, 'Paga'), h('th', null, '¿Le alcanza?'))),
        h(
          'tbody',
          null,
          cotizacion.map((c) =>
            h(
              'tr',
              null,
              h('td', null, txt(c.nombre), primero !== null && c.nombre === primero ? [' ', h('span', { class: 'chip acento' }, 'líder')] : null),
              h('td', { class: 'numero' }, num(c.monto)),
              h('td', { class: c.alcanza === true ? 'ok-texto' : 'error-texto' }, c.alcanza === true ? '✔ sí' : `✘ le faltan ${num(c.faltan)}`),
            ),
          ),
        ),
      ),
      pocos ? h('div', { class: 'caja-aviso' }, 'Falta al menos otro fundador que acepte la invitación.') : null,
      sinPlata ? h('div', { class: 'caja-aviso' }, 'A alguien no le alcanza: si se funda ahora no se le cobrará a nadie.') : null,
      h(
        'div',
        { class: 'bloque-espacio' },
        lider
          ? boton('Fundar clan', () => fundarClan(clan), 'btn-mc verde', { disabled: pocos || sinPlata })
          : h('p', { class: 'suave' }, 'Esperando a que el líder lo funde. No se te cobra nada hasta entonces.'),
      ),
    );
  }

  async function fundarClan(clan) {
    const mia = lista(clan.cotizacion)
      .filter(objeto)
      .find((c) => mismoNombre(c.nombre, jugador().nombre));
    const parte = mia ? mia.monto : 0;
    const si = await confirmar(
      `¿Fundar [${txt(clan.tag)}]?`,
      [`Se cobra a cada fundador su parte en el mismo momento. Tú pagas ${num(parte)}.`, avisoPocos(parte), 'No se devuelve.'],
      'Fundar y cobrar',
    );
    if (si) hacer('POST', '/clan/fundar', { clave: nuevaClave() }, `¡Se fundó [${txt(clan.tag)}]!`);
  }

  function tarjetaMiembros(clan) {
    const miembros = lista(clan.miembros).filter(objeto);
    const lider = clan.soy_lider === true;
    const yo = jugador().nombre;
    return tarjeta(
      null,
      cabeceraClan(clan),
      h(
        'table',
        { class: 'bloque-espacio' },
        h('thead', null, h('tr', null, h('th', null, 'Integrante'), h('th', null, 'Desde'), lider ? h('th', null, '') : null)),
        h(
          'tbody',
          null,
          miembros.map((m) =>
            h(
              'tr',
              null,
              h('td', null, txt(m.nombre), m.rol === 'LIDER' ? [' ', h('span', { class: 'chip acento' }, 'líder')] : null),
              h('td', { class: 'sin-salto' }, fecha(m.desde, { day: 'numeric', month: 'short' })),
              lider
                ? h(
                    'td',
                    null,
                    mismoNombre(m.nombre, yo)
                      ? null
                      : [
                          boton('Hacer líder', () => pasarLiderazgo(m.nombre), 'btn-texto'),
                          ' ',
                          boton('Expulsar', () => expulsar(m.nombre), 'btn-texto rojo'),
                        ],
                  )
                : null,
            ),
          ),
        ),
      ),
      h('p', { class: 'suave chico bloque-espacio' }, `${miembros.length} de ${txt(reglas().max_integrantes)} integrantes.`),
    );
  }

  async function expulsar(nombre) {
    const si = await confirmar(
      `¿Expulsar a ${txt(nombre)}?`,
      'Si entró hace menos de 24 horas se le devuelve lo que pagó.',
      'Expulsar',
      true,
    );
    if (si) hacer('POST', '/clan/expulsar', { nombre }, `Expulsaste a ${txt(nombre)}.`);
  }

  async function pasarLiderazgo(nombre) {
    const si = await confirmar(
      `¿${txt(nombre)} como líder?`,
      'Dejarás de ser el líder: los cambios del clan los hará y pagará esa persona.',
      'Pasar liderazgo',
    );
    if (si) hacer('POST', '/clan/lider', { nombre }, `${txt(nombre)} es el nuevo líder.`);
  }

  function tarjetaInvitar(clan) {
    const formando = clan.estado === 'FORMANDO';
    const sugerencias = h('ul', { id: 'sugerencias', class: 'sugerencias', role: 'listbox', 'aria-label': 'Jugadores', hidden: true });
    let espera = null;

    const invitar = (nombre) =>
      hacer('POST', '/clan/invitar', { nombre }, `Invitaste a ${txt(nombre)}. La invitación dura 24 h.`, () => {
        sugerencias.hidden = true;
      });

    const buscar = async () => {
      const texto = campo.value.trim();
      if (texto.length < 2) {
        sugerencias.hidden = true;
        return;
      }
      let datos;
      try {
        datos = await api('GET', `/jugadores?q=${encodeURIComponent(texto)}`);
      } catch {
        return; // the list stays as it was
      }
      if (!sugerencias.isConnected) return;
      const jugadores = lista(objeto(datos) && datos.jugadores).filter(objeto);
      sugerencias.replaceChildren();
      if (!jugadores.length) sugerencias.append(h('li', { role: 'option', 'aria-disabled': 'true' }, `Nadie empieza con «${texto}»`));
      for (const otro of jugadores) {
        const soyYo = mismoNombre(otro.nombre, jugador().nombre);
        if (soyYo || (otro.clan !== null && otro.clan !== undefined)) {
          sugerencias.append(
            h(
              'li',
              { role: 'option', 'aria-disabled': 'true' },
              h('span', null, txt(otro.nombre)),
              h('small', null, soyYo ? '(eres tú)' : `ya está en [${txt(otro.clan)}]`),
            ),
          );
        } else {
          sugerencias.append(
            h(
              'li',
              { role: 'option', 'data-elegible': true, onclick: () => invitar(otro.nombre) },
              h('span', null, txt(otro.nombre)),
              h('small', { class: 'ok-texto' }, 'invitar'),
            ),
          );
        }
      }
      sugerencias.hidden = false;
    };

    const campo = h('input', {
      id: 'buscar-jugador',
      type: 'search',
      placeholder: 'Escribe 2 letras: vur…',
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-controls': 'sugerencias',
      oninput: () => {
        clearTimeout(espera);
        espera = setTimeout(buscar, 200);
      },
      onkeydown: (e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        const primera = sugerencias.hidden ? null : sugerencias.querySelector('li[data-elegible]');
        if (primera) primera.click();
      },
    });

    const invitados = lista(clan.invitados).filter(objeto);
    const pendientes = [];
    invitados.forEach((inv, i) => {
      if (i > 0) pendientes.push(', ');
      pendientes.push(h('b', null, txt(inv.nombre)));
    });

    return tarjeta(
      null,
      h('h2', null, 'Invitar'),
      h(
        'p',
        null,
        formando
          ? 'Los que acepten serán fundadores y pagarán su parte al fundar.'
          : `Quien entre paga ${num(precios().entrar_clan)} bloques.`,
      ),
      h('label', { class: 'campo bloque-espacio', for: 'buscar-jugador' }, 'Buscar jugador', campo),
      sugerencias,
      invitados.length
        ? h('p', { class: 'bloque-espacio' }, h('span', { class: 'suave' }, 'Invitaciones pendientes'), ' ', pendientes, ' (vencen en 24 h)')
        : null,
    );
  }

  function tarjetaPlaza(clan) {
    const lider = clan.soy_lider === true;
    const plaza = objeto(clan.plaza);
    const puesta = !!plaza && plaza.puesta === true;
    let estadoPlaza;
    if (!puesta) {
      estadoPlaza = lider
        ? h(
            'p',
            null,
            'Tu pueblo todavía no tiene plaza. Entra al juego, párate en la plaza (dentro de un claim de alguien del clan) y escribe ',
            h('kbd', null, '/clan plaza'),
            plaza && Number(plaza.precio) > 0 ? `. Cuesta ${num(plaza.precio)}.` : '. La primera vez es gratis.',
          )
        : h('p', null, 'Tu pueblo todavía no tiene plaza. La pone el líder desde el juego.');
    } else if (plaza.activa === true) {
      estadoPlaza = [
        h(
          'p',
          null,
          h('b', { class: 'ok-texto' }, '● Activa'),
          ` en ${txt(plaza.mundo)} · ${num(plaza.veces)} visitas. Cualquiera viaja gratis con `,
          h('kbd', null, `/pueblo ${txt(clan.tag)}`),
          '.',
        ),
        lider
          ? h(
              'p',
              { class: 'suave chico' },
              `Para moverla, párate en el lugar nuevo y escribe /clan plaza en el juego (${num(plaza.precio)}, lo pagas tú).`,
            )
          : null,
      ];
    } else {
      estadoPlaza = h(
        'div',
        { class: 'caja-error' },
        `Desactivada: ${txt(plaza.problema)}. `,
        lider ? 'Vuelve a ponerla con /clan plaza en un claim del clan.' : null,
      );
    }
    return tarjeta(
      null,
      h('h2', null, 'Plaza del pueblo'),
      h('p', { class: 'suave' }, 'Un punto público del pueblo: cualquiera, aunque no sea del clan, puede viajar gratis con /pueblo.'),
      h('div', { class: 'bloque-espacio' }, estadoPlaza),
      lider && puesta ? h('div', { class: 'bloque-espacio' }, boton('Quitar la plaza', quitarPlaza, 'btn-texto rojo')) : null,
    );
  }

  async function quitarPlaza() {
    const si = await confirmar(
      '¿Quitar la plaza?',
      'Nadie podrá viajar a tu pueblo hasta que la pongas de nuevo (volver a ponerla cuesta como moverla).',
      'Quitar',
      true,
    );
    if (si) hacer('POST', '/clan/plaza/quitar', {}, 'Quitaste la plaza.');
  }

  function tarjetaCambiar(clan) {
    const j = jugador();
    const precio = precios().cambio_clan;
    const tagNuevo = h('input', { id: 'nuevo-tag', type: 'text', maxlength: 4, placeholder: txt(clan.tag), class: 'mono-mayus', autocomplete: 'off' });
    const nombreNuevo = h('input', { id: 'nuevo-nombre', type: 'text', maxlength: 24, placeholder: txt(clan.nombre), autocomplete: 'off' });
    const vista = h('div', { class: 'bloque-espacio' });
    const repintar = () => vista.replaceChildren(vistaPrevia(j.nombre, j.color, j.simbolo, clan.tag, estiloDelForm()));
    repintar();
    return tarjeta(
      null,
      h('h2', null, 'Cambiar el clan'),
      h('p', null, `Cada cambio cuesta ${num(precio)} y lo pagas tú solo.`),
      h('label', { class: 'campo bloque-espacio', for: 'nuevo-tag' }, 'Etiqueta nueva'),
      h(
        'div',
        { class: 'fila' },
        tagNuevo,
        boton('Cambiar etiqueta', () => cambiarClan('etiqueta', { valor: tagNuevo.value.toUpperCase() }, 'la etiqueta')),
      ),
      h('label', { class: 'campo bloque-espacio', for: 'nuevo-nombre' }, 'Nombre nuevo'),
      h(
        'div',
        { class: 'fila' },
        nombreNuevo,
        boton('Cambiar nombre', () => cambiarClan('nombre', { valor: nombreNuevo.value.trim() }, 'el nombre')),
      ),
      selectorEstilo(repintar),
      vista,
      h('div', { class: 'bloque-espacio' }, boton('Cambiar colores', () => cambiarClan('estilo', { estilo: estiloDelForm() }, 'los colores'))),
    );
  }

  async function cambiarClan(campo, valor, que) {
    const precio = precios().cambio_clan;
    const si = await confirmar(
      `¿Cambiar ${que}?`,
      [`Los cambios del clan los paga solo el líder: ${num(precio)} bloques.`, avisoPocos(precio)],
      `Pagar ${num(precio)}`,
    );
    if (!si) return;
    const clan = clanDe();
    hacer('POST', '/clan/cambiar', { campo, ...valor, clave: nuevaClave(), version: clan ? clan.version : null }, 'Listo, el clan se actualizó.');
  }

  function tarjetaSalir(clan) {
    const formando = clan.estado === 'FORMANDO';
    const lider = clan.soy_lider === true;
    if (formando && lider) {
      return tarjeta(
        null,
        h('h2', null, 'Cancelar el clan'),
        h('p', null, 'Todavía no se cobró nada. Si lo cancelas, los fundadores quedan libres.'),
        h('div', { class: 'bloque-espacio' }, boton('Cancelar clan', cancelarClan, 'btn peligro')),
      );
    }
    const conOtros = lider && lista(clan.miembros).length > 1;
    return tarjeta(
      null,
      h('h2', null, 'Salir del clan'),
      h(
        'p',
        null,
        conOtros
          ? 'Eres el líder: antes de salir pasa el liderazgo a otro integrante.'
          : 'Si sales no se devuelven bloques' +
              (formando ? '.' : ` y para volver tendrías que pagar ${num(precios().entrar_clan)} de nuevo.`),
      ),
      h('div', { class: 'bloque-espacio' }, boton('Salir del clan', () => salirDelClan(clan), 'btn peligro', { disabled: conOtros })),
    );
  }

  async function cancelarClan() {
    const si = await confirmar('¿Cancelar el clan?', 'No se cobró nada. Los fundadores e invitados quedan libres.', 'Cancelar clan', true);
    if (si) hacer('POST', '/clan/cancelar', {}, 'Cancelaste el clan.');
  }

  // Two steps: the dialog asks for a leave token as it opens, and its accept
  // button stays locked for the wait that the API gives.
  async function salirDelClan(clan) {
    const fundado = clan.estado !== 'FORMANDO';
    const tag = txt(clan.tag);
    const texto = [
      h(
        'p',
        null,
        h('b', null, 'No se devuelven bloques.'),
        fundado ? ` Para volver tendrías que pagar ${num(precios().entrar_clan)} de nuevo.` : null,
      ),
      fundado && lista(clan.miembros).length === 2
        ? `El clan quedará con 1 integrante y se disolverá en ${txt(reglas().dias_solo)} días si no entra nadie.`
        : null,
      'Lee con calma: el botón se activa en unos segundos.',
    ];
    let token = null;
    const si = await confirmar(`¿Salir de [${tag}]?`, texto, 'Salir del clan', true, reglas().espera_salida_ms, (bloquear, cerrar) => {
      api('POST', '/clan/salir/pedir', {}).then(
        (datos) => {
          const d = objeto(datos) || {};
          if (typeof d.token === 'string' && d.token !== '') token = d.token;
          bloquear(d.espera_ms);
        },
        (e) => {
          if (e.codigo !== 401) aviso(e.message, true);
          cerrar();
        },
      );
    });
    if (si && token) hacer('POST', '/clan/salir', { token }, `Saliste de [${tag}].`);
  }

  // ---------- Towns ----------

  function vistaPueblos() {
    return tarjeta({ id: 'tarjeta-pueblos' }, h('h2', null, 'Pueblos'), h('p', { class: 'suave' }, 'Cargando…'));
  }

  async function copiar(comando) {
    try {
      await navigator.clipboard.writeText(comando);
      aviso(`Copiado: ${comando} (pégalo en el chat del juego)`);
    } catch {
      aviso(`Escribe en el juego: ${comando}`);
    }
  }

  async function cargarPueblos() {
    const datos = await pedir('GET', '/pueblos');
    const card = $('tarjeta-pueblos');
    if (datos === null || !card) return;
    const pueblos = lista(objeto(datos) && datos.pueblos).filter(objeto);
    card.replaceChildren();
    agregarHijos(card, [
      h('h2', null, 'Pueblos'),
      h('p', null, 'Plazas públicas de los clanes. Viajar es gratis: escribe el comando en el juego y quédate quieto 3 segundos.'),
      pueblos.length
        ? h(
            'div',
            { class: 'pueblos' },
            pueblos.map((p) =>
              h(
                'div',
                { class: 'pueblo' },
                etiquetaChat(p.tag, p.estilo, p.nombre),
                h('small', { class: 'suave' }, `${txt(p.integrantes)} integrantes · ${num(p.visitas)} visitas`),
                h('div', { class: 'fila separada' }, h('kbd', null, txt(p.comando)), boton('Copiar', () => copiar(txt(p.comando)))),
              ),
            ),
          )
        : h('p', { class: 'bloque-espacio suave' }, 'Todavía no hay pueblos con plaza. El líder de un clan la pone con ', h('kbd', null, '/clan plaza')),
    ]);
  }

  // ---------- Mailbox ----------

  function vistaBuzon() {
    return [
      tarjeta({ id: 'tarjeta-buzon' }, h('h2', null, 'Buzón'), h('p', { class: 'suave' }, 'Cargando…')),
      tarjeta({ id: 'tarjeta-buzon-mios', hidden: true }),
      tarjeta({ id: 'tarjeta-buzon-staff', hidden: true }),
    ];
  }

  async function cargarBuzon() {
    const datos = await pedir('GET', '/buzon');
    if (datos !== null && pintarBuzon(datos) && objeto(datos).staff === true) cargarStaff();
  }

  // Paints the form and the player's own list; false when the cards are gone.
  function pintarBuzon(datos) {
    const card = $('tarjeta-buzon');
    const mios = $('tarjeta-buzon-mios');
    if (!card || !mios) return false;
    const d = objeto(datos) || {};
    const cupo = objeto(d.cupo) || {};
    const bloqueado = cupo.restantes_hoy === 0 || Number(cupo.espera_ms) > 0;
    const maximo = Number.isInteger(cupo.maximo) && cupo.maximo >= 0 ? cupo.maximo : null;

    const contador = h('div', { class: 'contador', 'aria-live': 'off' });
    const contar = () => {
      contador.textContent = `${formBuzon.texto.length}/${txt(cupo.maximo)}`;
    };
    contar();
    const area = h('textarea', {
      id: 'buzon-texto',
      maxlength: maximo,
      rows: 4,
      placeholder: formBuzon.tipo === 'RECLAMO' ? '¿Qué te molesta? Cuéntanos qué pasó.' : '¿Qué agregarías o cambiarías en el servidor?',
      value: formBuzon.texto,
      oninput: (e) => {
        formBuzon.texto = e.target.value;
        contar();
      },
    });

    let cupoTexto;
    if (cupo.restantes_hoy === 0) cupoTexto = `Ya mandaste ${txt(cupo.por_dia)} en las últimas 24 horas. Vuelve mañana.`;
    else if (Number(cupo.espera_ms) > 0) cupoTexto = `Podrás mandar otro en ${Math.ceil(Number(cupo.espera_ms) / 60_000)} min.`;
    else {
      cupoTexto = `Te quedan ${txt(cupo.restantes_hoy)} hoy (máximo ${txt(cupo.por_dia)} al día, uno cada ${txt(cupo.espera_min)} min).`;
    }

    const enviar = boton('Enviar', () => enviarBuzon(cupo, enviar), 'btn-mc verde', { disabled: bloqueado });

    card.replaceChildren();
    agregarHijos(card, [
      h('h2', null, 'Buzón de sugerencias y reclamos'),
      h(
        'p',
        null,
        'Dinos qué te molesta o qué agregarías. Lo lee el staff y aquí verás en qué quedó. También desde el juego: ',
        h('kbd', null, '/sugerencia'),
        ' y ',
        h('kbd', null, '/reclamo'),
        '.',
      ),
      grupoRadio(
        'buzon-tipo',
        'Tipo',
        [
          ['SUGERENCIA', '💡 Sugerencia'],
          ['RECLAMO', '⚠️ Reclamo'],
        ],
        formBuzon.tipo,
        (valor) => {
          formBuzon.tipo = valor;
          pintarBuzon(datos);
        },
      ),
      h('label', { class: 'campo', for: 'buzon-texto' }, 'Tu mensaje'),
      area,
      contador,
      h('p', { class: bloqueado ? 'error-texto' : 'suave' }, cupoTexto),
      h('div', { class: 'bloque-espacio' }, enviar),
    ]);

    const propios = lista(d.mios).filter(objeto);
    mios.hidden = false;
    mios.replaceChildren();
    agregarHijos(mios, [
      h('h2', null, 'Lo que mandaste'),
      propios.length ? propios.map((e) => cajaEnvio(e, false)) : h('p', { class: 'suave' }, 'Todavía no mandaste nada.'),
    ]);
    return true;
  }

  async function enviarBuzon(cupo, enviar) {
    const texto = formBuzon.texto.trim();
    if (texto.length < Number(cupo.minimo)) {
      aviso(`Escribe un poco más (mínimo ${txt(cupo.minimo)} caracteres).`, true);
      return;
    }
    // One message per press, even when the reply takes a while.
    enviar.disabled = true;
    const datos = await pedir('POST', '/buzon', { tipo: formBuzon.tipo, texto });
    if (datos === null) {
      enviar.disabled = false;
      return;
    }
    formBuzon.texto = '';
    const d = objeto(datos) || {};
    pintarBuzon(d);
    if (d.staff === true) cargarStaff();
    aviso(`¡Gracias! Quedó como #${txt(d.id)}. El staff lo va a leer.`);
  }

  function cajaEnvio(e, deStaff) {
    const tipo = e.tipo === 'RECLAMO' ? 'RECLAMO' : 'SUGERENCIA';
    const linea = `#${txt(e.id)} · ${fecha(e.fecha, FECHA_CORTA)}` +
      (deStaff ? ` · ${txt(e.autor)} · desde ${rotulo(ORIGENES, e.origen) ?? txt(e.origen)}` : '');
    const respondida = e.respuesta !== null && e.respuesta !== undefined && e.respuesta !== '';
    return h(
      'div',
      { class: 'envio' },
      h(
        'div',
        { class: 'fila' },
        chip(tipo === 'RECLAMO' ? 'Reclamo' : 'Sugerencia', tipo),
        chip(rotulo(ESTADOS_BUZON, e.estado) ?? txt(e.estado), e.estado),
        h('small', { class: 'suave' }, linea),
      ),
      h('div', { class: 'texto' }, txt(e.texto)),
      respondida ? h('div', { class: 'respuesta' }, h('b', null, e.atendida_por ? txt(e.atendida_por) : 'Staff'), ': ', txt(e.respuesta)) : null,
      deStaff ? accionesStaff(e) : null,
    );
  }

  function accionesStaff(e) {
    const respuesta = h('input', {
      type: 'text',
      maxlength: 300,
      placeholder: 'Respuesta para el jugador (opcional)',
      'aria-label': `Respuesta a #${txt(e.id)}`,
    });
    return h(
      'div',
      { class: 'acciones-staff' },
      respuesta,
      Object.keys(ESTADOS_BUZON)
        .filter((k) => k !== e.estado)
        .map((k) => boton(ESTADOS_BUZON[k], () => marcarEnvio(e.id, k, respuesta.value))),
    );
  }

  async function marcarEnvio(id, nuevo, respuesta) {
    const r = respuesta.trim();
    if ((await pedir('POST', '/buzon/estado', { id, estado: nuevo, respuesta: r === '' ? null : r })) === null) return;
    aviso(`#${txt(id)} quedó como ${ESTADOS_BUZON[nuevo].toLowerCase()}.`);
    cargarStaff();
  }

  async function cargarStaff() {
    const datos = await pedir('GET', `/buzon/todo?estado=${encodeURIComponent(filtroStaff.estado)}&pagina=${filtroStaff.pagina}`);
    const card = $('tarjeta-buzon-staff');
    if (datos === null || !card) return;
    const d = objeto(datos) || {};
    const envios = lista(d.envios).filter(objeto);
    const porPagina = Number(d.por_pagina);
    const paginas = Math.max(1, porPagina > 0 ? Math.ceil((Number(d.total) || 0) / porPagina) : 1);
    const filtro = h(
      'select',
      {
        id: 'buzon-filtro',
        'aria-label': 'Filtrar por estado',
        value: filtroStaff.estado,
        onchange: (e) => {
          filtroStaff.estado = e.target.value;
          filtroStaff.pagina = 1;
          cargarStaff();
        },
      },
      FILTROS_BUZON.map(([valor, etiqueta]) => h('option', { value: valor }, etiqueta)),
    );
    const mover = (paso) => {
      filtroStaff.pagina += paso;
      cargarStaff();
    };
    card.hidden = false;
    card.replaceChildren();
    agregarHijos(card, [
      h(
        'div',
        { class: 'fila separada' },
        h('h2', null, 'Buzón del servidor ', h('span', { class: 'chip acento' }, 'staff')),
        h('div', { class: 'fila' }, h('span', { class: 'suave' }, `${txt(d.nuevos)} nuevos`), filtro),
      ),
      envios.length ? envios.map((e) => cajaEnvio(e, true)) : h('p', { class: 'suave bloque-espacio' }, 'Nada por aquí.'),
      paginas > 1
        ? h(
            'div',
            { class: 'fila separada bloque-espacio' },
            boton('← Anteriores', () => mover(-1), 'btn', { disabled: filtroStaff.pagina <= 1 }),
            h('span', { class: 'suave' }, `Página ${txt(d.pagina)} de ${paginas}`),
            boton('Siguientes →', () => mover(1), 'btn', { disabled: filtroStaff.pagina >= paginas }),
          )
        : null,
    ]);
  }

  // ---------- History and logins ----------

  function vistaHistorial() {
    return [
      tarjeta({ id: 'tarjeta-historial' }, h('h2', null, 'Historial de compras'), h('p', { class: 'suave' }, 'Cargando…')),
      tarjeta({ id: 'tarjeta-sesiones' }, h('h2', null, 'Sesiones abiertas'), h('p', { class: 'suave' }, 'Cargando…')),
    ];
  }

  async function cargarHistorial() {
    let compras;
    let sesiones;
    try {
      [compras, sesiones] = await Promise.all([api('GET', '/movimientos'), api('GET', '/sesiones')]);
    } catch (e) {
      aviso(e.message, true);
      return;
    }
    const historial = $('tarjeta-historial');
    const abiertas = $('tarjeta-sesiones');
    if (!historial || !abiertas) return;

    const movimientos = lista(objeto(compras) && compras.movimientos).filter(objeto);
    historial.replaceChildren();
    agregarHijos(historial, [
      h('h2', null, 'Historial de compras'),
      movimientos.length
        ? h(
            'table',
            null,
            h(
              'thead',
              null,
              h('tr', null, h('th', null, 'Fecha'), h('th', null, 'Qué'), h('th', { class: 'numero' }, 'Bloques'), h('th', null, 'Estado')),
            ),
            h(
              'tbody',
              null,
              movimientos.map((m) =>
                h(
                  'tr',
                  null,
                  h('td', { class: 'sin-salto' }, fecha(m.fecha, FECHA_CORTA)),
                  h(
                    'td',
                    null,
                    h('div', null, rotulo(TIPOS_COMPRA, m.tipo) ?? txt(m.tipo).toLowerCase().replace('_', ' ')),
                    h(
                      'small',
                      { class: 'suave' },
                      m.detalle ? `${txt(m.detalle)} · ` : '',
                      `desde ${rotulo(ORIGENES, m.origen) ?? txt(m.origen)}`,
                    ),
                  ),
                  h('td', { class: 'numero sin-salto' }, '\u2212' + num(m.monto)),
                  h('td', null, chip(rotulo(ESTADOS_COMPRA, m.estado) ?? txt(m.estado), m.estado)),
                ),
              ),
            ),
          )
        : h('p', { class: 'suave' }, 'Todavía no has comprado nada.'),
    ]);

    const lista_sesiones = lista(objeto(sesiones) && sesiones.sesiones).filter(objeto);
    abiertas.replaceChildren();
    agregarHijos(abiertas, [
      h('h2', null, 'Sesiones abiertas'),
      h('p', null, 'Dónde está abierta tu cuenta. Si no reconoces una, ciérralas todas: luego entras con otro código.'),
      h(
        'ul',
        { class: 'sesiones' },
        lista_sesiones.map((s) =>
          h(
            'li',
            null,
            h('b', null, s.cliente === 'APP' ? 'App VurmoSync' : 'Navegador'),
            ` · desde ${txt(s.ip)} · último uso ${fecha(s.ultimo_uso, FECHA_CORTA)}`,
          ),
        ),
      ),
      boton('Cerrar todas las sesiones', cerrarTodas, 'btn peligro'),
    ]);
  }

  async function cerrarTodas() {
    const si = await confirmar(
      '¿Cerrar todas las sesiones?',
      'Se cierra la web y la app en todos tus dispositivos, también esta. Para volver pide otro código con /web codigo.',
      'Cerrar todas',
      true,
    );
    if (!si) return;
    try {
      await api('POST', '/sesiones/cerrar-todas', {});
    } catch {
      // Logged out here all the same.
    }
    mostrarLogin();
    aviso('Cerraste todas las sesiones.');
  }

  // ---------- Elytra ranking ----------

  function vistaElytras() {
    return [
      tarjeta({ id: 'tarjeta-elytras' }, h('h2', null, 'Desafío de elytras'), h('p', { class: 'suave' }, 'Cargando el ranking…')),
      tarjeta({ id: 'tarjeta-elytras-tops', hidden: true }),
      tarjeta({ id: 'tarjeta-elytras-ganadores', hidden: true }),
    ];
  }

  // Shows what is on hand at once, then loads afresh.
  function cargadorElytras() {
    if (ranking.doc || ranking.error) pintarRanking();
    cargarElytras();
  }

  async function cargarElytras() {
    ranking.inicio = Date.now();
    try {
      const doc = await leerRanking();
      if (!objeto(doc) || doc.formato !== 1) throw new ErrorApi(-1, 'Formato desconocido.');
      ranking.doc = doc;
      ranking.error = null;
    } catch (e) {
      const codigo = e instanceof ErrorApi ? e.codigo : undefined;
      ranking.error =
        codigo === 404
          ? 'El ranking todavía no está publicado. Vuelve en un rato.'
          : codigo === -1
            ? 'El ranking viene en un formato nuevo: actualiza la página (o la app).'
            : 'Sin conexión con el ranking. Lo intentamos de nuevo en un minuto.';
    }
    if (estado.seccion === 'elytras') pintarRanking();
  }

  const zonaRanking = () => {
    const zona = ranking.doc ? ranking.doc.zona : undefined;
    return zona === undefined || zona === null ? 'America/Santiago' : txt(zona);
  };

  function cierreDe(semana) {
    return Number.isFinite(semana.cierreMs) ? semana.cierreMs : semana.cierre;
  }

  function textoCuenta() {
    const semana = objeto(ranking.doc && ranking.doc.semana);
    if (!semana) return '';
    const cierre = Number.isFinite(semana.cierreMs) ? semana.cierreMs : new Date(txt(semana.cierre)).getTime();
    const falta = cierre - Date.now();
    if (!(falta > 0)) return 'Cerrando la semana… los ganadores aparecen en un minuto.';
    const s = Math.floor(falta / 1000);
    const dias = Math.floor(s / 86_400);
    const dos = (n) => String(n).padStart(2, '0');
    const reloj = `${dos(Math.floor(s / 3600) % 24)}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;
    return `Faltan ${dias > 0 ? `${dias}d ` : ''}${reloj} para los premios`;
  }

  function pintarRanking() {
    const card = $('tarjeta-elytras');
    const tops = $('tarjeta-elytras-tops');
    const ganadores = $('tarjeta-elytras-ganadores');
    if (!card || !tops || !ganadores) return;
    const doc = ranking.doc;
    card.replaceChildren();
    if (!doc) {
      agregarHijos(card, [h('h2', null, 'Desafío de elytras'), h('div', { class: 'caja-aviso' }, ranking.error || 'Cargando…')]);
      tops.hidden = true;
      ganadores.hidden = true;
      return;
    }
    const semana = objeto(doc.semana);
    const especial = !!semana && semana.especial === true;
    const premios = semana ? lista(semana.premios).filter(objeto) : [];
    agregarHijos(card, [
      h('div', { class: 'fila' }, h('h2', null, 'Desafío de elytras'), especial ? h('span', { class: 'chip acento' }, '✨ Evento especial') : null),
      ranking.error ? h('div', { class: 'caja-aviso' }, `${ranking.error} (mostramos lo último que cargó)`) : null,
      semana
        ? [
            h('div', { id: 'elytras-cuenta', class: 'cuenta-atras', role: 'timer', 'aria-live': 'off' }, conCifras(textoCuenta())),
            h(
              'p',
              null,
              'Cierre: ',
              fechaEnZona(cierreDe(semana), {
                weekday: 'long',
                day: 'numeric',
                month: 'long',
                hour: '2-digit',
                minute: '2-digit',
                hourCycle: 'h23',
              }),
              ' (hora de Chile). Se juega en el servidor: busca las pistas de anillos.',
            ),
            h('h3', null, especial ? 'Premios especiales de esta semana' : 'Premios de esta semana'),
            premios.length
              ? h(
                  'ul',
                  { class: 'premios' },
                  premios.map((p) => {
                    const lugar =
                      p.puesto === 'participacion'
                        ? '🎖️ Por participar'
                        : (medalla(p.puesto) ? medalla(p.puesto) + ' ' : '') + `${txt(p.puesto)}.º lugar`;
                    return h('li', null, h('b', null, lugar), ': ', txt(p.texto));
                  }),
                )
              : h('p', { class: 'suave' }, 'Esta semana no hay premios: se corre por la gloria.'),
          ]
        : h('p', null, 'La temporada todavía no empieza.'),
    ]);
    pintarTops(tops);
    pintarGanadores(ganadores);
  }

  // A date in the document's zone; the text handed in, unchanged, when the
  // zone or the date is not understood.
  function fechaEnZona(valor, opciones) {
    const d = new Date(typeof valor === 'number' ? valor : txt(valor));
    if (Number.isNaN(d.getTime())) return txt(valor);
    try {
      return new Intl.DateTimeFormat('es-CL', { ...opciones, timeZone: zonaRanking() }).format(d);
    } catch {
      return txt(valor);
    }
  }

  const esPropia = (fila) => {
    const yo = estado.yo ? jugador().nombre : null;
    if (typeof yo !== 'string') return false;
    return mismoNombre(fila.nombre, yo) || lista(fila.integrantes).some((n) => mismoNombre(n, yo));
  };

  function pintarTops(card) {
    card.hidden = false;
    card.replaceChildren();
    const pistas = lista(ranking.doc.pistas).filter(objeto);
    if (!pistas.length) {
      agregarHijos(card, [h('h2', null, 'Rankings'), h('p', { class: 'suave' }, 'Todavía no hay pistas con tiempos.')]);
      return;
    }
    const pista = pistas.find((p) => p.id === ranking.pista) || pistas[0];
    ranking.pista = pista.id;
    const semanal = objeto(pista.semanal) || {};
    const historico = objeto(pista.historico) || {};
    const modos = Object.keys(semanal);
    for (const m of Object.keys(historico)) if (!modos.includes(m)) modos.push(m);
    if (!modos.includes(ranking.modo)) ranking.modo = modos.includes('cohetes') ? 'cohetes' : (modos[0] ?? null);
    const repintar = () => pintarTops(card);

    const controles = h(
      'div',
      { class: 'controles' },
      pistas.length > 1
        ? h(
            'select',
            {
              'aria-label': 'Pista',
              value: String(pistas.indexOf(pista)),
              onchange: (e) => {
                ranking.pista = pistas[Number(e.target.value)].id;
                repintar();
              },
            },
            pistas.map((p, i) => h('option', { value: String(i) }, txt(p.nombre || p.id))),
          )
        : h('b', null, txt(pista.nombre || pista.id)),
      modos.length > 1
        ? h(
            'select',
            {
              'aria-label': 'Modo',
              value: ranking.modo,
              onchange: (e) => {
                ranking.modo = e.target.value;
                repintar();
              },
            },
            modos.map((m) => h('option', { value: m }, rotulo(MODOS, m) ?? m)),
          )
        : null,
      h(
        'div',
        { class: 'pestanas', role: 'tablist', 'aria-label': 'Categoría' },
        Object.keys(CATEGORIAS).map((k) =>
          boton(
            CATEGORIAS[k],
            () => {
              ranking.categoria = k;
              repintar();
            },
            null,
            { role: 'tab', 'aria-selected': String(k === ranking.categoria) },
          ),
        ),
      ),
    );

    const filas = (mapa) => {
      const porModo = objeto(propia(mapa, ranking.modo));
      const tiempo = (f) => (Number.isFinite(Number(f.tiempoMs)) ? Number(f.tiempoMs) : Infinity);
      const puntos = (f) => Number(f.puntos) || 0;
      return lista(porModo ? propia(porModo, ranking.categoria) : null)
        .filter(objeto)
        .slice()
        .sort((a, b) => tiempo(a) - tiempo(b) || puntos(b) - puntos(a));
    };

    agregarHijos(card, [
      h('h2', null, 'Rankings'),
      controles,
      h(
        'div',
        { class: 'tops' },
        tablaTop('Top de la semana', filas(semanal), 'Nadie todavía esta semana. ¡Sé el primero!'),
        tablaTop('Top histórico', filas(historico), 'Todavía no hay tiempos en esta categoría.'),
      ),
    ]);
  }

  function tablaTop(titulo, filas, vacio) {
    return h(
      'div',
      null,
      h('h3', null, titulo),
      filas.length
        ? h(
            'table',
            null,
            h(
              'thead',
              null,
              h(
                'tr',
                null,
                h('th', null, '#'),
                h('th', null, 'Jugador'),
                h('th', null, 'Tiempo'),
                h('th', { class: 'numero ocultar-movil' }, 'Puntos'),
                h('th', { class: 'numero ocultar-movil' }, 'Anillos'),
              ),
            ),
            h(
              'tbody',
              null,
              filas.map((f) => {
                const propiaFila = esPropia(f);
                return h(
                  'tr',
                  { class: propiaFila ? 'destacada' : null },
                  h('td', null, medalla(f.puesto) ?? txt(f.puesto)),
                  h('td', null, txt(f.nombre), propiaFila ? [' ', h('span', { class: 'chip acento' }, 'tú')] : null),
                  h('td', { class: 'sin-salto' }, txt(f.tiempo)),
                  h('td', { class: 'numero ocultar-movil' }, num(f.puntos ?? 0)),
                  h('td', { class: 'numero ocultar-movil' }, txt(f.anillos)),
                );
              }),
            ),
          )
        : h('p', { class: 'suave' }, vacio),
    );
  }

  function pintarGanadores(card) {
    card.hidden = false;
    card.replaceChildren();
    const ganadores = lista(ranking.doc.ganadores).filter(objeto);
    if (!ganadores.length) {
      agregarHijos(card, [h('h2', null, 'Ganadores anteriores'), h('p', { class: 'suave' }, 'Todavía no se ha cerrado ninguna semana.')]);
      return;
    }
    const semanas = new Map();
    for (const g of ganadores) {
      const clave = txt(g.semana);
      if (!semanas.has(clave)) semanas.set(clave, { manual: g.manual === true, lista: [] });
      semanas.get(clave).lista.push(g);
    }
    const puesto = (g) => (Number.isFinite(Number(g.puesto)) ? Number(g.puesto) : Infinity);
    agregarHijos(card, [
      h('h2', null, 'Ganadores anteriores'),
      [...semanas].map(([semana, s]) =>
        h(
          'div',
          { class: 'semana' },
          h('h3', null, 'Semana del ', fechaSemana(semana), s.manual ? ' · cerrada a mano' : ''),
          h(
            'ul',
            { class: 'premios' },
            s.lista
              .slice()
              .sort((a, b) => puesto(a) - puesto(b) || 0)
              .map((g) =>
                h(
                  'li',
                  { class: esPropia(g) ? 'destacada' : null },
                  medalla(g.puesto) ?? txt(g.puesto),
                  ' ',
                  h('b', null, txt(g.nombre)),
                  ' ',
                  h(
                    'small',
                    { class: 'suave' },
                    [g.nombrePista || g.pista, rotulo(CATEGORIAS, g.categoria) ?? g.categoria, g.tiempo].map(txt).join(' · '),
                  ),
                  g.premio ? h('div', null, '🎁 ', txt(g.premio)) : null,
                ),
              ),
          ),
        ),
      ),
    ]);
  }

  // The week's day at noon in Chile (UTC-3), shown in the document's zone.
  function fechaSemana(semana) {
    const d = new Date(`${semana}T12:00:00-03:00`);
    if (!/^\d{4}-\d{2}-\d{2}$/.test(semana) || Number.isNaN(d.getTime())) return semana;
    try {
      return new Intl.DateTimeFormat('es-CL', { day: 'numeric', month: 'long', timeZone: zonaRanking() }).format(d);
    } catch {
      return semana;
    }
  }

  function tickElytras() {
    if (estado.seccion !== 'elytras') return;
    const cuenta = $('elytras-cuenta');
    if (cuenta) cuenta.replaceChildren(...conCifras(textoCuenta()));
    if (document.visibilityState === 'visible' && Date.now() - ranking.inicio > 60_000) cargarElytras();
  }

  // ---------- Refresh and theme ----------

  async function refrescar() {
    if (!estado.yo || document.visibilityState === 'hidden' || $('modal').open) return;
    const foco = document.activeElement;
    if (foco && foco.tagName === 'INPUT') return;
    let datos;
    try {
      datos = await api('GET', '/yo');
    } catch {
      return; // the wrapper has shown the banner or the login view
    }
    // Logged out meanwhile: the reply belongs to a session that has ended.
    if (!estado.yo) return;
    if (JSON.stringify(datos) === JSON.stringify(estado.yo)) return;
    estado.yo = datos;
    if (estado.seccion !== 'historial' && estado.seccion !== 'elytras' && estado.seccion !== 'buzon') dibujar();
  }

  const TEMAS = ['auto', 'claro', 'oscuro'];

  function aplicarTema(tema) {
    estado.tema = tema;
    if (tema === 'auto') document.documentElement.removeAttribute('data-tema');
    else document.documentElement.setAttribute('data-tema', tema);
  }

  function cambiarTema() {
    const i = TEMAS.indexOf(estado.tema);
    const siguiente = i < 0 ? 'auto' : TEMAS[(i + 1) % TEMAS.length];
    aplicarTema(siguiente);
    try {
      localStorage.setItem('vurmo-tema', siguiente);
    } catch {
      // The theme still changes for this page's life.
    }
    aviso(`Tema: ${siguiente}`);
  }

  // ---------- Login and start-up ----------

  function formatearCodigo(e) {
    const limpio = e.target.value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 8);
    e.target.value = limpio.length > 4 ? `${limpio.slice(0, 4)}-${limpio.slice(4)}` : limpio;
  }

  async function entrar(e) {
    e.preventDefault();
    const error = $('login-error');
    const enviar = $('form-login').querySelector('button[type="submit"]');
    error.textContent = '';
    enviar.disabled = true;
    try {
      const datos = await api('POST', '/sesion', {
        nombre: $('login-nombre').value.trim(),
        codigo: $('login-codigo').value.trim(),
      });
      estado.yo = datos;
      $('login-codigo').value = '';
      await mostrarPanel();
      aviso(`¡Hola, ${txt(jugador().nombre)}!`);
    } catch (err) {
      error.textContent = err.message;
    } finally {
      enviar.disabled = false;
    }
  }

  async function salir() {
    try {
      await api('DELETE', '/sesion');
    } catch {
      // Logged out here all the same.
    }
    mostrarLogin();
    aviso('Cerraste sesión.');
  }

  function alCambiarFragmento() {
    if (estado.yo) irA(fragmento());
    else mostrarLogin();
  }

  async function iniciar() {
    $('form-login').addEventListener('submit', entrar);
    $('login-codigo').addEventListener('input', formatearCodigo);
    $('salir').addEventListener('click', salir);
    $('tema').addEventListener('click', cambiarTema);
    window.addEventListener('hashchange', alCambiarFragmento);
    setInterval(tickElytras, 1000);

    let guardado = null;
    try {
      guardado = localStorage.getItem('vurmo-tema');
    } catch {
      guardado = null;
    }
    aplicarTema(guardado ?? 'auto');
    setInterval(refrescar, 15_000);
    document.addEventListener('visibilitychange', refrescar);

    try {
      estado.yo = await api('GET', '/yo');
      await mostrarPanel();
    } catch (e) {
      if (!(e instanceof ErrorApi) || e.codigo !== 401) {
        mostrarLogin();
        $('login-error').textContent = e.message;
      }
    }
  }

  iniciar();
})();
