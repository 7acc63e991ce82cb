#!/usr/bin/env python3
"""Draws VurmoSync's logo: a coral tile with a pixel "V" inside two sync arrows.

Run by hand when the design changes; it rewrites ui/icono.png, the bundle
icons under icons/ and the scalable icon icons/icono.svg, drawn from the same
shapes. Only the standard library is used, so the files come out the same on
every machine.

    python3 tools/dibujar_icono.py
"""
import math
import os
import struct
import zlib

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ACENTO_2 = (0xFF, 0xB2, 0x7A)
ACENTO = (0xEE, 0x5D, 0x6C)
BORDE_BAJO = (0xB8, 0x40, 0x4D)
SOMBRA = (0x7A, 0x26, 0x30)

# The letter, on a grid of 5-unit cells (the drawing is 128 units wide).
LETRA = [
    "XX......XX",
    "XX......XX",
    "XX......XX",
    ".XX....XX.",
    ".XX....XX.",
    "..XX..XX..",
    "..XX..XX..",
    "...XXXX...",
    "....XX....",
]
CELDA = 5.0
LETRA_X = 64 - len(LETRA[0]) * CELDA / 2
LETRA_Y = 64 - len(LETRA) * CELDA / 2 - 1

ANILLO_EXT, ANILLO_INT = 47.0, 38.0
# Each arrow: the arc from one angle to the other (degrees, clockwise on screen),
# with its head at the second one.
FLECHAS = [(25.0, 140.0), (205.0, 320.0)]


def en_azulejo(x, y):
    """Inside the rounded square that fills the icon."""
    m, r = 3.0, 28.0
    lo, hi = m + r, 128 - m - r
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= r * r and m <= x <= 128 - m and m <= y <= 128 - m


def en_letra(x, y):
    c = math.floor((x - LETRA_X) / CELDA)
    f = math.floor((y - LETRA_Y) / CELDA)
    return 0 <= f < len(LETRA) and 0 <= c < len(LETRA[0]) and LETRA[f][c] == "X"


def angulo(x, y):
    return math.degrees(math.atan2(y - 64, x - 64)) % 360


def en_flechas(x, y):
    r = math.hypot(x - 64, y - 64)
    a = angulo(x, y)
    for ini, fin in FLECHAS:
        if ANILLO_INT <= r <= ANILLO_EXT and ini <= a <= fin:
            return True
        # Head: a triangle whose base crosses the ring at the arc's end and
        # whose tip lies further along the circle.
        medio = (ANILLO_EXT + ANILLO_INT) / 2
        t = math.radians(fin)
        base_ext = (64 + (medio + 12) * math.cos(t), 64 + (medio + 12) * math.sin(t))
        base_int = (64 + (medio - 12) * math.cos(t), 64 + (medio - 12) * math.sin(t))
        tp = math.radians(fin + 19)
        punta = (64 + medio * math.cos(tp), 64 + medio * math.sin(tp))
        if en_triangulo((x, y), base_ext, base_int, punta):
            return True
    return False


def en_triangulo(p, a, b, c):
    def lado(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])

    d1, d2, d3 = lado(p, a, b), lado(p, b, c), lado(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def mezclar(abajo, arriba, alfa):
    return tuple(abajo[i] * (1 - alfa) + arriba[i] * alfa for i in range(3))


def muestra(x, y):
    """Colour and opacity of one point of the drawing."""
    if not en_azulejo(x, y):
        return (0.0, 0.0, 0.0), 0.0
    t = min(max((x + y) / 256.0, 0.0), 1.0)
    color = mezclar(ACENTO_2, ACENTO, t)
    # A darker band along the bottom edge gives the tile the look of a block.
    if not en_azulejo(x, y + 7):
        color = BORDE_BAJO
    sx, sy = x - 3, y - 3
    if en_letra(sx, sy) or en_flechas(sx, sy):
        color = mezclar(color, SOMBRA, 0.55)
    if en_letra(x, y) or en_flechas(x, y):
        color = (255.0, 255.0, 255.0)
    return color, 1.0


def dibujar(tam, sub=4):
    """RGBA rows of the drawing at tam x tam pixels, sub x sub samples each."""
    esc = 128.0 / tam
    filas = []
    for py in range(tam):
        fila = bytearray()
        for px in range(tam):
            r = g = b = a = 0.0
            for j in range(sub):
                for i in range(sub):
                    c, al = muestra((px + (i + 0.5) / sub) * esc, (py + (j + 0.5) / sub) * esc)
                    r += c[0] * al
                    g += c[1] * al
                    b += c[2] * al
                    a += al
            n = sub * sub
            if a == 0:
                fila += bytes(4)
            else:
                fila += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        filas.append(bytes(fila))
    return filas


def png(filas):
    tam = len(filas)

    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))

    crudo = b"".join(b"\x00" + f for f in filas)
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", tam, tam, 8, 6, 0, 0, 0))
            + trozo(b"IDAT", zlib.compress(crudo, 9)) + trozo(b"IEND", b""))


