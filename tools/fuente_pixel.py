#!/usr/bin/env python3
"""Writes the pages' pixel font: Jersey 10 with its 3, 6 and ¡ redrawn.

Drawn as the face draws them, one screen pixel per font pixel and with the
pixel buttons' hard 2 px shadow, its 6 is a G with a few pixels moved and
its 3 an 8 with part of its left side cut away: a player misreads them.
Here the 6 gets a slanted top instead of the G's full bar and spur, and the
3 a flat top with a diagonal into its middle. Its ¡ is the ! turned over and
standing on the baseline, pixel for pixel an i: "¡LISTO!" reads "iLISTO!".
Here it is set lower, as most faces set it, its dot at the height of the
lower case and its stem going below the baseline as deep as the descenders.
Everything else of the font is kept as it is.

The font is under the SIL Open Font License 1.1 and names no Reserved Font
Name, so the changed font goes out under the same licence; its name table
says that it is changed and by whom.

    python3 tools/fuente_pixel.py ORIGINAL.ttf SALIDA.ttf

Needs fontTools (Debian: python3-fonttools). The build runs it.
"""
import os
import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, TTLibError
from fontTools.ttLib.tables import ttProgram

# One font pixel, in font units.
PIXEL = 75

FAMILIA = "Jersey 10 VurmoSync"
POSTSCRIPT = "Jersey10VurmoSync-Regular"
NOTA = ("Jersey 10 changed for VurmoSync: its digits 3 and 6 are redrawn so that "
        "they read apart from 8 and G at one font pixel per screen pixel, and its "
        "inverted exclamation mark is set lower so that it reads apart from i.")

# The ¡ of the face: the same pixels as its i. Moved down, not redrawn.
EXCLAMACION_INVERTIDA = [
    "##",
    "##",
    "..",
    "##",
    "##",
    "##",
    "##",
    "##",
    "##",
    "##",
]

# Each changed glyph, by its name in the font (the .tf ones are the narrower
# figures of one width that the tnum feature picks): the pixels the original
# has (checked, so that a new release of the font is looked at again rather
# than changed blindly), the pixels it gets and, where given, how many of the
# new drawing's rows go below the baseline. Top row first; the first column
# sits on the glyph's left side bearing, and the last row on the baseline (or
# that many rows below it).
GLIFOS = {
    "six": (
        [
            ".#####.",
            "#######",
            "##...##",
            "##.....",
            "######.",
            "#######",
            "##...##",
            "##...##",
            "#######",
            ".#####.",
        ],
        [
            "..####.",
            ".####..",
            "###....",
            "##.....",
            "######.",
            "#######",
            "##...##",
            "##...##",
            "#######",
            ".#####.",
        ],
    ),
    "three": (
        [
            ".#####.",
            "#######",
            "##...##",
            ".....##",
            "..####.",
            "..####.",
            ".....##",
            "##...##",
            "#######",
            ".#####.",
        ],
        [
            "#######",
            "#######",
            "....##.",
            "...##..",
            "..####.",
            "..#####",
            ".....##",
            "##...##",
            "#######",
            ".#####.",
        ],
    ),
    "six.tf": (
        [
            ".####.",
            "######",
            "##..##",
            "##....",
            "#####.",
            "######",
            "##..##",
            "##..##",
            "######",
            ".####.",
        ],
        [
            "..###.",
            ".###..",
            "###...",
            "##....",
            "#####.",
            "######",
            "##..##",
            "##..##",
            "######",
            ".####.",
        ],
    ),
    "three.tf": (
        [
            ".####.",
            "######",
            "##..##",
            "....##",
            "..###.",
            "..###.",
            "....##",
            "##..##",
            "######",
            ".####.",
        ],
        [
            "######",
            "######",
            "...##.",
            "..##..",
            "..###.",
            "..####",
            "....##",
            "##..##",
            "######",
            ".####.",
        ],
    ),
    # The ! turned over, as the face has it, two pixels lower: the face's
    # descenders (p, g, j, y) go 2 pixels below the baseline.
    "exclamdown": (EXCLAMACION_INVERTIDA, EXCLAMACION_INVERTIDA, 2),
}


class Fallo(Exception):
    pass


def pixeles(dibujo, bajo=0):
    """The set of (column, row) cells of a drawing whose last `bajo` rows go
    below the baseline, row 0 on the baseline."""
    alto = len(dibujo)
    celdas = set()
    for i, fila in enumerate(dibujo):
        for x, c in enumerate(fila):
            if c == "#":
                celdas.add((x, alto - 1 - bajo - i))
            elif c != ".":
                raise Fallo(f"unknown mark {c!r} in {fila!r}")
    return celdas


