"""Parses a written frame back and checks the properties the experiment relies on."""

import json
import math

FIELDS = {
    "Rect": ["rect", "rounding", "fill", "stroke"],
    "LineSegment": ["points", "stroke"],
    "Line": ["points", "stroke"],
    "Circle": ["center", "radius", "fill", "stroke"],
    "ConvexPolygon": ["points", "fill", "stroke"],
    "Text": ["rect", "anchor", "text", "font", "color"],
    "RotatedText": ["pos", "anchor", "text", "font", "color", "angle"],
    "TextWrapped": ["rect", "anchor", "text", "font", "color", "max_width"],
    "Image": ["rect", "hash"],
}
TEXT_KINDS = ("Text", "RotatedText", "TextWrapped")
# Texts of the experiment's own test rows; the scene must not repeat any of them.
RESERVED_TEXTS = {
    "AVATAR Wave To Ty Yo P. F. LT",
    "office affinity fluff affluent finally",
    "Transfer function H(s) = K / (1 + s\u03c4)",
    "\u00b15 V \u2192 3.3 V \u00b7 10 \u00b5F \u00b7 47 k\u03a9 \u00b7 25 \u00b0C",
    "1,234.56 \u00b7 0x7FFF_FFFF \u00b7 v2.0.1-rc3",
    "The regulator keeps the rail within tolerance while the load steps from idle to full "
    "draw; the loop compensation trades overshoot for settling time.",
    "Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman filter "
    "whose covariance is re-seeded on every calibration.",
    "Waveform AV-To-Ty kerning",
    "office affinity",
}


class CheckError(Exception):
    pass


def fail(msg):
    raise CheckError(msg)


def check_number(v, what):
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        fail("%s is not a finite number: %r" % (what, v))


def check_colour(c, what):
    if not isinstance(c, list) or len(c) != 4 or \
            any(isinstance(v, bool) or not isinstance(v, int) or not 0 <= v <= 255 for v in c):
        fail("%s is not a colour: %r" % (what, c))


def check_pos(p, what):
    if not isinstance(p, dict) or list(p) != ["x", "y"]:
        fail("%s is not a Pos2: %r" % (what, p))
    check_number(p["x"], what)
    check_number(p["y"], what)


def check_rect(r, what):
    if not isinstance(r, dict) or list(r) != ["min", "max"]:
        fail("%s is not a Rect: %r" % (what, r))
    check_pos(r["min"], what)
    check_pos(r["max"], what)


def check_stroke(s, what):
    if not isinstance(s, dict) or list(s) != ["width", "color"]:
        fail("%s is not a Stroke: %r" % (what, s))
    check_number(s["width"], what)
    check_colour(s["color"], what)


def family_form(fam):
    if fam in ("Proportional", "Monospace"):
        return "string"
    if isinstance(fam, dict) and len(fam) == 1:
        (k, v), = fam.items()
        if k in ("Proportional", "Monospace") and v is None:
            return "object"
        if k == "Named" and isinstance(v, str):
            return "named"
    fail("bad FontFamily: %r" % (fam,))


def check_op(op, where):
    """Checks one operation's form; returns (kind, body, family form or None)."""
    if not isinstance(op, dict) or len(op) != 1:
        fail("%s is not a one-member object" % where)
    (kind, body), = op.items()
    if kind not in FIELDS:
        fail("%s has unknown alternative %r" % (where, kind))
    if not isinstance(body, dict) or list(body) != FIELDS[kind]:
        fail("%s fields %r, expected %r" % (where, list(body), FIELDS[kind]))
    form = None
    for name, v in body.items():
        w = "%s.%s" % (where, name)
        if name in ("rect",):
            check_rect(v, w)
        elif name in ("pos", "center"):
            check_pos(v, w)
        elif name == "points":
            if not isinstance(v, list) or (kind == "LineSegment" and len(v) != 2):
                fail("%s bad points" % w)
            for p in v:
                check_pos(p, w)
        elif name == "stroke":
            check_stroke(v, w)
        elif name in ("fill", "color"):
            check_colour(v, w)
        elif name in ("rounding", "radius", "angle", "max_width"):
            check_number(v, w)
        elif name == "anchor":
            if not isinstance(v, list) or len(v) != 2 or \
                    any(a not in ("Min", "Center", "Max") for a in v):
                fail("%s bad anchor %r" % (w, v))
        elif name == "text":
            if not isinstance(v, str):
                fail("%s is not a string" % w)
        elif name == "font":
            if not isinstance(v, dict) or list(v) != ["size", "family"]:
                fail("%s is not a Font" % w)
            check_number(v["size"], w)
            form = family_form(v["family"])
        elif name == "hash":
            if not isinstance(v, str) or len(v) != 64 or \
                    any(c not in "0123456789abcdefABCDEF" for c in v):
                fail("%s is not 64 hex digits" % w)
    return kind, body, form


def check_document(raw):
    """Checks a whole frame: every operation's form and the properties the experiment needs."""
    ops = json.loads(raw)
    if not isinstance(ops, list):
        fail("top level is not an array")
    counts = {k: 0 for k in FIELDS}
    forms, keys, texts = set(), [], []
    sizes, widths = [], []
    for i, op in enumerate(ops):
        kind, body, form = check_op(op, "op %d" % i)
        counts[kind] += 1
        if form is not None:
            forms.add(form)
        if kind in TEXT_KINDS:
            size = body["font"]["size"]
            width = body["max_width"] if kind == "TextWrapped" else None
            texts.append(body["text"])
            sizes.append(size)
            if width is not None:
                widths.append(width)
            keys.append((body["text"], size, width))
    n_text = sum(counts[k] for k in TEXT_KINDS)
    if not 3000 <= len(ops) <= 10000:
        fail("%d operations, want 3,000 to 10,000" % len(ops))
    if not 300 <= n_text <= 800:
        fail("%d text operations, want 300 to 800" % n_text)
    if any(c == 0 for c in counts.values()):
        fail("some alternative is missing: %r" % counts)
    if texts.count("") != 1:
        fail("%d empty texts, want exactly one" % texts.count(""))
    clash = RESERVED_TEXTS.intersection(texts)
    if clash:
        fail("texts of the built-in rows appear: %r" % sorted(clash))
    if min(sizes) != 9 or max(sizes) != 28:
        fail("font sizes span %r..%r, want 9..28" % (min(sizes), max(sizes)))
    if all(float(s).is_integer() for s in sizes):
        fail("no fractional font size")
    if 200.5 not in widths or all(float(w).is_integer() for w in widths):
        fail("wrap widths lack fractional values such as 200.5")
    if forms != {"string", "object", "named"}:
        fail("FontFamily forms present: %r" % sorted(forms))
    if len(set(keys)) == len(keys):
        fail("no repeated labels")
    for script, lo, hi in [("Greek", 0x370, 0x3FF), ("Cyrillic", 0x400, 0x4FF),
                           ("CJK", 0x4E00, 0x9FFF), ("Latin diacritics", 0xC0, 0x17F)]:
        if not any(lo <= ord(ch) <= hi for t in texts for ch in t):
            fail("no %s text" % script)
    distinct = set(keys)
    return {"ops": len(ops), "counts": counts, "text_ops": n_text,
            "distinct_labels": len(distinct),
            "wrapped_labels": sum(1 for k in distinct if k[2] is not None)}
