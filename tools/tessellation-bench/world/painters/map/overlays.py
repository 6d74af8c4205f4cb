"""What floats over the map: legend, zoom controls, toasts, pinned cards, the hover tooltip."""

from ...geometry import project
from ...recorder import script_family, stroke
from ...theme import (C_ACCENT, C_COAST, C_PANEL_EDGE, C_RIVER, C_SHADOW, C_TEXT,
                      C_TEXT_STRONG, C_TRANSPARENT, C_WIDGET, MAP_H, MAP_W, MAP_X0, MAP_Y0, MONO,
                      PROP, UI_HEADING)
from ..widgets import tooltip, urban_legend


def paint_map_legend(f):
    x0, y0 = MAP_X0 + MAP_W - 178, MAP_Y0 + MAP_H - 206
    f.rect(x0 + 3, y0 + 3, x0 + 171, y0 + 197, 6, C_SHADOW)
    f.rect(x0, y0, x0 + 168, y0 + 194, 6, [24, 24, 28, 235], stroke(1, C_PANEL_EDGE))
    f.text(x0 + 10, y0 + 8, "Legend", 13.0, UI_HEADING, C_TEXT_STRONG)
    y = y0 + 36
    f.circle(x0 + 18, y, 4.4, [220, 220, 220, 255], stroke(0.6, [20, 20, 24, 255]))
    f.circle(x0 + 18, y, 8.4, [255, 120, 90, 60])
    f.text(x0 + 32, y, "Metro area ≥ 10 M", 11.0, PROP, C_TEXT, ("Min", "Center"))
    y += 17
    f.circle(x0 + 18, y, 2.6, [220, 220, 220, 255], stroke(0.6, [20, 20, 24, 255]))
    f.text(x0 + 32, y, "Metro area 1–5 M", 11.0, PROP, C_TEXT, ("Min", "Center"))
    y += 17
    f.circle(x0 + 18, y, 3.0, [255, 245, 230, 255], stroke(1.2, [20, 20, 24, 255]))
    f.circle(x0 + 18, y, 1.35, [200, 40, 40, 255])
    f.text(x0 + 32, y, "Capital", 11.0, PROP, C_TEXT, ("Min", "Center"))
    y += 17
    f.segment(x0 + 10, y, x0 + 26, y, 0.9, C_RIVER)
    f.text(x0 + 32, y, "River", 11.0, PROP, C_TEXT, ("Min", "Center"))
    y += 17
    f.segment(x0 + 10, y, x0 + 26, y, 1.0, C_COAST)
    f.text(x0 + 32, y, "Coastline", 11.0, PROP, C_TEXT, ("Min", "Center"))
    y += 14
    urban_legend(f, x0 + 10, y + 6)


def paint_map_tooltips(f):
    # Pinned cards sit over open water, joined to their city by a leader line.
    cards = [
        ("New York", -74.01, 40.71, -58, 50, 130.25,
         "Population 8.3 M · metro 19.6 M. Largest port on the US east coast; "
         "GDP per capita $91,300."),
        ("東京", 139.69, 35.68, 128, 22, 130.25,
         "東京都 · Population 14.1 M, metro 37.2 M. Largest urban area on Earth."),
        ("São Paulo", -46.63, -23.55, -33, -33, 140.5,
         "Population 11.5 M · metro 22.6 M. Financial centre of Brazil; "
         "GDP per capita $19,800."),
    ]
    for title, lon, lat, card_lon, card_lat, width, body in cards:
        x, y = project(lon, lat)
        bx, by = project(card_lon, card_lat)
        family = script_family(title, UI_HEADING)
        f.segment(x, y, bx + 10, by, 1, [200, 200, 210, 200])
        f.circle(x, y, 3, C_TRANSPARENT, stroke(1, [200, 200, 210, 200]))
        tooltip(f, bx, by, width + 20, title, 12.0, body, 10.5, width, family)

    # The hover tooltip under the pointer, last so it is on top.
    x, y = project(19.94, 50.06)
    f.circle(x, y, 7, [90, 170, 255, 80], stroke(1.5, C_ACCENT))
    tooltip(f, x + 12, y + 10, 220.5, "Kraków", 13.5,
            "Population 0.8 M · metro 1.5 M. Former royal capital of Poland on the Vistula; "
            "the medieval old town and the Wawel castle hill are a UNESCO World Heritage Site. "
            "GDP per capita $23,900.", 12.0, 200.5, UI_HEADING)


def paint_toasts(f):
    # Notification toasts stacked over the South Pacific, newest at the bottom.
    x, y, width = MAP_X0 + 14, MAP_Y0 + 292, 190.5
    for title, body, colour in [
            ("Export finished", "atlas-map-2024-05-14.png (1600 × 900, 2.4 MB) was saved to "
             "Downloads.", [110, 210, 120, 255]),
            ("Layer unavailable", "“Night lights” has no tiles at this zoom level. Zoom in "
             "past 1 : 10,000,000 to load them.", [240, 180, 70, 255])]:
        h = tooltip(f, x, y, width + 24, title, 11.5, body, 10.5, width, UI_HEADING)
        f.rect(x, y + 4, x + 3, y + h - 4, 1.5, colour)
        y += h + 8


def paint_map_controls(f):
    x0, y0 = MAP_X0 + 10, MAP_Y0 + 10
    for i, glyph in enumerate(["+", "−"]):
        y = y0 + i * 30
        f.rect(x0, y, x0 + 26, y + 26, 4, C_WIDGET, stroke(1, C_PANEL_EDGE))
        f.text(x0 + 13, y + 13, glyph, 16.0, PROP, C_TEXT_STRONG, ("Center", "Center"))
    f.rect(x0, y0 + 64, x0 + 26, y0 + 90, 4, C_WIDGET, stroke(1, C_PANEL_EDGE))
    f.circle(x0 + 13, y0 + 77, 6, C_TRANSPARENT, stroke(1.2, C_TEXT))
    f.circle(x0 + 13, y0 + 77, 1.5, C_TEXT)
    f.text(MAP_X0 + 46, MAP_Y0 + 12, "Plate carrée · EPSG:4326", 10.0, MONO, [190, 190, 200, 220])
    # The disclaimer sits on the Antarctic ice below the scale bar's row.
    f.wrapped(MAP_X0 + 300, MAP_Y0 + MAP_H - 28,
              "Boundaries and names shown are approximate and do not imply any judgement on the "
              "legal status of any territory. Population figures are for metropolitan areas "
              "where available.", 9.0, 520.5, PROP, [70, 74, 84, 255])
