// A small stand-in for the community's account API and its ranking file, for
// the account page's browser tests. `crearApiFalsa` is self-contained (it
// names nothing outside itself), so the same source also runs inside the page,
// behind a fake desktop bridge.
//
//   const api = crearApiFalsa();
//   api.atender(metodo, ruta, cuerpo, token) -> {estado, datos}
//   api.ranking() -> {estado, datos}
//   api.controlar(orden)   test-only changes (another player accepts, ...)
//
// Every text a player or the staff could type is hostile on purpose: the page
// must show it as text.
export function crearApiFalsa() {
  const HOSTIL = '<img src=x onerror="window.__xss=1">Los "Vurmos" </script>';
  const ahora = Date.now();
  const copia = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const catalogo = {
    precios: { color_nombre: 500, simbolo: 300, clan: 2000, entrar_clan: 400, cambio_clan: 300 },
    colores: [
      { clave: 'rojo', nombre: 'Rojo', hex: '#FF5555', poco_legible: false },
      { clave: 'azul', nombre: 'Azul', hex: '#5555FF', poco_legible: false },
      { clave: 'verde_lima', nombre: 'Verde lima', hex: '#55FF55', poco_legible: false },
      { clave: 'gris_oscuro', nombre: 'Gris oscuro', hex: '#555555', poco_legible: true },
      { clave: 'dorado', nombre: 'Dorado', hex: '#FFAA00', poco_legible: false },
    ],
    simbolos: ['★', '☠', '♥', '⚔'],
    reparto: [
      [2, 1000],
      [3, 667],
      [4, 500],
    ],
    reglas: { min_fundadores: 2, max_integrantes: 10, espera_salida_ms: 3000, dias_solo: 3 },
  };

  const s = {
    tokens: new Set(),
    siguienteToken: 1,
    jugador: {
      nombre: 'vurmito',
      libres: 2500,
      color: 'rojo',
      simbolo: null,
      inventario: { colores: ['rojo'], simbolos: ['★'] },
    },
    clan: null,
    invitaciones: [
      {
        tag: 'XSS',
        nombre: HOSTIL,
        estilo: { tipo: 'basico', color: 'azul' },
        invita: 'Notch<b>',
        estado: 'ACTIVO',
        costo: 400,
      },
      { tag: 'FRM', nombre: 'Los Formando', estilo: null, invita: 'Creeper', estado: 'FORMANDO', costo: 700 },
      { tag: 'NO', nombre: 'Los Otros', estilo: { tipo: 'basico', color: 'verde_lima', hex: '#55FF55' }, invita: 'Alex', estado: 'ACTIVO', costo: 400 },
    ],
    buzon: [
      {
        id: 1,
        fecha: ahora - 86_400_000,
        tipo: 'RECLAMO',
        estado: 'NUEVO',
        texto: 'Se cae el servidor <script>window.__xss=1</script>\ncada noche.',
        autor: 'griefer<b>',
        origen: 'JUEGO',
      },
      {
        id: 2,
        fecha: new Date(ahora - 3 * 86_400_000).toISOString(),
        tipo: 'SUGERENCIA',
        estado: 'HECHO',
        texto: 'Más pistas de elytras.',
        respuesta: 'Listo, hay una nueva <i>pista</i>.',
        atendida_por: 'admin',
        autor: 'vurmito',
        origen: 'WEB',
      },
    ],
    siguienteEnvio: 3,
    movimientos: [
      { fecha: ahora - 7 * 86_400_000, tipo: 'COLOR_NOMBRE', detalle: 'rojo', origen: 'WEB', monto: 500, estado: 'OK' },
      { fecha: ahora - 6 * 86_400_000, tipo: 'OTRO_TIPO_RARO', origen: 'ADMIN', monto: 1500, estado: 'PENDIENTE' },
    ],
    sesionesAbiertas: [
      { cliente: 'APP', ip: '127.0.0.1', ultimo_uso: ahora - 60_000 },
      { cliente: 'WEB', ip: '10.0.0.7<b>', ultimo_uso: new Date(ahora - 3_600_000).toISOString() },
    ],
    fallos: {}, // path -> status, answered once
    ranking: { estado: 200 },
    pueblosExtra: [],
  };

  const jugadores = [
    { nombre: 'vurmito', clan: null },
    { nombre: 'vurmo_steve', clan: null },
    { nombre: 'vurmalo', clan: 'ABC' },
  ];

  const rankingDoc = () => ({
    formato: 1,
    zona: 'America/Santiago',
    semana: {
      cierre: new Date(ahora + 3 * 86_400_000).toISOString(),
      cierreMs: ahora + (3 * 86_400 + 4 * 3600 + 12 * 60 + 9) * 1000,
      especial: true,
      premios: [
        { puesto: 1, texto: 'Capa <b>dorada</b>' },
        { puesto: 2, texto: '500 bloques' },
        { puesto: 4, texto: 'Un pastel' },
        { puesto: 'participacion', texto: 'Cohetes x16' },
      ],
    },
    pistas: [
      {
        id: 'cañon',
        nombre: 'Cañón <i>rojo</i>',
        semanal: {
          planeo: { solo: [{ puesto: 1, nombre: 'alguien', tiempo: '1:10.000', tiempoMs: 70000, puntos: 10, anillos: 20 }] },
          cohetes: {
            solo: [
              { puesto: 3, nombre: 'tercero', tiempo: '0:58.000', tiempoMs: 58000, puntos: 5, anillos: 30 },
              { puesto: 1, nombre: 'VURMITO', tiempo: '0:51.200', tiempoMs: 51200, puntos: 1200, anillos: 30 },
              { puesto: 2, nombre: 'rápido<img src=x>', tiempo: '0:51.200', tiempoMs: 51200, puntos: 900, anillos: 30 },
            ],
            duo: [
              { puesto: 1, nombre: 'Equipo sol', integrantes: ['Steve', 'Vurmito'], tiempo: '1:02.000', tiempoMs: 62000, puntos: 50, anillos: 30 },
            ],
          },
        },
        historico: {
          cohetes: { solo: [{ puesto: 1, nombre: 'leyenda', tiempo: '0:45.000', tiempoMs: 45000, anillos: 30 }] },
        },
      },
      {
        id: 'isla',
        nombre: 'Isla',
        semanal: { planeo: { solo: [{ puesto: 1, nombre: 'isleño', tiempo: '2:00.000', tiempoMs: 120000, puntos: 3, anillos: 12 }] } },
        historico: {},
      },
    ],
    ganadores: [
      { semana: '2025-01-05', manual: false, puesto: 2, nombre: 'segundo', pista: 'cañon', categoria: 'solo', tiempo: '0:59.000' },
      { semana: '2025-01-05', manual: false, puesto: 1, nombre: 'vurmito', nombrePista: 'Cañón', categoria: 'solo', tiempo: '0:52.000', premio: 'Capa <b>' },
      { semana: '2024-12-29', manual: true, puesto: 1, nombre: 'antiguo', pista: 'isla', categoria: 'duo', tiempo: '2:10.000' },
    ],
  });

  const yo = () => ({ jugador: copia(s.jugador), clan: copia(s.clan), invitaciones: copia(s.invitaciones) });
  const ok = (datos) => ({ estado: 200, datos });
  const error = (estado, texto) => ({ estado, datos: { error: texto } });

  function cotizar() {
    const c = s.clan;
    const n = c.miembros.length;
    const cada = Math.ceil(catalogo.precios.clan / Math.max(n, 2));
    c.cotizacion = c.miembros.map((m) => {
      const libres = m.nombre === s.jugador.nombre ? s.jugador.libres : 5000;
      return { nombre: m.nombre, monto: cada, alcanza: libres >= cada, faltan: Math.max(0, cada - libres) };
    });
  }

  function cobrar(monto) {
    if (s.jugador.libres < monto) return error(409, 'No te alcanzan los bloques.');
    s.jugador.libres -= monto;
    return null;
  }

  function anotar(tipo, detalle, monto) {
    s.movimientos.unshift({ fecha: Date.now(), tipo, detalle, origen: 'APP', monto, estado: 'OK' });
  }

  function comprar(clase, campo, precio, tipo, cuerpo) {
    const valor = cuerpo[campo];
    if (valor === null) {
      s.jugador[campo] = null;
      return ok(yo());
    }
    if (typeof cuerpo.clave !== 'string' || cuerpo.clave.length < 32) return error(400, 'Falta la clave de compra.');
    const propios = s.jugador.inventario[clase];
    if (!propios.includes(valor)) {
      const falla = cobrar(precio);
      if (falla) return falla;
      propios.push(valor);
      anotar(tipo, valor, precio);
    }
    s.jugador[campo] = valor;
    return ok(yo());
  }

  function atenderClan(ruta, c) {
    const clan = s.clan;
    switch (ruta) {
      case '/clan/crear':
        if (clan) return error(409, 'Ya tienes clan.');
        s.clan = {
          tag: c.tag,
          nombre: c.nombre,
          estado: 'FORMANDO',
          estilo: c.estilo,
          soy_lider: true,
          miembros: [{ nombre: s.jugador.nombre, rol: 'LIDER', desde: Date.now() }],
          invitados: [],
          formacion_vence: Date.now() + 47 * 3_600_000 + 60_000,
          dias_restantes: null,
          plaza: null,
          version: 1,
        };
        cotizar();
        return ok(yo());
      case '/clan/invitar':
        clan.invitados.push({ nombre: c.nombre });
        return ok(yo());
      case '/clan/fundar': {
        if (typeof c.clave !== 'string') return error(400, 'Falta la clave de compra.');
        const mia = clan.cotizacion.find((x) => x.nombre === s.jugador.nombre);
        const falla = cobrar(mia.monto);
        if (falla) return falla;
        anotar('CLAN_FUNDAR', clan.tag, mia.monto);
        clan.estado = 'ACTIVO';
        delete clan.cotizacion;
        clan.plaza = { puesta: false, activa: false, mundo: null, veces: 0, precio: 0, problema: null };
        return ok(yo());
      }
      case '/clan/cancelar':
        s.clan = null;
        return ok(yo());
      case '/clan/expulsar':
        clan.miembros = clan.miembros.filter((m) => m.nombre !== c.nombre);
        if (clan.miembros.length === 1) {
          clan.estado = 'SOLO';
          clan.dias_restantes = catalogo.reglas.dias_solo;
        }
        return ok(yo());
      case '/clan/lider':
        for (const m of clan.miembros) m.rol = m.nombre === c.nombre ? 'LIDER' : 'MIEMBRO';
        clan.soy_lider = false;
        return ok(yo());
      case '/clan/cambiar': {
        if (c.version !== clan.version) return error(409, 'El clan cambió mientras tanto.');
        if (typeof c.clave !== 'string') return error(400, 'Falta la clave de compra.');
        const falla = cobrar(catalogo.precios.cambio_clan);
        if (falla) return falla;
        anotar('CLAN_CAMBIO', c.campo, catalogo.precios.cambio_clan);
        if (c.campo === 'etiqueta') clan.tag = c.valor;
        else if (c.campo === 'nombre') clan.nombre = c.valor;
        else clan.estilo = c.estilo;
        clan.version += 1;
        return ok(yo());
      }
      case '/clan/plaza/quitar':
        clan.plaza = { ...clan.plaza, puesta: false, activa: false };
        return ok(yo());
      case '/clan/salir/pedir':
        return ok({ token: 'salida-77', espera_ms: 1500 });
      case '/clan/salir':
        if (c.token !== 'salida-77') return error(400, 'Token de salida inválido.');
        s.clan = null;
        return ok(yo());
      case '/clan/aceptar': {
        const inv = s.invitaciones.find((i) => i.tag === c.tag);
        if (!inv) return error(404, 'Esa invitación ya no existe.');
        if (typeof c.clave !== 'string') return error(400, 'Falta la clave de compra.');
        const formando = inv.estado === 'FORMANDO';
        // Founders pay when the clan is founded; a founded clan charges now.
        const falla = formando ? null : cobrar(inv.costo);
        if (falla) return falla;
        s.invitaciones = s.invitaciones.filter((i) => i !== inv);
        s.clan = {
          tag: inv.tag,
          nombre: inv.nombre,
          estado: inv.estado,
          estilo: inv.estilo,
          soy_lider: false,
          miembros: [
            { nombre: inv.invita, rol: 'LIDER', desde: ahora - 30 * 86_400_000 },
            { nombre: s.jugador.nombre, rol: 'MIEMBRO', desde: Date.now() },
          ],
          invitados: [],
          formacion_vence: formando ? Date.now() + 5 * 3_600_000 : null,
          plaza: null,
          version: 9,
        };
        if (formando) cotizar();
        else anotar('CLAN_ENTRAR', inv.tag, inv.costo);
        return ok(yo());
      }
      case '/clan/rechazar':
        s.invitaciones = s.invitaciones.filter((i) => i.tag !== c.tag);
        return ok(yo());
      default:
        return error(404, 'No existe.');
    }
  }

  function buzon(extra) {
    const mios = s.buzon.filter((e) => e.autor === s.jugador.nombre).map((e) => {
      const { autor, origen, ...propio } = e;
      return propio;
    });
    return {
      cupo: { restantes_hoy: 3, espera_ms: 0, maximo: 500, minimo: 10, por_dia: 3, espera_min: 10 },
      mios,
      staff: true,
      ...extra,
    };
  }

  function atender(metodo, rutaCompleta, cuerpo, token) {
    const [ruta, consulta = ''] = rutaCompleta.split('?');
    const q = new URLSearchParams(consulta);
    const c = cuerpo && typeof cuerpo === 'object' ? cuerpo : {};
    if (Object.prototype.hasOwnProperty.call(s.fallos, ruta)) {
      const estado = s.fallos[ruta];
      delete s.fallos[ruta];
      return { estado, datos: estado === 502 ? null : { error: `Falla ${estado}` } };
    }
    if (metodo === 'POST' && ruta === '/sesion') {
      if (c.nombre !== s.jugador.nombre || c.codigo !== 'ABCD-1234') return error(401, 'Código <b>inválido</b> o vencido.');
      const nuevo = `tok-${s.siguienteToken++}-secreto`;
      s.tokens.add(nuevo);
      return ok({ ...yo(), token: nuevo });
    }
    if (!token || !s.tokens.has(token)) return error(401, 'Tu sesión se cerró.');
    const clave = `${metodo} ${ruta}`;
    switch (clave) {
      case 'GET /yo':
        return ok(yo());
      case 'GET /catalogo':
        return ok(copia(catalogo));
      case 'DELETE /sesion':
        s.tokens.delete(token);
        return ok({});
      case 'POST /color':
        return comprar('colores', 'color', catalogo.precios.color_nombre, 'COLOR_NOMBRE', c);
      case 'POST /simbolo':
        return comprar('simbolos', 'simbolo', catalogo.precios.simbolo, 'SIMBOLO', c);
      case 'GET /jugadores': {
        const texto = (q.get('q') || '').toLowerCase();
        return ok({ jugadores: jugadores.filter((j) => j.nombre.toLowerCase().startsWith(texto)) });
      }
      case 'GET /pueblos':
        return ok({
          pueblos: [
            { tag: 'ABC', estilo: { tipo: 'degradado', colores: ['#FF4E00', '#FFD000'] }, nombre: HOSTIL, integrantes: 4, visitas: 1234, comando: '/pueblo ABC' },
            { tag: 'ZZ', estilo: { tipo: 'basico', color: 'no-existe' }, nombre: 'Zeta', integrantes: 2, visitas: 5, comando: '/pueblo ZZ' },
            ...copia(s.pueblosExtra),
          ],
        });
      case 'GET /buzon':
        return ok(buzon());
      case 'POST /buzon': {
        const entrada = { id: s.siguienteEnvio++, fecha: Date.now(), tipo: c.tipo, estado: 'NUEVO', texto: c.texto, autor: s.jugador.nombre, origen: 'APP' };
        s.buzon.push(entrada);
        return ok(buzon({ id: entrada.id }));
      }
      case 'GET /buzon/todo': {
        const filtro = q.get('estado') || '';
        const envios = s.buzon.filter((e) => !filtro || e.estado === filtro);
        return ok({ envios: copia(envios), total: envios.length + (filtro ? 0 : 40), por_pagina: 20, pagina: Number(q.get('pagina')), nuevos: s.buzon.filter((e) => e.estado === 'NUEVO').length });
      }
      case 'POST /buzon/estado': {
        const e = s.buzon.find((x) => x.id === c.id);
        if (!e) return error(404, 'No existe ese mensaje.');
        e.estado = c.estado;
        if (c.respuesta !== null) {
          e.respuesta = c.respuesta;
          e.atendida_por = s.jugador.nombre;
        }
        return ok({});
      }
      case 'GET /movimientos':
        return ok({ movimientos: copia(s.movimientos) });
      case 'GET /sesiones':
        return ok({ sesiones: copia(s.sesionesAbiertas) });
      case 'POST /sesiones/cerrar-todas':
        s.tokens.clear();
        return ok({});
      default:
        if (ruta.startsWith('/clan/') && metodo === 'POST') {
          if (!s.clan && !['/clan/crear', '/clan/aceptar', '/clan/rechazar'].includes(ruta)) return error(409, 'No tienes clan.');
          return atenderClan(ruta, c);
        }
        return error(404, 'No existe.');
    }
  }

  function ranking() {
    if (s.ranking.estado !== 200) return { estado: s.ranking.estado, datos: null };
    if (s.ranking.texto) return { estado: 200, datos: null, texto: s.ranking.texto };
    return { estado: 200, datos: s.ranking.doc ?? rankingDoc() };
  }

  // Test-only changes that another player or the staff would make.
  function controlar(orden) {
    switch (orden.tipo) {
      case 'acepta': {
        s.clan.miembros.push({ nombre: orden.nombre, rol: 'MIEMBRO', desde: Date.now() });
        s.clan.invitados = s.clan.invitados.filter((i) => i.nombre !== orden.nombre);
        cotizar();
        break;
      }
      case 'plaza':
        s.clan.plaza = { puesta: true, activa: true, mundo: 'mundo<b>', veces: 1234, precio: 800, problema: null };
        break;
      case 'plaza-rota':
        s.clan.plaza = { puesta: true, activa: false, mundo: 'mundo', veces: 3, precio: 800, problema: 'el claim <i>ya no existe</i>' };
        break;
      case 'fallo':
        s.fallos[orden.ruta] = orden.estado;
        break;
      case 'ranking':
        s.ranking = { estado: orden.estado ?? 200, texto: orden.texto, doc: orden.doc };
        break;
      case 'libres':
        s.jugador.libres = orden.libres;
        break;
      case 'largos': {
        // Long texts without a single space, as the server may send them.
        const largo = (base) => base.repeat(6);
        catalogo.colores.push({ clave: largo('turquesa_'), nombre: largo('Turquesa'), hex: '#30D5C8', poco_legible: false });
        catalogo.simbolos.push(largo('✦★'));
        s.jugador.color = largo('turquesa_');
        s.jugador.simbolo = largo('✦★');
        s.jugador.inventario.colores.push(largo('turquesa_'));
        s.jugador.inventario.simbolos.push(largo('✦★'));
        const clan = largo('Caballeros');
        s.clan = {
          tag: 'LRG',
          nombre: clan,
          estado: 'ACTIVO',
          estilo: { tipo: 'basico', color: 'azul' },
          soy_lider: false,
          miembros: [
            { nombre: 'Lider_con_nombre', rol: 'LIDER', desde: ahora - 30 * 86_400_000 },
            { nombre: s.jugador.nombre, rol: 'MIEMBRO', desde: ahora - 86_400_000 },
          ],
          invitados: [],
          formacion_vence: null,
          plaza: { puesta: true, activa: true, mundo: largo('mundo'), veces: 12, precio: 800, problema: null },
          version: 3,
        };
        s.invitaciones = [{ tag: 'INV', nombre: largo('Invitantes'), estilo: null, invita: 'Alguien_de_16_xx', estado: 'ACTIVO', costo: 400 }];
        s.pueblosExtra = [{ tag: 'LRG', estilo: { tipo: 'basico', color: 'azul' }, nombre: clan, integrantes: 2, visitas: 12, comando: '/pueblo LRG' }];
        break;
      }
      default:
        throw new Error(`orden desconocida: ${orden.tipo}`);
    }
  }

  return { atender, ranking, controlar, hostil: HOSTIL };
}
