// What the page tests in headless Chromium share: the loopback page server
// that answers with the program's own serving rule, and a browser that keeps
// a record of content-policy violations in `window.__violaciones`.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const POLITICA = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

// Starts servidor_paginas; resolves with {proceso, puerto, host} once it has
// printed its port. Stop it by closing its standard input.
export function arrancarServidorPaginas(servidorBin) {
  const proceso = spawn(servidorBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolver, rechazar) => {
    const lineas = createInterface({ input: proceso.stdout });
    const plazo = setTimeout(() => rechazar(new Error('el servidor de páginas no respondió')), 10000);
    lineas.once('line', (linea) => {
      clearTimeout(plazo);
      resolver({ proceso, ...JSON.parse(linea) });
    });
    proceso.once('exit', (codigo) => rechazar(new Error(`el servidor de páginas terminó (${codigo})`)));
  });
}

export function pararServidorPaginas(servidor) {
  servidor.proceso.stdin.end();
  servidor.proceso.kill();
}

// A headless Chromium on a fresh profile folder that reaches only `origenes`
// (every other request is aborted: nothing leaves this machine).
export async function abrirChromium(perfil, origenes, opciones = {}) {
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 980, height: 700 },
    colorScheme: 'light',
    locale: 'es-CL',
    ...opciones,
  });
  await contexto.route('**/*', (ruta) => (origenes.some((o) => ruta.request().url().startsWith(o + '/')) ? ruta.continue() : ruta.abort()));
  await contexto.addInitScript(() => {
    window.__violaciones = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violaciones.push(`${e.effectiveDirective} ${e.blockedURI}`);
    });
  });
  return contexto;
}

// The page server with its base address and a stop function:
// {proceso, puerto, host, base, parar}.
export async function arrancarServidor(servidorBin) {
  const servidor = await arrancarServidorPaginas(servidorBin);
  return { ...servidor, base: `http://127.0.0.1:${servidor.puerto}/`, parar: () => pararServidorPaginas(servidor) };
}

// abrirChromium on a profile folder of its own that reaches only `base`;
// resolves with {contexto, cerrar}, and cerrar removes the folder too.
export async function abrirNavegador(base) {
  const perfil = mkdtempSync(path.join(tmpdir(), 'vurmo-chromium-'));
  const contexto = await abrirChromium(perfil, [base.replace(/\/$/, '')]);
  return {
    contexto,
    async cerrar() {
      await contexto.close();
      rmSync(perfil, { recursive: true, force: true });
    },
  };
}
