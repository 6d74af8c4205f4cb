"""The left panel: layers, urban-share legend, region chips, year slider, country list."""

from ..places import COUNTRIES
from ..recorder import fmt_millions, is_wide, stroke, text_width
from ..theme import (C_ACCENT, C_ACCENT_DIM, C_PANEL, C_PANEL_EDGE, C_TEXT, C_TEXT_STRONG,
                     C_TEXT_WEAK, C_WIDGET, C_WIDGET_HOVER, MONO, PROP, REGION_COLOURS)
from .widgets import checkbox, section_header, urban_legend


def paint_left_panel(f):
    f.rect(0, 36, 264, 874, 0, C_PANEL, stroke(1, C_PANEL_EDGE))
    x, w = 10, 244
    section_header(f, x, 44, w, "Layers")
    y = 82
    for label, on in [("Coastlines", True), ("Rivers", True), ("Country borders", True),
                      ("Cities", True), ("Graticule", True), ("Labels", True),
                      ("Urban share (choropleth)", True), ("Relief shading", False),
                      ("Night lights", False)]:
        checkbox(f, x + 6, y, label, on)
        y += 21
    f.text(x + 6, y + 4, "Urban population share, 2020", 11.5, PROP, C_TEXT_WEAK)
    y = f.wrapped(x + 6, y + 22, "Residents of areas that the national statistical office "
                  "classifies as urban, as a share of the total population.", 10.5, 226.5,
                  PROP, C_TEXT_WEAK)
    y = urban_legend(f, x + 10, y + 12)

    section_header(f, x, y + 6, w, "Region")
    y += 40
    cx = x + 4
    for region, colour in REGION_COLOURS.items():
        cw = text_width(region, 11) + 28
        if cx + cw > x + w:
            cx, y = x + 4, y + 24
        f.rect(cx, y, cx + cw, y + 19, 9.5, C_WIDGET, stroke(1, colour))
        f.circle(cx + 10, y + 9.5, 3.5, colour)
        f.text(cx + 18, y + 9.5, region, 11.0, PROP, C_TEXT, ("Min", "Center"))
        cx += cw + 5
    y += 32

    f.text(x + 6, y, "Year", 12.5, PROP, C_TEXT)
    f.rect(x + 46, y + 6, x + 190, y + 10, 2, C_WIDGET)
    f.rect(x + 46, y + 6, x + 178, y + 10, 2, C_ACCENT_DIM)
    f.circle(x + 178, y + 8, 7, C_ACCENT, stroke(1, C_TEXT_STRONG))
    f.rect(x + 198, y - 1, x + w - 2, y + 17, 3, C_WIDGET, stroke(1, C_PANEL_EDGE))
    f.text(x + w - 8, y + 8, "2024", 12.0, MONO, C_TEXT, ("Max", "Center"))
    y += 28

    section_header(f, x, y, w, "Countries")
    y += 32
    f.text(x + 30, y, "Country", 10.5, PROP, C_TEXT_WEAK)
    f.text(x + 192, y, "Pop.", 10.5, PROP, C_TEXT_WEAK, ("Max", "Min"))
    f.text(x + w - 6, y, "Urban", 10.5, PROP, C_TEXT_WEAK, ("Max", "Min"))
    f.segment(x, y + 16, x + w, y + 16, 1, C_PANEL_EDGE)
    y += 20
    ranked = sorted(COUNTRIES, key=lambda c: -c[7])
    row_h = 20
    rows = [c for c in ranked if c[7] >= 40.0][:26]
    bottom = 866
    for i, c in enumerate(rows):
        if y + row_h > bottom:
            break
        label, iso, pop, urban = c[0], c[1], c[7], c[6]
        if i % 2 == 1:
            f.rect(x, y, x + w - 10, y + row_h, 0, [32, 32, 36, 255])
        if iso == "ch":
            f.rect(x, y, x + w - 10, y + row_h, 0, C_ACCENT_DIM)
        f.image(x + 4, y + 4, x + 22, y + 16, iso)
        f.text(x + 28, y + row_h / 2, label.title() if not is_wide(label[0]) else label, 12.0,
               PROP, C_TEXT, ("Min", "Center"))
        f.text(x + 192, y + row_h / 2, fmt_millions(pop), 11.0, MONO, C_TEXT, ("Max", "Center"))
        f.text(x + w - 14, y + row_h / 2, "%d %%" % urban, 11.0, MONO, C_TEXT, ("Max", "Center"))
        y += row_h
    # Scroll bar of the country list.
    f.rect(x + w - 6, 520, x + w - 1, bottom, 2.5, C_WIDGET)
    f.rect(x + w - 6, 520, x + w - 1, 600, 2.5, C_WIDGET_HOVER)
