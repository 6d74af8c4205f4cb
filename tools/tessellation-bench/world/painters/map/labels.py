"""Names on the map: countries, cities, rivers, mountain ranges and seas.

Country and city names share one list of placed boxes, so a name never covers another.
"""

import math

from ...geography import MOUNTAINS, OCEANS
from ...geometry import overlaps, project
from ...recorder import fmt_millions, script_family, text_width
from ...theme import (C_TEXT, C_TEXT_STRONG, C_TEXT_WEAK, MAP_W, MAP_X0, MONO, PROP,
                      SERIF_ITALIC)
from .cities import dot_radius


def paint_country_names(f, outlines, placed):
    """Largest country first, where the name roughly fits the country."""
    for label, centre, ring, rx, ry in sorted(outlines, key=lambda o: -(o[3] * o[4])):
        size = 11.5 if rx * ry > 40 else 10.0 if rx * ry > 6 else 9.0
        family = script_family(label, PROP)
        w, h = text_width(label, size), size * 1.25
        if w > 2.2 * rx / 360.0 * MAP_W:
            continue
        box = (centre[0] - w / 2, centre[1] - h / 2, centre[0] + w / 2, centre[1] + h / 2)
        if overlaps(box, placed, pad=0.5):
            continue
        placed.append(box)
        f.text(centre[0], centre[1], label, size, family, [240, 240, 240, 210],
               ("Center", "Center"))


def paint_city_names(f, order, placed):
    """Beside the dot, first free side wins; big cities carry their population."""
    for name, lon, lat, pop, region, capital in order:
        cx, cy = project(lon, lat)
        r = dot_radius(pop)
        size = 12.5 if pop >= 10 else 11.0 if pop >= 3 else 10.0 if pop >= 1 else 9.5
        family = script_family(name, PROP)
        w, h = text_width(name, size), size * 1.25
        sub = pop >= 5
        hh = h + (10.5 if sub else 0)
        for dx, dy, anchor in [(r + 3, 0, ("Min", "Center")), (-r - 3, 0, ("Max", "Center")),
                               (0, -r - 2, ("Center", "Max")), (0, r + 2, ("Center", "Min"))]:
            ax, ay = cx + dx, cy + dy
            bx = ax if anchor[0] == "Min" else ax - w if anchor[0] == "Max" else ax - w / 2
            by = ay - hh / 2 if anchor[1] == "Center" else ay - hh if anchor[1] == "Max" else ay
            box = (bx, by, bx + w, by + hh)
            if box[0] < MAP_X0 or box[2] > MAP_X0 + MAP_W or overlaps(box, placed):
                continue
            placed.append(box)
            colour = C_TEXT_STRONG if capital else C_TEXT
            if sub:
                f.text(bx, by, name, size, family, colour)
                f.text(bx, by + h - 1, fmt_millions(pop), 9.5, MONO, C_TEXT_WEAK)
            else:
                f.text(ax, ay, name, size, family, colour, anchor)
            break


def paint_river_names(f, river_paths):
    """Along the local direction of the river, never upside down."""
    for label, pts in river_paths:
        mid = len(pts) // 2
        a, b = pts[max(0, mid - 6)], pts[min(len(pts) - 1, mid + 6)]
        angle = math.atan2(b[1] - a[1], b[0] - a[0])
        if angle > math.pi / 2:
            angle -= math.pi
        elif angle < -math.pi / 2:
            angle += math.pi
        family = script_family(label, SERIF_ITALIC)
        f.rotated(pts[mid][0], pts[mid][1] - 4, label, 9.5, angle, family, [130, 190, 250, 255])


def paint_relief_and_sea_names(f):
    for label, lon, lat, deg in MOUNTAINS:
        x, y = project(lon, lat)
        family = script_family(label, PROP)
        f.rotated(x, y, label, 10.5, -math.radians(deg), family, [200, 170, 130, 230])

    for label, lon, lat, deg, size in OCEANS:
        x, y = project(lon, lat)
        family = script_family(label, SERIF_ITALIC)
        if deg == 0:
            f.text(x, y, label, size, family, [110, 150, 190, 255], ("Center", "Center"))
        else:
            f.rotated(x, y, label, size, -math.radians(deg), family, [110, 150, 190, 255])
