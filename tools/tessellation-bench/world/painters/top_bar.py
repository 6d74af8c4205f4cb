"""The top bar: title, menu, tabs, the empty search field, buttons, avatar."""

from ..recorder import NO_STROKE, stroke, text_width
from ..theme import (C_ACCENT, C_ACCENT_DIM, C_PANEL, C_PANEL_EDGE, C_TEXT, C_TEXT_STRONG,
                     C_TEXT_WEAK, C_TRANSPARENT, C_WIDGET, CANVAS_W, PROP, UI_HEADING)


def paint_top_bar(f):
    f.rect(0, 0, CANVAS_W, 36, 0, C_PANEL, stroke(1, C_PANEL_EDGE))
    f.circle(20, 18, 8, C_ACCENT)
    f.segment(14, 18, 26, 18, 1.2, C_PANEL)
    f.segment(20, 12, 20, 24, 1.2, C_PANEL)
    f.text(34, 18, "Atlas · World Dashboard", 17.5, UI_HEADING, C_TEXT_STRONG, ("Min", "Center"))
    x = 262
    for item in ["File", "Edit", "View", "Layers", "Window", "Help"]:
        r = f.text(x, 18, item, 13.5, PROP, C_TEXT, ("Min", "Center"))
        x = r[2] + 16
    x += 24
    for i, tab in enumerate(["Map", "Cities", "Trade flows", "Climate", "Reports"]):
        w = text_width(tab, 13.5) + 28
        active = i == 0
        f.rect(x, 5, x + w, 36, 6, C_WIDGET if active else C_TRANSPARENT,
               stroke(1, C_PANEL_EDGE) if active else NO_STROKE)
        if active:
            f.segment(x + 6, 34.5, x + w - 6, 34.5, 2, C_ACCENT)
        f.text(x + w / 2, 20, tab, 13.5, PROP, C_TEXT_STRONG if active else C_TEXT_WEAK,
               ("Center", "Center"))
        x += w + 4
    # Search box: empty this frame, the hint is drawn by the placeholder overlay below.
    sx0, sx1 = 1080, 1330
    f.rect(sx0, 7, sx1, 29, 11, C_WIDGET, stroke(1, C_PANEL_EDGE))
    f.circle(sx0 + 14, 17, 4.5, C_TRANSPARENT, stroke(1.3, C_TEXT_WEAK))
    f.segment(sx0 + 17.2, 20.2, sx0 + 21, 24, 1.3, C_TEXT_WEAK)
    f.text(sx0 + 26, 18, "", 13.0, PROP, C_TEXT, ("Min", "Center"))
    f.text(sx0 + 26, 18, "Search places, coordinates…", 13.0, PROP, [110, 110, 118, 255],
           ("Min", "Center"))
    x = 1344
    for label, primary in [("Export…", False), ("Share", True)]:
        w = text_width(label, 13) + 24
        f.rect(x, 7, x + w, 29, 4, C_ACCENT_DIM if primary else C_WIDGET,
               stroke(1, C_ACCENT if primary else C_PANEL_EDGE))
        f.text(x + w / 2, 18, label, 13.0, PROP, C_TEXT_STRONG, ("Center", "Center"))
        x += w + 8
    f.circle(1578, 18, 12, [120, 90, 200, 255], stroke(1.5, C_PANEL_EDGE))
    f.text(1578, 18, "MK", 11.0, UI_HEADING, C_TEXT_STRONG, ("Center", "Center"))
