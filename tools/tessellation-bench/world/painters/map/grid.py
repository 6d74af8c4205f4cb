"""The map's graticule, its frame with tick labels on all four sides, and the scale bar."""

import math

from ...geometry import project
from ...recorder import fmt_thousands, stroke
from ...theme import (C_GRID, C_GRID_MAJOR, C_TEXT, C_TEXT_STRONG, C_TEXT_WEAK, C_TRANSPARENT,
                      C_TROPIC, MAP_H, MAP_W, MAP_X0, MAP_Y0, PROP)
from ..widgets import dashed


def paint_graticule(f):
    for lon in range(-165, 180, 15):
        top, bot = project(lon, 90), project(lon, -90)
        if lon % 30 == 0:
            f.segment(top[0], top[1], bot[0], bot[1], 0.7, C_GRID_MAJOR)
        else:
            dashed(f, top, bot, 6, 4, 0.5, C_GRID)
    for lat in range(-75, 90, 15):
        left, right = project(-180, lat), project(180, lat)
        if lat % 30 == 0:
            f.segment(left[0], left[1], right[0], right[1], 0.7, C_GRID_MAJOR)
        else:
            dashed(f, left, right, 6, 4, 0.5, C_GRID)
    for lat in (23.44, -23.44, 66.56, -66.56):
        dashed(f, project(-180, lat), project(180, lat), 3, 5, 0.6, C_TROPIC)


def lon_label(lon):
    if lon == 0:
        return "0°"
    if abs(lon) == 180:
        return "180°"
    return "%d°%s" % (abs(lon), "E" if lon > 0 else "W")


def lat_label(lat):
    if lat == 0:
        return "0°"
    return "%d°%s" % (abs(lat), "N" if lat > 0 else "S")


def paint_map_frame(f):
    x1, y1 = MAP_X0 + MAP_W, MAP_Y0 + MAP_H
    f.rect(MAP_X0, MAP_Y0, x1, y1, 0, C_TRANSPARENT, stroke(1.2, [90, 90, 100, 255]))
    for lon in range(-180, 181, 15):
        x = project(lon, 0)[0]
        f.segment(x, MAP_Y0 - 4, x, MAP_Y0, 1, C_TEXT_WEAK)
        f.segment(x, y1, x, y1 + 4, 1, C_TEXT_WEAK)
        if lon % 30 == 0:
            f.text(x, MAP_Y0 - 5, lon_label(lon), 9.0, PROP, C_TEXT_WEAK, ("Center", "Max"))
            f.text(x, y1 + 5, lon_label(lon), 9.0, PROP, C_TEXT_WEAK, ("Center", "Min"))
    for lat in range(-90, 91, 15):
        y = project(0, lat)[1]
        f.segment(MAP_X0 - 4, y, MAP_X0, y, 1, C_TEXT_WEAK)
        f.segment(x1, y, x1 + 4, y, 1, C_TEXT_WEAK)
        if lat % 30 == 0:
            f.rotated(MAP_X0 - 6, y, lat_label(lat), 9.0, -math.pi / 2, PROP, C_TEXT_WEAK,
                      ("Center", "Max"))
            f.rotated(x1 + 6, y, lat_label(lat), 9.0, math.pi / 2, PROP, C_TEXT_WEAK,
                      ("Center", "Max"))


def paint_scale_bar(f):
    # At the equator one degree of longitude is 111.32 km.
    px_per_km = MAP_W / 360.0 / 111.32
    x0, y0 = MAP_X0 + 16, MAP_Y0 + MAP_H - 44
    f.rect(x0 - 8, y0 - 18, x0 + 3000 * px_per_km + 36, y0 + 22, 4, [14, 14, 16, 190])
    for i in range(3):
        a = x0 + i * 1000 * px_per_km
        b = x0 + (i + 1) * 1000 * px_per_km
        f.segment(a, y0, b, y0, 3, C_TEXT_STRONG if i % 2 == 0 else [90, 90, 100, 255])
    for i in range(4):
        x = x0 + i * 1000 * px_per_km
        f.segment(x, y0 - 4, x, y0 + 4, 1, C_TEXT_STRONG)
        label = "0" if i == 0 else "%s km" % fmt_thousands(i * 1000)
        f.text(x, y0 + 6, label, 9.5, PROP, C_TEXT, ("Center", "Min"))
    f.text(x0, y0 - 6, "at the equator", 9.0, PROP, C_TEXT_WEAK, ("Min", "Max"))
