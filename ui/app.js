// VurmoSync main page: the community's servers and profiles, their install,
// update, undo and play, live progress of a sync, players online, the settings
// dialog and the program-update banner.
//
// Every text that comes from the native side reaches the page as a DOM text
// node or attribute value; the script never builds markup from text.
(() => {
  'use strict';

  // ---------- Bridge to the native side ----------

  const puente = window.__VURMO__;
  const TEXTO_SIN_PUENTE = 'VurmoSync no está disponible en esta ventana.';
  // Outside the program's window (a plain browser) every call fails the way a
  // refused command does, so the page shows its error card instead of hanging.
  const invoke =
    puente && puente.core && typeof puente.core.invoke === 'function'
      ? puente.core.invoke
      : () => Promise.reject(TEXTO_SIN_PUENTE);
  const listen =
    puente && puente.event && typeof puente.event.listen === 'function'
      ? puente.event.listen
      : () => Promise.reject(TEXTO_SIN_PUENTE);

  // ---------- Fixed tables ----------

  const CATEGORIAS = new Map([
    ['shaderpacks', 'Shaders'],
    ['resourcepacks', 'Paquetes de texturas'],
    ['mods', 'Mods opcionales'],
  ]);
  const ICONOS_VARIANTE = new Map([
    ['rendimiento', '⚡'],
    ['calidad', '✨'],
  ]);
  const NOMBRES_AJUSTE = new Map([
    ['renderDistance', 'distancia de render'],
    ['simulationDistance', 'distancia de simulación'],
    ['entityShadows', 'sombras de entidades'],
    ['biomeBlendRadius', 'mezcla de biomas'],
    ['mipmapLevels', 'mipmaps'],
    ['maxFps', 'FPS máximos'],
    ['particles', 'partículas'],
    ['entityDistanceScaling', 'distancia de entidades'],
  ]);
  const REFRESCO_ESTADO_MS = 60000;
  const ESPERA_REVISAR_MS = 250;
  // A scroll of the list this recent means the player is still moving it.
  const QUIETO_MS = 300;

  // ---------- Page state ----------

  let vista = null;
  // Profile id → option key → on/off. Ids and keys come from outside, so the
  // id-keyed tables are Maps and a selection object has no prototype.
  const seleccion = new Map();
  const trabajando = new Map();
  const recienListo = new Map();
  let perfilEnProgreso = null;
  // The last progress of the running sync, painted again after a re-render so
  // the button does not fall back to its start while the sync goes on.
  let ultimoProgreso = null;
  let servidorElegido = null;
  const ultimoEstadoMc = new Map();
  let temporizadorRevisar = null;
  let temporizadorToast = null;
  // When the list last scrolled (by the player's wheel, keys or scroll bar).
  let ultimoDesplazamiento = -Infinity;

  const $ = (id) => document.getElementById(id);
  const lista = (x) => (Array.isArray(x) ? x : []);
  const propia = (objeto, clave) => Object.prototype.hasOwnProperty.call(objeto, clave);

  // ---------- Small functions ----------

  // The text shown for a rejection: the error record's message, or the
  // rejection itself as text (the shell's refusals are plain texts).
  function mensaje(rechazo) {
    if (rechazo !== null && typeof rechazo === 'object' && rechazo.mensaje != null) return String(rechazo.mensaje);
    return String(rechazo);
  }

  function toast(texto, ms = 4000) {
    const t = $('toast');
    t.textContent = texto;
    t.classList.remove('oculto');
    subirToast();
    sitioParaToast();
    clearTimeout(temporizadorToast);
    temporizadorToast = setTimeout(() => {
      t.classList.add('oculto');
      if (typeof t.hidePopover === 'function' && t.matches(':popover-open')) t.hidePopover();
      sitioParaToast();
    }, ms);
  }

  // A modal dialog sits in the top layer, over everything else; the toast is
  // a popover so that it can go there too, above the last dialog opened (and
  // the style sheet moves the dialog out from under it).
  function subirToast() {
    const t = $('toast');
    if (t.classList.contains('oculto') || typeof t.showPopover !== 'function') return;
    if (t.matches(':popover-open')) t.hidePopover();
    t.showPopover();
  }

  // The room kept below an open dialog for the toast (--sitio-toast, 0 for
  // none): the toast's height, 20 px under it and 12 px clear of the dialog.
  // The style sheet moves the dialog up only when it would otherwise come
  // into that room. While a dialog stays open the room only grows, to the
  // tallest toast shown since it opened: a shorter toast after a longer one,
  // or a toast that goes, never moves it down again under the player's
  // pointer. It is measured as soon as a toast shows, so that the toast and
  // the room change in the same frame; `deNuevo` measures it afresh (the
  // window changed size, which moves the dialog anyway).
  let sitioToast = 0;
  function sitioParaToast(deNuevo = false) {
    const t = $('toast');
    const alto = t.classList.contains('oculto') ? 0 : t.offsetHeight;
    const sitio = alto > 0 ? alto + 32 : 0;
    const abierto = !deNuevo && document.querySelector('dialog[open]') !== null;
    sitioToast = abierto ? Math.max(sitioToast, sitio) : sitio;
    document.body.style.setProperty('--sitio-toast', `${sitioToast}px`);
  }

  const formatoGb = new Intl.NumberFormat('es-CL', { maximumFractionDigits: 1 });
  function gb(mb) {
    return `${formatoGb.format((Number(mb) || 0) / 1024)} GB`;
  }

  // An element with its class, other properties, and children; strings become
  // text nodes.
  function el(etiqueta, props, ...hijos) {
    const e = document.createElement(etiqueta);
    if (props) {
      for (const [clave, valor] of Object.entries(props)) {
        if (valor === undefined || valor === null || valor === false) continue;
        if (clave === 'clase') e.className = valor;
        else if (clave === 'datos') Object.assign(e.dataset, valor);
        else if (clave === 'al') e.addEventListener('click', valor);
        else if (clave === 'aria') for (const [a, v] of Object.entries(valor)) e.setAttribute(`aria-${a}`, v);
        else e[clave] = valor;
      }
    }
    for (const h of hijos) {
      if (h === null || h === undefined || h === false) continue;
      e.append(h instanceof Node ? h : String(h));
    }
    return e;
  }

  // A text with each digit in a span that the style sheet pads to one width
  // (the pixel font's 1 is half as wide as its 8), so that a counter keeps
  // its width as it counts; the text reads as before.
  function conCifras(texto) {
    return String(texto)
      .split(/(\d)/)
      .filter((t) => t !== '')
      .map((t) => (/^\d$/.test(t) ? el('span', { clase: 'cifra', datos: { cifra: t } }, t) : t));
  }

  function unir(partes) {
    return partes.filter((p) => p).join(', ');
  }

  // ---------- Looking things up in the model ----------

  function perfilDe(id) {
    return vista ? lista(vista.perfiles).find((p) => p.id === id) : undefined;
  }

  function perfilesDe(servidor) {
    const ids = lista(servidor.perfiles);
    return lista(vista.perfiles).filter((p) => ids.includes(p.id));
  }

  function tieneVariantes(p) {
    return lista(p.variantes).length > 0;
  }

  function nombreVariante(p, id) {
    const v = lista(p.variantes).find((x) => x.id === id);
    return v && v.nombre != null ? String(v.nombre) : String(id);
  }

  function iconoVariante(id) {
    return ICONOS_VARIANTE.has(id) ? ICONOS_VARIANTE.get(id) : '•';
  }

  function seleccionDe(id) {
    if (!seleccion.has(id)) seleccion.set(id, Object.create(null));
    return seleccion.get(id);
  }

  // The cards and chips of the list marked with something, matched by value so
  // that an id never becomes part of a selector.
  function marcados(atributo, valor) {
    return [...$('perfiles').querySelectorAll(`[data-${atributo}]`)].filter(
      (e) => e.getAttribute(`data-${atributo}`) === valor,
    );
  }

  function tarjetaDe(id) {
    return marcados('perfil', id)[0] || null;
  }

  // ---------- Loading ----------

  function tarjetaCargando(barras) {
    const t = el('section', { clase: 'tarjeta cargando' });
    for (let i = 0; i < barras; i++) t.append(el('div', { clase: i === 1 ? 'esqueleto corto' : 'esqueleto' }));
    return t;
  }

  function cargar() {
    return invoke('cargar').then(
      (v) => {
        vista = v;
        for (const p of lista(v.perfiles)) {
          olvidarListo(p);
          if (seleccion.has(p.id)) continue;
          const s = Object.create(null);
          for (const o of lista(p.opciones)) s[o.clave] = o.marcado === true;
          seleccion.set(p.id, s);
        }
        $('servidor').textContent = v.nombreServidor ?? '';
        const punto = $('conexion');
        punto.className = 'punto ok';
        punto.title = `Conectado a ${v.servidor ?? ''}`;

        const aviso = [v.avisoMinecraft, v.avisoRam].filter((t) => t).join(' ');
        $('aviso').textContent = aviso;
        $('aviso').classList.toggle('oculto', !aviso);
        $('anuncio-texto').textContent = v.anuncio ?? '';
        $('anuncio').classList.toggle('oculto', !v.anuncio);

        render();
        estadoServidores();
      },
      (e) => {
        $('servidor').textContent = 'Sin conexión';
        $('conexion').className = 'punto mal';
        const reintentar = el('button', { id: 'btn-reintentar', clase: 'btn', type: 'button' }, 'Reintentar');
        reintentar.addEventListener('click', () => {
          $('perfiles').replaceChildren(tarjetaCargando(1));
          cargar();
        });
        $('perfiles').replaceChildren(
          el(
            'section',
            { clase: 'tarjeta error' },
            el('h2', null, 'No pudimos hablar con el servidor 😕'),
            // The player's own server's reason comes on a line of its own.
            ...mensaje(e)
              .split('\n')
              .map((linea) => el('p', null, linea)),
            el('p', null, 'Revisa tu conexión a internet. Si ya tenías un perfil instalado, sigue funcionando igual.'),
            el('div', { clase: 'pie' }, reintentar),
          ),
        );
      },
    );
  }

  // ---------- Rendering ----------

  function render() {
    if (!vista) return;
    const servidores = lista(vista.servidores);
    const contenedor = $('perfiles');
    const abierto = servidores.find((s) => s.id === servidorElegido);
    if (servidores.length > 0 && !abierto) {
      servidorElegido = null;
      contenedor.replaceChildren(...menuServidores(servidores));
      pintarConocidos();
      return;
    }
    const hijos = [];
    let perfiles = lista(vista.perfiles);
    if (abierto) {
      hijos.push(el('button', { clase: 'enlace volver', type: 'button', al: () => abrirServidor(null) }, '← Servidores'));
      perfiles = perfilesDe(abierto);
    }
    for (const p of perfiles) hijos.push(tarjetaPerfil(p));
    contenedor.replaceChildren(...hijos);
    pintarConocidos();
    if (perfilEnProgreso !== null && ultimoProgreso) {
      const t = tarjetaDe(perfilEnProgreso);
      if (t) pintarProgreso(t, ultimoProgreso);
    }
  }

  function abrirServidor(id) {
    servidorElegido = id;
    render();
    estadoServidores();
    $('contenido').scrollTop = 0;
  }

  function lineaEstado(clase, icono, ...texto) {
    return el('span', { clase: `estado ${clase}` }, el('span', { clase: 'ico' }, icono), ...texto);
  }

  function menuServidores(servidores) {
    const nodos = [el('h2', { clase: 'titulo-menu' }, '¿A qué servidor quieres entrar?')];
    for (const s of servidores) {
      const perfiles = perfilesDe(s);
      const direccion = String(s.direccion ?? '');
      const conocido = ultimoEstadoMc.get(direccion);
      const icono = el('img', {
        clase: 'mc-icono',
        alt: '',
        src: conocido && typeof conocido.icono === 'string' ? conocido.icono : 'icono.png',
        datos: { direccion },
      });

      const chips = el('span', { clase: 'chips' });
      for (const v of new Set(perfiles.map((p) => p.minecraft))) chips.append(el('span', { clase: 'chip' }, `Minecraft ${v}`));
      const conVariantes = perfiles.find(tieneVariantes);
      if (conVariantes) {
        const v = conVariantes.variante;
        chips.append(el('span', { clase: 'chip' }, `${iconoVariante(v)} ${nombreVariante(conVariantes, v)}`));
      }
      chips.append(el('span', { clase: 'chip mc', datos: { direccion } }, 'revisando…'));

      let estado;
      if (perfiles.some((p) => p.estado === 'actualizar')) estado = lineaEstado('actualizar', '↑', 'Hay cambios para instalar');
      else if (perfiles.length > 0 && perfiles.every((p) => p.estado === 'al_dia'))
        estado = lineaEstado('al_dia', '✓', 'Mods instalados y al día');
      else estado = lineaEstado('no_instalado', '•', 'Mods sin instalar');

      let grave = null;
      if (perfiles.some((p) => p.avisoVariante && p.avisoVariante.grave)) {
        // The suggestion of the server's variant profile; any profile with a
        // serious warning when that one has none.
        const conAviso = [conVariantes, ...perfiles].find((p) => p && p.avisoVariante && p.avisoVariante.grave);
        grave = lineaEstado(
          'grave',
          '!',
          `Te recomendamos ${nombreVariante(conAviso, conAviso.avisoVariante.sugerida)} para tu PC`,
        );
      }

      nodos.push(
        el(
          'button',
          { clase: 'tarjeta servidor', type: 'button', al: () => abrirServidor(s.id) },
          icono,
          el(
            'span',
            { clase: 'servidor-info' },
            el('b', { clase: 'nombre' }, s.nombre ?? ''),
            el('br'),
            s.descripcion ?? '',
            chips,
            estado,
            grave,
          ),
          el('span', { clase: 'btn-mc chico' }, el('span', { clase: 'mc-texto' }, 'Entrar')),
        ),
      );
    }
    return nodos;
  }

  function bloqueVariantes(p, ocupado) {
    const bloque = el('div', { clase: 'variantes' });
    const botones = el('div', { clase: 'variantes-lista' });
    for (const v of lista(p.variantes)) {
      const elegida = v.id === p.variante;
      botones.append(
        el(
          'button',
          {
            clase: elegida ? 'btn-variante elegida' : 'btn-variante',
            type: 'button',
            disabled: ocupado,
            aria: { pressed: elegida ? 'true' : 'false' },
            al: () => elegirVariante(p.id, v.id),
          },
          v.recomendada === true ? el('span', { clase: 'insignia' }, 'Recomendado para tu PC') : null,
          el('span', { clase: 'titulo' }, `${iconoVariante(v.id)} ${v.nombre ?? ''}`),
          el('span', { clase: 'descripcion' }, v.descripcion ?? ''),
          p.varianteInstalada != null && v.id === p.varianteInstalada ? el('span', { clase: 'instalada' }, '✓ Instalada') : null,
        ),
      );
    }
    bloque.append(botones);

    const hw = vista.hardware;
    if (hw) bloque.append(el('div', { clase: 'hardware' }, '🖥️ ', el('b', null, 'Tu PC:'), ` ${hw.resumen ?? ''}. ${hw.motivo ?? ''}`));

    const aviso = p.avisoVariante;
    if (aviso) {
      bloque.append(
        el(
          'div',
          { clase: aviso.grave ? 'aviso-variante grave' : 'aviso-variante' },
          el('span', null, `${aviso.grave ? '⚠️' : '💡'} ${aviso.texto ?? ''}`),
          el(
            'button',
            { clase: 'btn-mc chico', type: 'button', disabled: ocupado, al: () => elegirVariante(p.id, aviso.sugerida) },
            el('span', { clase: 'mc-texto' }, `Usar ${nombreVariante(p, aviso.sugerida)}`),
          ),
        ),
      );
    }

    if (p.varianteInstalada != null && p.varianteInstalada !== p.variante) {
      const resumen =
        unir([
          p.quitar ? `se quitan ${p.quitar} archivos` : '',
          p.descargar ? `se descargan ${p.descargar}` : '',
          p.ajustesPendientes ? `se ajustan ${p.ajustesPendientes} opciones gráficas` : '',
        ]) || 'se ajusta el perfil del launcher';
      bloque.append(
        el(
          'div',
          { clase: 'aviso-cambio' },
          '🔄 Vas a cambiar de ',
          el('b', null, nombreVariante(p, p.varianteInstalada)),
          ' a ',
          el('b', null, nombreVariante(p, p.variante)),
          `: ${resumen}. Tus mundos y tus ajustes personales se mantienen. Aprieta ACTUALIZAR.`,
        ),
      );
    }
    return bloque;
  }

  function estadoPerfil(p) {
    if (p.estado === 'no_instalado') return lineaEstado('no_instalado', '•', 'Todavía no está instalado');
    if (p.estado === 'al_dia') return lineaEstado('al_dia', '✓', 'Todo al día');
    const cambios = unir([
      p.descargar ? `${p.descargar} para descargar` : '',
      p.quitar ? `${p.quitar} para quitar` : '',
      p.ajustesPendientes ? `${p.ajustesPendientes} ajustes gráficos` : '',
    ]);
    return lineaEstado(p.estado, '↑', cambios ? `Hay cambios: ${cambios}` : 'Hay que actualizar el perfil del launcher');
  }

  function cabecera(p, ocupado) {
    const chips = el(
      'div',
      { clase: 'chips' },
      el('span', { clase: 'chip' }, `Minecraft ${p.minecraft ?? ''}`),
      el('span', { clase: 'chip' }, p.loader ?? ''),
      el('span', { clase: 'chip', title: `Mínimo recomendado: ${gb(p.ramMinimaMb)}` }, `RAM ${gb(p.ramMb)}`),
    );
    if (p.servidor) {
      const ip = String(p.servidor.ip ?? '');
      const nombre = String(p.servidor.nombre ?? '');
      chips.append(el('span', { clase: 'chip mc', title: ip, datos: { direccion: ip, nombre } }, `${nombre}: revisando…`));
    }

    const info = el('div', null, el('h2', null, p.nombre ?? ''), chips, el('p', { clase: 'descripcion-perfil' }, p.descripcion ?? ''), estadoPerfil(p));
    if (p.entradaDirecta !== null && p.entradaDirecta !== undefined) {
      const interruptor = el('input', { type: 'checkbox', checked: p.entradaDirecta === true, disabled: ocupado });
      interruptor.addEventListener('change', () => cambiarEntradaDirecta(p.id, interruptor.checked));
      info.append(
        el(
          'label',
          { clase: 'interruptor entrada-directa' },
          interruptor,
          el(
            'span',
            null,
            el('b', null, `Entrar directo a ${p.servidor ? p.servidor.nombre ?? '' : ''} al darle Jugar`),
            el('small', null, 'Apagado, el juego abre en el menú principal.'),
          ),
        ),
      );
    }

    let etiqueta = 'Actualizar';
    if (ocupado) etiqueta = 'Preparando…';
    else if (p.estado === 'no_instalado') etiqueta = 'Instalar';
    else if (p.estado === 'al_dia') etiqueta = 'Jugar';
    const accion = el(
      'div',
      { clase: 'accion-col' },
      el(
        'button',
        {
          clase: 'btn-mc accion',
          type: 'button',
          disabled: ocupado,
          al: () => (p.estado === 'al_dia' ? jugar(p.id) : confirmarYSincronizar(p.id)),
        },
        el('span', { clase: 'mc-relleno' }),
        el('span', { clase: 'mc-texto' }, etiqueta),
      ),
      p.id === perfilEnProgreso ? el('div', { clase: 'progreso-txt' }) : null,
    );
    return el('div', { clase: 'cabecera' }, info, accion);
  }

  function extras(p, ocupado) {
    const grupos = new Map();
    for (const c of CATEGORIAS.keys()) grupos.set(c, []);
    for (const o of lista(p.opciones)) {
      const c = String(o.categoria ?? '');
      if (!grupos.has(c)) grupos.set(c, []);
      grupos.get(c).push(o);
    }
    const s = seleccionDe(p.id);
    const bloque = el(
      'div',
      { clase: 'extras' },
      el('h3', null, 'Extras recomendados'),
      el('p', { clase: 'nota' }, 'Vienen marcados los que usamos en el servidor. Desmarca lo que no quieras y aprieta «Actualizar».'),
    );
    for (const [categoria, opciones] of grupos) {
      if (opciones.length === 0) continue;
      const filas = el('div', { clase: 'opciones' });
      for (const o of opciones) {
        const clave = String(o.clave);
        // A key the page has not seen yet shows what the native side assumes for it.
        const marcado = propia(s, clave) ? s[clave] : o.marcado === true;
        const interruptor = el('input', { type: 'checkbox', checked: marcado, disabled: ocupado });
        interruptor.addEventListener('change', () => cambiarOpcion(p.id, clave, interruptor.checked));
        filas.append(
          el(
            'label',
            { clase: 'opcion', title: o.descripcion ?? '' },
            el('span', { clase: 'opcion-texto' }, el('b', null, o.nombre ?? ''), el('small', null, o.descripcion ?? '')),
            interruptor,
          ),
        );
      }
      bloque.append(el('h4', null, CATEGORIAS.has(categoria) ? CATEGORIAS.get(categoria) : categoria), filas);
    }
    return bloque;
  }

  // The version a profile holds back since the player went back from it, as
  // the texts name it: its version text (when the pack gives one) and, when
  // it is not the installed variant's, that variant.
  function versionRetenida(p) {
    const r = p.retenida;
    let cual = r.version != null ? `la versión ${r.version}` : 'la versión más nueva';
    if (r.variante != null && r.variante !== p.varianteInstalada) cual += ` de ${nombreVariante(p, r.variante)}`;
    return cual;
  }

  function retiene(p) {
    return !!p && p.retenida !== null && typeof p.retenida === 'object';
  }

  function tarjetaPerfil(p) {
    const ocupado = trabajando.get(p.id) === true;
    const tarjeta = el('section', { clase: 'tarjeta', datos: { perfil: String(p.id) } });
    if (tieneVariantes(p)) tarjeta.append(bloqueVariantes(p, ocupado));
    tarjeta.append(cabecera(p, ocupado));
    // The background updates leave that version out: the main button is the
    // only way it comes back.
    if (retiene(p)) {
      tarjeta.append(
        el(
          'div',
          { clase: 'retenida' },
          '↩ Volviste atrás desde ',
          el('b', null, versionRetenida(p)),
          ', así que no se va a instalar sola. Si la quieres de vuelta, aprieta ',
          el('b', null, '«Actualizar»'),
          '.',
        ),
      );
    }
    if (recienListo.get(p.id) === true) {
      tarjeta.append(
        el(
          'div',
          { clase: 'listo' },
          '✅ ¡Listo! Aprieta ',
          el('b', null, 'JUGAR'),
          ': se abre el launcher de Minecraft con ',
          el('b', null, `«${p.nombreLauncher ?? ''}»`),
          ' seleccionado, y ahí le das a ',
          el('b', null, 'Jugar'),
          '.',
        ),
      );
    }
    if (lista(p.opciones).length > 0) tarjeta.append(extras(p, ocupado));
    tarjeta.append(
      el(
        'div',
        { clase: 'pie' },
        p.estado === 'al_dia' ? el('button', { clase: 'enlace', type: 'button', al: () => refrescar(p.id) }, '↻ Buscar cambios') : null,
        p.respaldo != null ? el('button', { clase: 'enlace', type: 'button', al: () => deshacer(p.id) }, '↩ Volver a la versión anterior') : null,
        el('button', { clase: 'enlace', type: 'button', al: () => abrirCarpeta(p.id) }, '📁 Abrir carpeta del perfil'),
      ),
    );
    return tarjeta;
  }

  // The "¡Listo!" box speaks of what the main button would install now; a
  // profile that is no longer up to date (another variant, a direct-entry
  // change, news on the server) drops it.
  function olvidarListo(p) {
    if (p && p.estado !== 'al_dia') recienListo.delete(p.id);
  }

  function reemplazarPerfil(nueva) {
    if (!vista || !nueva) return;
    const perfiles = lista(vista.perfiles);
    const i = perfiles.findIndex((p) => p.id === nueva.id);
    if (i >= 0) perfiles[i] = nueva;
    olvidarListo(nueva);
    render();
    estadoServidores();
  }

  // ---------- Server status ----------

  function pintarMc(direccion, estado) {
    for (const e of marcados('direccion', direccion)) {
      if (e.tagName === 'IMG') {
        if (typeof estado.icono === 'string') e.src = estado.icono;
        continue;
      }
      const enLinea = estado.enLinea === true;
      e.classList.toggle('en-linea', enLinea);
      e.classList.toggle('fuera', !enLinea);
      const texto = enLinea ? `${estado.jugadores}/${estado.maximo} en línea` : 'apagado';
      e.textContent = e.dataset.nombre !== undefined ? `${e.dataset.nombre}: ${texto}` : texto;
      const nombres = lista(estado.nombres);
      e.title = enLinea && nombres.length > 0 ? `Jugando: ${nombres.join(', ')}` : direccion;
    }
  }

  function direccionesEnPagina() {
    const direcciones = new Set();
    for (const e of $('perfiles').querySelectorAll('[data-direccion]')) direcciones.add(e.dataset.direccion);
    return direcciones;
  }

  // The last answers known, painted at once on what a render has just drawn.
  function pintarConocidos() {
    for (const direccion of direccionesEnPagina()) {
      const conocido = ultimoEstadoMc.get(direccion);
      if (conocido) pintarMc(direccion, conocido);
    }
  }

  function estadoServidores() {
    pintarConocidos();
    for (const direccion of direccionesEnPagina()) {
      invoke('estado_servidor', { direccion }).then(
        (estado) => {
          if (!estado || typeof estado !== 'object') return;
          ultimoEstadoMc.set(direccion, estado);
          pintarMc(direccion, estado);
        },
        () => {},
      );
    }
  }

  // ---------- Profile work ----------

  function cambiarOpcion(id, clave, activo) {
    seleccionDe(id)[clave] = activo;
    clearTimeout(temporizadorRevisar);
    temporizadorRevisar = setTimeout(() => {
      temporizadorRevisar = null;
      invoke('revisar', { perfil: id, seleccion: seleccionDe(id) }).then(reemplazarPerfil, (e) => toast(mensaje(e)));
    }, ESPERA_REVISAR_MS);
  }

  function refrescar(id) {
    trabajando.set(id, true);
    render();
    invoke('revisar', { perfil: id, seleccion: seleccionDe(id) })
      .then(
        (v) => {
          reemplazarPerfil(v);
          // Only a profile that really is up to date is called so.
          toast(v && v.estado === 'al_dia' ? 'Revisado: está todo al día ✓' : 'Revisado: hay cambios para instalar.');
        },
        (e) => toast(mensaje(e)),
      )
      .finally(() => {
        trabajando.delete(id);
        render();
      });
  }

  function elegirVariante(id, variante) {
    const p = perfilDe(id);
    if (!p || variante === p.variante || trabajando.get(id) === true) return Promise.resolve();
    const pedido = performance.now();
    return invoke('elegir_variante', { perfil: id, variante }).then(
      (v) => {
        reemplazarPerfil(v);
        mostrarAccion(id, pedido);
      },
      (e) => toast(mensaje(e)),
    );
  }

  // The card now asks to press its main button, which the warning and the
  // change line may have pushed out of the list's view: bring it in by the
  // least scrolling. A player who scrolled since the choice (or was still
  // scrolling then) keeps the list where they put it.
  function mostrarAccion(id, pedido) {
    if (ultimoDesplazamiento >= pedido - QUIETO_MS) return;
    const tarjeta = tarjetaDe(id);
    const boton = tarjeta && tarjeta.querySelector('.btn-mc.accion');
    if (!boton) return;
    const area = $('contenido');
    const caja = area.getBoundingClientRect();
    const arriba = caja.top + area.clientTop;
    const abajo = arriba + area.clientHeight;
    const r = boton.getBoundingClientRect();
    // Whole pixels, rounded up, so that no part of the button stays out.
    if (r.top < arriba) area.scrollTop -= Math.ceil(arriba - r.top);
    else if (r.bottom > abajo) area.scrollTop += Math.ceil(r.bottom - abajo);
  }

  async function confirmarYSincronizar(id) {
    const p = perfilDe(id);
    if (!p) return;
    const aviso = p.avisoVariante;
    if (aviso && aviso.grave) {
      const elegida = nombreVariante(p, p.variante);
      const opcion = await elegir(`¿Seguir con ${elegida}?`, aviso.texto ?? '', [
        `Usar ${nombreVariante(p, aviso.sugerida)}`,
        `Seguir con ${elegida}`,
      ]);
      if (opcion === null) return;
      if (opcion === 0) await elegirVariante(id, aviso.sugerida);
    }
    sincronizar(id);
  }

  function sincronizar(id) {
    trabajando.set(id, true);
    recienListo.delete(id);
    perfilEnProgreso = id;
    ultimoProgreso = null;
    render();
    invoke('sincronizar', { perfil: id, seleccion: seleccionDe(id) }).then(
      (v) => {
        recienListo.set(id, true);
        trabajando.delete(id);
        perfilEnProgreso = null;
        ultimoProgreso = null;
        reemplazarPerfil(v);
        const respetados = lista(v && v.respetados);
        if (respetados.length > 0) {
          const nombres = respetados.map((k) => (NOMBRES_AJUSTE.has(k) ? NOMBRES_AJUSTE.get(k) : String(k)));
          toast(`Mantuvimos tus ajustes de ${nombres.join(', ')}, porque los habías cambiado tú.`, 8000);
        }
      },
      async (e) => {
        trabajando.delete(id);
        perfilEnProgreso = null;
        ultimoProgreso = null;
        render();
        const codigo = e !== null && typeof e === 'object' ? e.codigo : undefined;
        if (codigo === 'launcher_abierto' || codigo === 'juego_abierto') {
          const titulo = codigo === 'launcher_abierto' ? 'Cierra el launcher de Minecraft' : 'Cierra Minecraft';
          if (await avisar(titulo, `${mensaje(e)} Cuando lo hayas cerrado, aprieta «Reintentar».`)) sincronizar(id);
        } else if (await avisar('No se pudo completar', mensaje(e))) {
          sincronizar(id);
        }
      },
    );
  }

  function pintarProgreso(tarjeta, p) {
    const total = Number(p.total) || 0;
    const hecho = Number(p.hecho) || 0;
    let ancho;
    let etiqueta;
    if (p.fase === 'listo') ancho = 100;
    else if (p.fase === 'aplicando') ancho = 96;
    else ancho = total !== 0 ? Math.round((hecho / total) * 92) : 4;
    if (p.fase === 'descargando') etiqueta = total !== 0 ? `Descargando ${hecho}/${total}` : 'Revisando…';
    else if (p.fase === 'aplicando') etiqueta = 'Instalando…';
    else etiqueta = '¡Listo!';

    const relleno = tarjeta.querySelector('.accion .mc-relleno');
    const texto = tarjeta.querySelector('.accion .mc-texto');
    const detalle = tarjeta.querySelector('.progreso-txt');
    if (relleno) relleno.style.width = `${ancho}%`;
    if (texto) texto.replaceChildren(...conCifras(etiqueta));
    if (detalle) detalle.textContent = p.fase === 'descargando' ? String(p.detalle ?? '') : '';
  }

  function alProgreso(evento) {
    const p = evento && evento.payload;
    // Progress of another profile's run (the background update, which may
    // hold the sync lock while this sync waits) is not this card's.
    if (perfilEnProgreso === null || !p || typeof p !== 'object' || p.perfil !== perfilEnProgreso) return;
    ultimoProgreso = p;
    const tarjeta = tarjetaDe(perfilEnProgreso);
    if (tarjeta) pintarProgreso(tarjeta, p);
  }

  async function deshacer(id) {
    const seguir = await avisar(
      '¿Volver a la versión anterior?',
      'Se deshace la última actualización de este perfil. Tus mundos y ajustes no se tocan.',
      'Deshacer',
    );
    if (seguir) volverAtras(id);
  }

  // The undo itself, once confirmed; "Reintentar" after a failure runs it again.
  function volverAtras(id) {
    invoke('deshacer', { perfil: id }).then(
      (aviso) => {
        recienListo.delete(id);
        // A text: the undo was made, but something after it was not.
        toast(typeof aviso === 'string' ? aviso : 'Listo: volviste a la versión anterior.', typeof aviso === 'string' ? 8000 : 4000);
        cargar();
      },
      async (e) => {
        if (await avisar('No se pudo deshacer', mensaje(e))) volverAtras(id);
      },
    );
  }

  function jugar(id) {
    const p = perfilDe(id);
    const nombre = p ? p.nombreLauncher ?? '' : '';
    invoke('jugar', { perfil: id }).then(
      (r) =>
        toast(
          r === 'seleccionado'
            ? `Abriendo el launcher con «${nombre}» seleccionado: dale a JUGAR ahí.`
            : `El launcher ya estaba abierto: elige «${nombre}» y dale a JUGAR.`,
          7000,
        ),
      async (e) => {
        if (await avisar('No se pudo abrir el launcher', mensaje(e))) jugar(id);
      },
    );
  }

  function cambiarEntradaDirecta(id, activo) {
    invoke('cambiar_entrada_directa', { perfil: id, activo }).then(
      (v) => {
        reemplazarPerfil(v);
        toast(
          activo
            ? 'Listo: al darle Jugar entrarás directo al servidor. Aprieta «Actualizar» para aplicarlo.'
            : 'Listo: el juego abrirá en el menú. Aprieta «Actualizar» para aplicarlo.',
          6000,
        );
      },
      (e) => {
        // The switch goes back to what the profile really has.
        render();
        toast(mensaje(e));
      },
    );
  }

  function abrirCarpeta(id) {
    invoke('abrir_carpeta', { perfil: id }).catch((e) => toast(mensaje(e)));
  }

  // ---------- Dialogs ----------

  // One modal question at a time: a second waits for the first to be answered.
  let colaDialogos = Promise.resolve();
  function enCola(abrir) {
    const r = colaDialogos.then(abrir);
    colaDialogos = r.catch(() => {});
    return r;
  }

  // Opens `dlg` modally and resolves with the value of the button that closed
  // it, or '' when it was closed otherwise (Escape).
  function abrirModal(dlg) {
    return new Promise((resolver) => {
      dlg.returnValue = '';
      dlg.addEventListener(
        'close',
        () => {
          sitioParaToast();
          resolver(dlg.returnValue);
        },
        { once: true },
      );
      dlg.showModal();
      subirToast();
    });
  }

  // The retry dialog; `aceptar` names what its main button does.
  function avisar(titulo, texto, aceptar = 'Reintentar') {
    return enCola(async () => {
      $('aviso-titulo').textContent = titulo;
      $('aviso-texto').textContent = texto;
      $('aviso-aceptar').textContent = aceptar;
      return (await abrirModal($('dlg-aviso'))) === 'ok';
    });
  }

  function elegir(titulo, texto, etiquetas) {
    return enCola(async () => {
      $('elegir-titulo').textContent = titulo;
      $('elegir-texto').textContent = texto;
      $('elegir-botones').replaceChildren(
        ...etiquetas.map((t, i) => el('button', { clase: i === 0 ? 'btn' : 'btn secundario', value: String(i) }, t)),
      );
      const r = await abrirModal($('dlg-elegir'));
      return r === '' ? null : Number(r);
    });
  }

  // ---------- Settings ----------

  // The first profile when the dialog opened: its minimum is the slider's.
  let primeroAjustes;
  let guardandoAjustes = false;

  function abrirAjustes() {
    if (!vista) return;
    const primero = lista(vista.perfiles)[0];
    primeroAjustes = primero;
    const minimo = primero ? Number(primero.ramMinimaMb) : 4096;
    const ram = $('ram');
    ram.min = String(minimo);
    ram.max = String(Math.max(4096, Math.floor((Number(vista.ramTotalMb) * 0.75) / 512) * 512));
    ram.value = String(vista.ramElegidaMb ?? (primero ? primero.ramMb : null) ?? minimo);
    $('ram-valor').textContent = gb(ram.value);
    $('ram-ayuda').textContent = `Mínimo recomendado: ${gb(minimo)} · Tu PC tiene ${gb(vista.ramTotalMb)}`;
    $('url-servidor').value = vista.servidor ?? '';
    $('segundo-plano').checked = vista.segundoPlano === true;
    $('auto-actualizar').checked = vista.autoActualizar === true;
    $('version-app').textContent = `VurmoSync ${vista.versionApp ?? ''}`;
    errorAjustes('');
    abrirModal($('dlg-ajustes'));
  }

  // A refusal stays in the dialog, under the server field (the one thing the
  // program checks), so that nothing typed is lost.
  function errorAjustes(texto) {
    $('error-servidor').textContent = texto;
    $('error-servidor').classList.toggle('oculto', !texto);
    $('url-servidor').setAttribute('aria-invalid', texto ? 'true' : 'false');
  }

  // The notice once the settings are saved. The memory reaches a launcher
  // entry through a sync: «Actualizar» by hand, or the background check's
  // automatic update. A profile that holds back a version gets its entry
  // from that check without the version; by hand, «Actualizar» installs the
  // version as well, and the notice, longer, says so for longer. Answers
  // [text, milliseconds].
  function avisoAjustesGuardados(autoActualizar) {
    const retenidos = vista ? lista(vista.perfiles).filter(retiene) : [];
    if (retenidos.length === 0) return ['Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.', 4000];
    if (autoActualizar) return ['Ajustes guardados. El launcher los recibe en la próxima revisión automática.', 4000];
    const nombres = retenidos.map((p) => `«${p.nombre ?? ''}»`);
    const en = nombres.length === 1 ? nombres[0] : `${nombres.slice(0, -1).join(', ')} y ${nombres[nombres.length - 1]}`;
    const trae =
      retenidos.length === 1
        ? `${versionRetenida(retenidos[0])}, de la que volviste atrás`
        : 'las versiones de las que volviste atrás';
    return [`Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher; en ${en} eso también instala ${trae}.`, 7000];
  }

  // "Guardar", or Enter in any field: the dialog closes once the settings
  // are saved.
  function guardarAjustes() {
    if (guardandoAjustes) return;
    guardandoAjustes = true;
    $('btn-guardar').disabled = true;
    const valor = Number($('ram').value);
    const autoActualizar = $('auto-actualizar').checked;
    invoke('guardar_ajustes', {
      servidor: $('url-servidor').value,
      ramMb: primeroAjustes && valor === Number(primeroAjustes.ramMinimaMb) ? null : valor,
      segundoPlano: $('segundo-plano').checked,
      autoActualizar,
    })
      .then(
        () => {
          errorAjustes('');
          $('dlg-ajustes').close('ok');
          toast(...avisoAjustesGuardados(autoActualizar));
          cargar();
        },
        (e) => errorAjustes(mensaje(e)),
      )
      .finally(() => {
        guardandoAjustes = false;
        $('btn-guardar').disabled = false;
      });
  }

  // ---------- Program update ----------

  // A newer release as the program tells it: {version, instalable}, or the
  // bare version text of a program that always installs it itself.
  function versionNueva(v) {
    if (typeof v === 'string') return { version: v, instalable: true };
    if (v && typeof v === 'object' && typeof v.version === 'string') {
      return { version: v.version, instalable: v.instalable === true };
    }
    return null;
  }

  // A program that cannot replace itself (not an AppImage) is updated by the
  // system's package manager: the banner says so and offers no button.
  function mostrarBanner({ version, instalable }) {
    $('nueva-version').textContent = String(version);
    let nota = $('nota-version');
    if (!nota) {
      nota = document.createElement('span');
      nota.id = 'nota-version';
      nota.textContent = ' Instálala con el gestor de paquetes de tu sistema.';
      $('nueva-version').parentElement.append(nota);
    }
    nota.classList.toggle('oculto', instalable);
    $('btn-update').classList.toggle('oculto', !instalable);
    $('banner-update').classList.remove('oculto');
  }

  function buscarActualizacion(silencioso) {
    invoke('buscar_actualizacion').then(
      (v) => {
        const nueva = versionNueva(v);
        if (nueva) mostrarBanner(nueva);
        else {
          // No release waits (any more): nothing to offer.
          if (v === null) $('banner-update').classList.add('oculto');
          if (!silencioso) toast('Ya tienes la última versión.');
        }
      },
      (e) => {
        if (!silencioso) toast(mensaje(e));
      },
    );
  }

  function instalarActualizacion() {
    const boton = $('btn-update');
    const restaurar = () => {
      boton.disabled = false;
      boton.textContent = 'Actualizar ahora';
    };
    boton.disabled = true;
    boton.textContent = 'Descargando…';
    invoke('instalar_actualizacion').then(
      (r) => {
        // After an install the program restarts and this never runs; an answer
        // means the release is gone, so nothing is downloading any more.
        if (r === null || r === undefined) {
          restaurar();
          toast('Ya tienes la última versión.');
        }
      },
      (e) => {
        toast(mensaje(e));
        restaurar();
      },
    );
  }

  // ---------- Start ----------

  setInterval(estadoServidores, REFRESCO_ESTADO_MS);
  // The toast's height follows its text and the window's width.
  new ResizeObserver(() => sitioParaToast()).observe($('toast'));
  window.addEventListener('resize', () => sitioParaToast(true));
  $('contenido').addEventListener(
    'scroll',
    () => {
      ultimoDesplazamiento = performance.now();
    },
    { passive: true },
  );

  $('btn-ajustes').addEventListener('click', abrirAjustes);
  $('dlg-ajustes').querySelector('form').addEventListener('submit', (evento) => {
    evento.preventDefault();
    guardarAjustes();
  });
  $('dlg-ajustes')
    .querySelector('button[value="cancelar"]')
    .addEventListener('click', () => $('dlg-ajustes').close('cancelar'));
  $('ram').addEventListener('input', () => {
    $('ram-valor').textContent = gb($('ram').value);
  });
  $('btn-buscar-update').addEventListener('click', () => buscarActualizacion(false));
  $('btn-salir').addEventListener('click', () => {
    invoke('salir').catch(() => {});
  });
  $('btn-update').addEventListener('click', instalarActualizacion);

  const recargarSiLibre = () => {
    if (perfilEnProgreso === null) cargar();
  };
  const escuchar = (nombre, manejador) => listen(nombre, manejador).catch((e) => console.error(mensaje(e)));
  escuchar('progreso', alProgreso);
  escuchar('actualizacion-app', (evento) => {
    const nueva = versionNueva(evento.payload);
    if (nueva) mostrarBanner(nueva);
  });
  escuchar('perfil-actualizado', recargarSiLibre);
  escuchar('anuncio', recargarSiLibre);

  cargar();
  buscarActualizacion(true);
})();
