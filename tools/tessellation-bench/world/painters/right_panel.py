"""The right panel: world KPI, the selected city, its sparkline and the event feed."""

import math

from ..places import FEED
from ..recorder import script_family, stroke, text_width
from ..theme import (C_ACCENT, C_PANEL, C_PANEL_EDGE, C_TEXT, C_TEXT_STRONG, C_TEXT_WEAK,
                     C_WIDGET, MONO, PROP, PROP_OBJ, UI_HEADING)
from .widgets import section_header


def paint_right_panel(f, rng):
    x0, x1 = 1328, 1600
    f.rect(x0, 36, x1, 874, 0, C_PANEL, stroke(1, C_PANEL_EDGE))
    x, w = x0 + 12, x1 - x0 - 24
    # World KPI.
    f.rect(x, 46, x + w, 110, 6, C_WIDGET)
    f.text(x + 10, 52, "Urban population, 2024", 10.5, PROP, C_TEXT_WEAK)
    f.text(x + 10, 68, "4.57 bn", 28.0, UI_HEADING, C_TEXT_STRONG)
    f.text(x + w - 10, 80, "▲ 1.8 % / yr", 11.5, PROP, [110, 210, 120, 255], ("Max", "Min"))

    # Selected city card.
    y = 122
    f.image(x, y + 4, x + 36, y + 28, "ch")
    f.text(x + 44, y, "Zürich", 24.0, UI_HEADING, C_TEXT_STRONG)
    f.text(x + 44, y + 30, "Kanton Zürich · Schweiz", 12.0, PROP, C_TEXT_WEAK)
    y += 54
    kpis = [("Metro population", "1.4 M"), ("GDP per capita", "$98,500"),
            ("Elevation", "408 m"), ("Time zone", "UTC+01:00")]
    cw = (w - 8) / 2
    for i, (caption, value) in enumerate(kpis):
        cx = x + (i % 2) * (cw + 8)
        cy = y + (i // 2) * 54
        f.rect(cx, cy, cx + cw, cy + 48, 5, C_WIDGET)
        f.text(cx + 8, cy + 6, caption, 10.0, PROP, C_TEXT_WEAK)
        f.text(cx + 8, cy + 20, value, 20.0, UI_HEADING, C_TEXT_STRONG)
    y += 112
    for label, value in [("Population", "Population 0.4 M"), ("Area", "87.9 km²"),
                         ("Density", "4,700 /km²"), ("Coordinates", "47.3769° N, 8.5417° E")]:
        f.text(x, y, label, 12.0, PROP, C_TEXT_WEAK)
        f.text(x + w, y, value, 12.0, MONO, C_TEXT, ("Max", "Min"))
        f.segment(x, y + 18, x + w, y + 18, 0.5, C_PANEL_EDGE)
        y += 21
    y += 4
    y = f.wrapped(x, y,
                  "Zürich is the largest city of Switzerland and its main financial centre. It "
                  "lies at the north-west end of Lake Zürich, where the Limmat leaves the lake, "
                  "and is served by one of Europe's busiest rail hubs.", 12.5, 244.5)
    y += 8
    # Population sparkline.
    f.text(x, y, "Population, 1950–2024", 11.5, PROP, C_TEXT_WEAK)
    y += 18
    sh = 40
    f.rect(x, y, x + w, y + sh, 3, [22, 22, 26, 255])
    pts = []
    for i in range(75):
        v = 0.39 + 0.05 * math.sin(i / 11.0) - 0.06 * (i > 20) * min(1, (i - 20) / 25) + \
            0.08 * max(0, (i - 45) / 29) + 0.004 * (rng.random() - 0.5)
        pts.append((x + 2 + (w - 4) * i / 74, y + sh - 4 - (sh - 8) * (v - 0.3) / 0.2))
    f.line(pts, 1.4, C_ACCENT)
    f.circle(pts[-1][0], pts[-1][1], 2.5, C_ACCENT)
    f.text(x, y + sh + 2, "1950", 9.5, PROP_OBJ, C_TEXT_WEAK)
    f.text(x + w, y + sh + 2, "2024", 9.5, PROP_OBJ, C_TEXT_WEAK, ("Max", "Min"))
    y += sh + 22

    # Event feed.
    section_header(f, x - 2, y, w + 4, "Recent events")
    y += 30
    for stamp, city, body in FEED:
        lines = math.ceil(text_width(body, 11.5) / 236.0)
        if y + 14 + lines * 11.5 * 1.3 > 866:
            break  # the rest of the feed is scrolled out of view
        f.text(x, y, stamp, 10.0, MONO, C_TEXT_WEAK)
        family = script_family(city, UI_HEADING)
        f.text(x + w, y, city, 11.5, family, C_ACCENT, ("Max", "Min"))
        y = f.wrapped(x, y + 14, body, 11.5, 236.0,
                      script_family(body, PROP))
        f.segment(x, y + 4, x + w, y + 4, 0.5, C_PANEL_EDGE)
        y += 9
