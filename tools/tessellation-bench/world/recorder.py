"""Records paint operations the way the dashboard's recorder writes them.

Every operation is an object with all its fields in declaration order; coordinates carry at
most two decimals (angles four), colours are [r, g, b, a] bytes.
"""

import hashlib
import math

from .theme import C_TEXT, C_TRANSPARENT, CJK_FAMILY, PROP


def num(v, digits=2):
    """Coordinates are written with limited precision, as the recorder does."""
    r = round(float(v), digits)
    return 0.0 if r == 0 else r


def pos(x, y):
    return {"x": num(x), "y": num(y)}


def rect(x0, y0, x1, y1):
    return {"min": pos(x0, y0), "max": pos(x1, y1)}


def stroke(width, color):
    return {"width": num(width), "color": list(color)}


NO_STROKE = stroke(0.0, C_TRANSPARENT)


def is_wide(ch):
    o = ord(ch)
    return 0x1100 <= o <= 0x11FF or 0x2E80 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF or \
        0xF900 <= o <= 0xFAFF or 0xFF00 <= o <= 0xFF60


def text_width(text, size):
    """Rough advance width, good enough for galley rectangles and label collision."""
    w = 0.0
    for ch in text:
        if is_wide(ch):
            w += 1.0
        elif ch == " ":
            w += 0.27
        elif ch.isupper():
            w += 0.66
        elif ch.isdigit():
            w += 0.56
        elif ch in "il.,:;'|!":
            w += 0.26
        else:
            w += 0.52
    return w * size


class Frame:
    def __init__(self):
        self.ops = []

    def add(self, kind, fields):
        self.ops.append({kind: fields})

    def rect(self, x0, y0, x1, y1, rounding, fill, strk=NO_STROKE):
        self.add("Rect", {"rect": rect(x0, y0, x1, y1), "rounding": num(rounding),
                          "fill": list(fill), "stroke": strk})

    def segment(self, x0, y0, x1, y1, width, color):
        self.add("LineSegment", {"points": [pos(x0, y0), pos(x1, y1)],
                                 "stroke": stroke(width, color)})

    def line(self, pts, width, color):
        self.add("Line", {"points": [pos(x, y) for x, y in pts], "stroke": stroke(width, color)})

    def circle(self, cx, cy, radius, fill, strk=NO_STROKE):
        self.add("Circle", {"center": pos(cx, cy), "radius": num(radius), "fill": list(fill),
                            "stroke": strk})

    def polygon(self, pts, fill, strk=NO_STROKE):
        self.add("ConvexPolygon", {"points": [pos(x, y) for x, y in pts], "fill": list(fill),
                                   "stroke": strk})

    def image(self, x0, y0, x1, y1, key):
        digest = hashlib.sha256(("atlas/flags/" + key + ".png").encode("utf-8")).hexdigest()
        self.add("Image", {"rect": rect(x0, y0, x1, y1), "hash": digest})

    def text(self, x, y, s, size, family=PROP, color=C_TEXT, anchor=("Min", "Min")):
        """Text whose galley top-left lies at the anchor-adjusted position (x, y)."""
        w, h = text_width(s, size), size * 1.25
        if anchor[0] == "Center":
            x -= w / 2
        elif anchor[0] == "Max":
            x -= w
        if anchor[1] == "Center":
            y -= h / 2
        elif anchor[1] == "Max":
            y -= h
        self.add("Text", {"rect": rect(x, y, x + w, y + h), "anchor": list(anchor), "text": s,
                          "font": {"size": size, "family": family}, "color": list(color)})
        return (x, y, x + w, y + h)

    def rotated(self, x, y, s, size, angle, family=PROP, color=C_TEXT,
                anchor=("Center", "Center")):
        self.add("RotatedText", {"pos": pos(x, y), "anchor": list(anchor), "text": s,
                                 "font": {"size": size, "family": family},
                                 "color": list(color), "angle": num(angle, 4)})

    def wrapped(self, x, y, s, size, max_width, family=PROP, color=C_TEXT):
        lines = max(1, math.ceil(text_width(s, size) / max_width))
        h = lines * size * 1.3
        self.add("TextWrapped", {"rect": rect(x, y, x + max_width, y + h),
                                 "anchor": ["Min", "Min"], "text": s,
                                 "font": {"size": size, "family": family},
                                 "color": list(color), "max_width": max_width})
        return y + h


def fmt_millions(m):
    return "%.1f M" % m if m >= 0.1 else "%d k" % round(m * 1000)


def fmt_thousands(n):
    return "{:,}".format(int(n))



def script_family(text, other):
    """The CJK family for text with wide characters, else the given one."""
    return CJK_FAMILY if any(is_wide(ch) for ch in text) else other