def contornos_de(glifo, glyf):
    coords, fines, banderas = glifo.getCoordinates(glyf)
    if any(not (b & 1) for b in banderas):
        raise Fallo("the glyph has curves: not a pixel glyph")
    if any(x % PIXEL or y % PIXEL for x, y in coords):
        raise Fallo(f"the glyph has points off the {PIXEL}-unit grid")
    contornos, inicio = [], 0
    for fin in fines:
        contornos.append([(x // PIXEL, y // PIXEL) for x, y in coords[inicio:fin + 1]])
        inicio = fin + 1
    return contornos


def leer_pixeles(glifo, glyf):
    """The cells the glyph's outline fills (non-zero rule, cell centres)."""
    contornos = contornos_de(glifo, glyf)
    if not contornos:
        return set()
    xs = [x for c in contornos for x, _ in c]
    ys = [y for c in contornos for _, y in c]
    celdas = set()
    for cy in range(min(ys), max(ys)):
        for cx in range(min(xs), max(xs)):
            px, py = cx + 0.5, cy + 0.5
            vueltas = 0
            for c in contornos:
                for (x1, y1), (x2, y2) in zip(c, c[1:] + c[:1]):
                    if (y1 <= py) != (y2 <= py) and x1 + (py - y1) * (x2 - x1) / (y2 - y1) > px:
                        vueltas += 1 if y2 > y1 else -1
            if vueltas:
                celdas.add((cx, cy))
    return celdas


def trazar(celdas):
    """Outlines of a set of cells: outer contours clockwise, holes
    anticlockwise, as TrueType wants them, without points in mid-edge."""
    aristas = set()
    for x, y in celdas:
        for a, b in (((x, y), (x, y + 1)), ((x, y + 1), (x + 1, y + 1)),
                     ((x + 1, y + 1), (x + 1, y)), ((x + 1, y), (x, y))):
            # An edge two filled cells share is inside the outline.
            if (b, a) in aristas:
                aristas.remove((b, a))
            else:
                aristas.add((a, b))
    salientes = {}
    for a, b in sorted(aristas):
        salientes.setdefault(a, []).append(b)
    contornos = []
    while salientes:
        inicio = next(iter(salientes))
        camino, punto, previo = [inicio], inicio, None
        while True:
            opciones = salientes[punto]
            if len(opciones) > 1 and previo is not None:
                # Two cells that touch only at a corner: turn towards the
                # filled side, so each cell keeps its own contour.
                dx, dy = punto[0] - previo[0], punto[1] - previo[1]
                derecha = (punto[0] + dy, punto[1] - dx)
                siguiente = derecha if derecha in opciones else opciones[0]
            else:
                siguiente = opciones[0]
            opciones.remove(siguiente)
            if not opciones:
                del salientes[punto]
            previo, punto = punto, siguiente
            if punto == inicio:
                break
            camino.append(punto)
        # Drop points in the middle of straight runs.
        n = len(camino)
        esquinas = [p for i, p in enumerate(camino)
                    if (p[0] - camino[i - 1][0]) * (camino[(i + 1) % n][1] - p[1])
                    != (p[1] - camino[i - 1][1]) * (camino[(i + 1) % n][0] - p[0])]
        contornos.append(esquinas)
    return contornos


def redibujar(fuente, nombre, antes, despues, bajo=0):
    glyf, hmtx = fuente["glyf"], fuente["hmtx"]
    viejo = glyf[nombre]
    avance, izquierda = hmtx[nombre]
    tenia = leer_pixeles(viejo, glyf)
    if tenia != pixeles(antes):
        raise Fallo(f"{nombre} is not the glyph this script changes: look at the new font")
    nuevas = pixeles(despues, bajo)
    if min(x for x, _ in nuevas) * PIXEL != izquierda or max(x + 1 for x, _ in nuevas) * PIXEL > avance:
        raise Fallo(f"the new {nombre} leaves its side bearings")
    abajo, arriba = min(y for _, y in nuevas), max(y for _, y in nuevas)
    if not bajo:
        if abajo != min(y for _, y in tenia) or arriba != max(y for _, y in tenia):
            raise Fallo(f"the new {nombre} changes the glyph's height")
    elif arriba > max(y for _, y in tenia) or abajo * PIXEL < fuente["hhea"].descent:
        # Set lower, it still stays within the face's ascent and descent, so
        # the lines it sits in keep their height.
        raise Fallo(f"the new {nombre} leaves the face's height")
    pluma = TTGlyphPen(None)
    for contorno in trazar(nuevas):
        pluma.moveTo((contorno[0][0] * PIXEL, contorno[0][1] * PIXEL))
        for x, y in contorno[1:]:
            pluma.lineTo((x * PIXEL, y * PIXEL))
        pluma.closePath()
    nuevo = pluma.glyph()
    # The face's hinting was written for the old outline.
    nuevo.program = ttProgram.Program()
    nuevo.program.fromBytecode(b"")
    nuevo.recalcBounds(glyf)
    if leer_pixeles(nuevo, glyf) != nuevas:
        raise Fallo(f"the outline of the new {nombre} does not fill its pixels")
    glyf[nombre] = nuevo
    hmtx[nombre] = (avance, nuevo.xMin)


def renombrar(fuente):
    nombres = fuente["name"]
    version = nombres.getDebugName(5) or "Version 1.0"
    for registro in nombres.names:
        if registro.nameID in (1, 16):
            registro.string = FAMILIA
        elif registro.nameID == 4:
            registro.string = f"{FAMILIA} Regular"
        elif registro.nameID == 6:
            registro.string = POSTSCRIPT
        elif registro.nameID == 3:
            registro.string = f"{registro.toUnicode()};VurmoSync"
        elif registro.nameID == 5:
            registro.string = f"{version}; VurmoSync: 3, 6 and ¡ redrawn"
    nombres.setName(NOTA, 10, 3, 1, 0x409)


def principal(argv):
    if len(argv) != 3:
        print("uso: fuente_pixel.py ORIGINAL.ttf SALIDA.ttf", file=sys.stderr)
        return 2
    origen, salida = argv[1], argv[2]
    try:
        # The source's dates stay, so that a build makes the same file again.
        fuente = TTFont(origen, recalcTimestamp=False)
        for nombre, cambio in GLIFOS.items():
            redibujar(fuente, nombre, *cambio)
        renombrar(fuente)
        temporal = salida + ".tmp"
        try:
            fuente.save(temporal)
            os.replace(temporal, salida)
        finally:
            if os.path.exists(temporal):
                os.remove(temporal)
    except (Fallo, TTLibError, OSError, KeyError) as e:
        print(f"fuente_pixel: {origen}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(principal(sys.argv))