def ico(imagenes):
    """An .ico that holds PNG images (tam, bytes)."""
    cabecera = struct.pack("<HHH", 0, 1, len(imagenes))
    desplazamiento = 6 + 16 * len(imagenes)
    entradas, datos = b"", b""
    for tam, img in imagenes:
        lado = 0 if tam >= 256 else tam
        entradas += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(img), desplazamiento + len(datos))
        datos += img
    return cabecera + entradas + datos


def numero(v):
    """A coordinate for the SVG text: at most three decimals, no trailing zeros."""
    t = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if t == "-0" else t


def trazo_azulejo():
    """The rounded square of en_azulejo as path data."""
    m, r = 3.0, 28.0
    lado = 128 - 2 * m
    return (f"M{numero(m + r)} {numero(m)}h{numero(lado - 2 * r)}a{numero(r)} {numero(r)} 0 0 1 {numero(r)} {numero(r)}"
            f"v{numero(lado - 2 * r)}a{numero(r)} {numero(r)} 0 0 1 -{numero(r)} {numero(r)}"
            f"h-{numero(lado - 2 * r)}a{numero(r)} {numero(r)} 0 0 1 -{numero(r)} -{numero(r)}"
            f"v-{numero(lado - 2 * r)}a{numero(r)} {numero(r)} 0 0 1 {numero(r)} -{numero(r)}z")


def trazo_letra():
    """The cells of LETRA as path data, one rectangle per run of cells in a row."""
    partes = []
    for f, fila in enumerate(LETRA):
        c = 0
        while c < len(fila):
            if fila[c] != "X":
                c += 1
                continue
            fin = c
            while fin < len(fila) and fila[fin] == "X":
                fin += 1
            x, y = LETRA_X + c * CELDA, LETRA_Y + f * CELDA
            partes.append(f"M{numero(x)} {numero(y)}h{numero((fin - c) * CELDA)}v{numero(CELDA)}h-{numero((fin - c) * CELDA)}z")
            c = fin
    return "".join(partes)


def trazo_flechas():
    """The two arcs of en_flechas, each a ring sector, and their heads, as path data."""

    def punto(radio, grados):
        t = math.radians(grados)
        return numero(64 + radio * math.cos(t)), numero(64 + radio * math.sin(t))

    partes = []
    medio = (ANILLO_EXT + ANILLO_INT) / 2
    for ini, fin in FLECHAS:
        grande = 1 if fin - ini > 180 else 0
        x0, y0 = punto(ANILLO_EXT, ini)
        x1, y1 = punto(ANILLO_EXT, fin)
        x2, y2 = punto(ANILLO_INT, fin)
        x3, y3 = punto(ANILLO_INT, ini)
        e, i = numero(ANILLO_EXT), numero(ANILLO_INT)
        partes.append(f"M{x0} {y0}A{e} {e} 0 {grande} 1 {x1} {y1}L{x2} {y2}A{i} {i} 0 {grande} 0 {x3} {y3}z")
        bx, by = punto(medio + 12, fin)
        cx, cy = punto(medio - 12, fin)
        px, py = punto(medio, fin + 19)
        partes.append(f"M{bx} {by}L{cx} {cy}L{px} {py}z")
    return "".join(partes)


def svg():
    """The drawing as an SVG document: the tile with its gradient and bottom
    band, the shadow of the letter and the arrows, then the letter and the
    arrows in white."""
    color = lambda c: "#%02x%02x%02x" % c
    azulejo, figuras = trazo_azulejo(), trazo_letra() + trazo_flechas()
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="degradado" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="128" y2="128">
      <stop offset="0" stop-color="{color(ACENTO_2)}"/>
      <stop offset="1" stop-color="{color(ACENTO)}"/>
    </linearGradient>
    <clipPath id="azulejo">
      <path d="{azulejo}"/>
    </clipPath>
  </defs>
  <path d="{azulejo}" fill="{color(BORDE_BAJO)}"/>
  <g clip-path="url(#azulejo)">
    <path d="{azulejo}" transform="translate(0 -7)" fill="url(#degradado)"/>
    <path d="{figuras}" transform="translate(3 3)" fill="{color(SOMBRA)}" fill-opacity="0.55" fill-rule="nonzero"/>
  </g>
  <path d="{figuras}" fill="#ffffff"/>
</svg>
""".encode()


def escribir(rel, datos):
    with open(os.path.join(RAIZ, rel), "wb") as f:
        f.write(datos)


def main():
    imagenes = {tam: png(dibujar(tam)) for tam in (16, 32, 48, 128, 256)}
    escribir("ui/icono.png", imagenes[128])
    escribir("icons/32x32.png", imagenes[32])
    escribir("icons/128x128.png", imagenes[128])
    escribir("icons/128x128@2x.png", imagenes[256])
    escribir("icons/icon.ico", ico([(t, imagenes[t]) for t in (16, 32, 48, 256)]))
    escribir("icons/icono.svg", svg())


if __name__ == "__main__":
    main()
