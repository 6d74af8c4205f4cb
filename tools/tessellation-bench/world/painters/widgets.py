"""Widgets that several panels draw: check boxes, section headers, legends, tooltips."""

import math

from ..recorder import stroke, text_width
from ..theme import (C_ACCENT, C_ACCENT_DIM, C_BORDER, C_PANEL_EDGE, C_SHADOW, C_TEXT,
                     C_TEXT_STRONG, C_TOOLTIP, C_WIDGET, PROP, UI_HEADING, URBAN_CLASSES)


def checkbox(f, x, y, label, checked, size=12.5):
    f.rect(x, y - 7, x + 14, y + 7, 2, C_ACCENT_DIM if checked else C_WIDGET,
           stroke(1, C_ACCENT if checked else C_PANEL_EDGE))
    if checked:
        f.segment(x + 3, y, x + 6, y + 3.5, 1.6, C_TEXT_STRONG)
        f.segment(x + 6, y + 3.5, x + 11.5, y - 4, 1.6, C_TEXT_STRONG)
    f.text(x + 20, y, label, size, PROP, C_TEXT, ("Min", "Center"))


def section_header(f, x, y, w, title):
    f.rect(x, y, x + w, y + 24, 3, C_WIDGET)
    f.segment(x + 8, y + 9, x + 12, y + 14, 1.2, C_TEXT)
    f.segment(x + 12, y + 14, x + 16, y + 9, 1.2, C_TEXT)
    f.text(x + 22, y + 12, title, 15.0, UI_HEADING, C_TEXT_STRONG, ("Min", "Center"))


def urban_legend(f, x, y):
    for _, label, colour in URBAN_CLASSES:
        f.rect(x, y - 5, x + 18, y + 5, 1, colour, stroke(0.5, C_BORDER))
        f.text(x + 24, y, label, 11.0, PROP, C_TEXT, ("Min", "Center"))
        y += 17
    return y


def dashed(f, a, b, dash, gap, width, colour):
    length = math.hypot(b[0] - a[0], b[1] - a[1])
    ux, uy = (b[0] - a[0]) / length, (b[1] - a[1]) / length
    t = 0.0
    while t < length:
        e = min(t + dash, length)
        f.segment(a[0] + ux * t, a[1] + uy * t, a[0] + ux * e, a[1] + uy * e, width, colour)
        t = e + gap


def tooltip(f, x, y, w, title, title_size, body, body_size, max_width, family=PROP):
    lines = max(1, math.ceil(text_width(body, body_size) / max_width))
    h = 14 + title_size * 1.3 + lines * body_size * 1.3 + 10
    f.rect(x + 4, y + 5, x + w + 4, y + h + 5, 7, C_SHADOW)
    f.rect(x, y, x + w, y + h, 6, C_TOOLTIP, stroke(1, [80, 80, 90, 255]))
    f.text(x + 10, y + 8, title, title_size, family, C_TEXT_STRONG)
    f.wrapped(x + 10, y + 10 + title_size * 1.3, body, body_size, max_width)
    return h
