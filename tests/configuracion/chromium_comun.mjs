// What the headless Chromium tests of the packaged pages share: the loopback
// page server (servidor_paginas) and a browser that reaches nothing else and
// records every content-policy violation of its pages.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const POLITICA = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

// Starts the page server; resolves with {proceso, puerto, host, base, parar}.
export function arrancarServidor(servidorBin) {
  const proceso = spawn(servidorBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolver, rechazar) => {
    const lineas = createInterface({ input: proceso.stdout });
    const plazo = setTimeout(() => rechazar(new Error('el servidor de páginas no respondió')), 10000);
    lineas.once('line', (linea) => {
      clearTimeout(plazo);
      const datos = JSON.parse(linea);
      resolver({
        proceso,
        ...datos,
        base: `http://127.0.0.1:${datos.puerto}/`,
        parar() {
          proceso.stdin.end();
          proceso.kill();
        },
      });
    });
    proceso.once('exit', (codigo) => rechazar(new Error(`el servidor de páginas terminó (${codigo})`)));
  });
}

// A persistent headless Chromium context whose pages may load only from
// `base`, each recording its content-policy violations in
// window.__violaciones. Resolves with {contexto, cerrar}.
export async function abrirNavegador(base) {
  const perfil = mkdtempSync(path.join(tmpdir(), 'vurmo-chromium-'));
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
  });
  // Nothing leaves this machine: only the loopback server is reachable.
  await contexto.route('**/*', (ruta) => (ruta.request().url().startsWith(base) ? ruta.continue() : ruta.abort()));
  await contexto.addInitScript(() => {
    window.__violaciones = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violaciones.push(`${e.effectiveDirective} ${e.blockedURI}`);
    });
  });
  return {
    contexto,
    async cerrar() {
      await contexto.close();
      rmSync(perfil, { recursive: true, force: true });
    },
  };
}
