"""The two charts under the map: largest metropolitan areas and urban share by region."""

import math

from ..places import CITIES, URBAN_SERIES
from ..recorder import script_family, stroke
from ..theme import (C_GRID_MAJOR, C_PANEL, C_PANEL_EDGE, C_TEXT, C_TEXT_STRONG, C_TEXT_WEAK,
                     C_TOOLTIP, MONO_OBJ, PROP, PROP_OBJ, REGION_COLOURS, UI_HEADING)
from .widgets import dashed


def paint_charts(f):
    top, bottom = 604, 866
    # Chart 1: horizontal bars, largest metro areas.
    x0, x1 = 276, 786
    f.rect(x0, top, x1, bottom, 6, C_PANEL, stroke(1, C_PANEL_EDGE))
    f.text(x0 + 12, top + 10, "Largest metropolitan areas, 2024", 14.0, UI_HEADING,
           C_TEXT_STRONG)
    f.text(x1 - 12, top + 12, "population, millions", 10.5, PROP_OBJ, C_TEXT_WEAK, ("Max", "Min"))
    biggest = sorted(CITIES, key=lambda c: -c[3])[:10]
    px0, px1 = x0 + 170, x1 - 52
    py0 = top + 40
    bar_h, gap = 15, 4
    scale = (px1 - px0) / 40.0
    for v in range(0, 41, 10):
        gx = px0 + v * scale
        dashed(f, (gx, py0 - 4), (gx, py0 + 10 * (bar_h + gap)), 3, 3, 0.6, C_GRID_MAJOR)
        f.text(gx, py0 + 10 * (bar_h + gap) + 4, "0" if v == 0 else "%d M" % v, 9.5, PROP_OBJ,
               C_TEXT_WEAK, ("Center", "Min"))
    for i, (name, lon, lat, pop, region, capital) in enumerate(biggest):
        y = py0 + i * (bar_h + gap)
        family = script_family(name, PROP_OBJ)
        f.text(px0 - 8, y + bar_h / 2, name, 11.5, family, C_TEXT, ("Max", "Center"))
        f.rect(px0, y, px0 + pop * scale, y + bar_h, 2, REGION_COLOURS[region])
        f.text(px0 + pop * scale + 5, y + bar_h / 2, "%.1f" % pop, 10.0, MONO_OBJ, C_TEXT,
               ("Min", "Center"))
    f.segment(px0, py0 - 4, px0, py0 + 10 * (bar_h + gap), 1, C_TEXT_WEAK)
    # Region legend under the bars.
    lx = x0 + 16
    ly = bottom - 10
    for region, colour in REGION_COLOURS.items():
        f.rect(lx, ly - 5, lx + 10, ly + 5, 2, colour)
        r = f.text(lx + 14, ly, region, 11.0, PROP, C_TEXT, ("Min", "Center"))
        lx = r[2] + 14

    # Chart 2: urban share by region over time.
    x0, x1 = 806, 1316
    f.rect(x0, top, x1, bottom, 6, C_PANEL, stroke(1, C_PANEL_EDGE))
    f.text(x0 + 12, top + 10, "Urban population share by region, 1950–2020", 14.0, UI_HEADING,
           C_TEXT_STRONG)
    px0, px1, py0, py1 = x0 + 58, x1 - 16, top + 40, bottom - 58
    f.rotated(x0 + 16, (py0 + py1) / 2, "Share of population (%)", 10.5, -math.pi / 2, PROP_OBJ,
              C_TEXT_WEAK)
    for v in range(0, 101, 20):
        y = py1 - (py1 - py0) * v / 100
        f.segment(px0, y, px1, y, 0.6 if v else 1, C_GRID_MAJOR if v else C_TEXT_WEAK)
        f.text(px0 - 6, y, "%d %%" % v, 9.5, PROP_OBJ, C_TEXT_WEAK, ("Max", "Center"))
    for year in range(1950, 2021, 10):
        x = px0 + (px1 - px0) * (year - 1950) / 70
        f.segment(x, py1, x, py1 + 4, 1, C_TEXT_WEAK)
        f.text(x, py1 + 6, str(year), 9.5, PROP_OBJ, C_TEXT_WEAK, ("Center", "Min"))
    for region, start, end, bend in URBAN_SERIES:
        pts = []
        for year in range(1950, 2021):
            # Logistic-ish curve through the two end values, steepest near the bend year.
            t = 1 / (1 + math.exp(-(year - bend) / 14.0))
            t0 = 1 / (1 + math.exp(-(1950 - bend) / 14.0))
            t1 = 1 / (1 + math.exp(-(2020 - bend) / 14.0))
            share = start + (end - start) * (t - t0) / (t1 - t0)
            pts.append((px0 + (px1 - px0) * (year - 1950) / 70,
                        py1 - (py1 - py0) * share / 100))
        f.line(pts, 1.6, REGION_COLOURS[region])
        lx, ly = pts[-1]
        f.circle(lx, ly, 2.5, REGION_COLOURS[region])
    # Hover crosshair at 1987 with its tooltip.
    hx = px0 + (px1 - px0) * 37 / 70
    dashed(f, (hx, py0), (hx, py1), 4, 3, 0.8, [220, 220, 230, 140])
    f.rect(hx + 8, py0 + 6, hx + 150, py0 + 58, 5, C_TOOLTIP, stroke(1, [80, 80, 90, 255]))
    f.text(hx + 16, py0 + 12, "1987", 11.0, MONO_OBJ, C_TEXT_STRONG)
    f.text(hx + 16, py0 + 27, "Asia 30.2 %", 11.0, PROP_OBJ, REGION_COLOURS["Asia"])
    f.text(hx + 16, py0 + 41, "Africa 29.1 %", 11.0, PROP_OBJ, REGION_COLOURS["Africa"])
    lx = x0 + 16
    ly = bottom - 14
    for region, colour in REGION_COLOURS.items():
        f.segment(lx, ly, lx + 12, ly, 2, colour)
        r = f.text(lx + 16, ly, region, 11.0, PROP, C_TEXT, ("Min", "Center"))
        lx = r[2] + 12
