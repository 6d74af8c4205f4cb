"""Operations to file: the recorded frame, its text-repeated form, and label-only scenes.

Every scene is a JSON array with one operation per line, the form the frame is committed in.
The large scenes are produced and written line by line, so their size does not bound memory.
"""

import json
import math
import random

from .checker import TEXT_KINDS, check_document
from .painters import build
from .recorder import text_width
from .theme import C_TEXT, CANVAS_H, CANVAS_W

SEED = 20240514
# Output larger than this is not the recorded frame any more; something went wrong.
MAX_FRAME_BYTES = 3 * 1024 * 1024


def op_line(op):
    return json.dumps(op, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def frame_ops():
    return build(random.Random(SEED))


def frame_document(ops):
    """The frame as written, after checking it; returns (bytes, stats of the check)."""
    lines = [op_line(op) for op in ops]
    doc = "[\n" + ",\n".join(lines) + "\n]\n"
    stats = check_document(doc)
    data = doc.encode("utf-8")
    if len(data) > MAX_FRAME_BYTES:
        raise ValueError("%d bytes, want at most 3 MiB" % len(data))
    return data, stats


def repeat_texts(ops, k):
    """Each text operation followed by k - 1 copies whose texts end in " #1" ... " #k-1"."""
    for op in ops:
        yield op
        (kind, body), = op.items()
        if kind in TEXT_KINDS:
            for i in range(1, k):
                copy = dict(body)
                copy["text"] = "%s #%d" % (body["text"], i)
                yield {kind: copy}


# Words of different lengths, so that at a fixed wrap width some labels fit and some wrap.
WORDS = ("alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
         "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon", "phi",
         "chi", "psi", "omega")
LABEL_SIZE = 12.0
# Between the widest word alone and a long word with its number, in the recorder's estimate.
WRAP_WIDTH = 48.5
_COLUMN_W, _ROW_H = 100, 20
_COLUMNS, _ROWS = CANVAS_W // _COLUMN_W, CANVAS_H // _ROW_H


def distinct_label_lines(n, wrapped=False):
    """n operations whose texts are "<word> <number>", all distinct, as written lines.

    Labels are laid out on a grid that wraps around the canvas. Lines are assembled from
    cached pieces rather than through json.dumps, which keeps a million labels to seconds.
    """
    colour = ",".join(str(c) for c in C_TEXT)
    tail = '","font":{"size":%r,"family":"Proportional"},"color":[%s]' % (LABEL_SIZE, colour)
    tail += (',"max_width":%r}}' % WRAP_WIDTH) if wrapped else "}}"
    kind = "TextWrapped" if wrapped else "Text"
    heads = {}
    for i in range(n):
        word = i % len(WORDS)
        number = str(i // len(WORDS))
        cell = i % (_COLUMNS * _ROWS)
        key = (cell, word, len(number))
        head = heads.get(key)
        if head is None:
            head = heads[key] = _label_head(kind, cell, WORDS[word], len(number), wrapped)
        yield head + number + tail


def _label_head(kind, cell, word, digits, wrapped):
    """Everything of a label's line up to its number, for any number of that many digits."""
    x = float(cell % _COLUMNS * _COLUMN_W)
    y = float(cell // _COLUMNS * _ROW_H)
    w = text_width(word + " " + "0" * digits, LABEL_SIZE)
    if wrapped:
        rows = max(1, math.ceil(w / WRAP_WIDTH))
        x1, y1 = x + WRAP_WIDTH, y + rows * LABEL_SIZE * 1.3
    else:
        x1, y1 = x + w, y + LABEL_SIZE * 1.25
    return ('{"%s":{"rect":{"min":{"x":%r,"y":%r},"max":{"x":%r,"y":%r}},'
            '"anchor":["Min","Min"],"text":"%s ' %
            (kind, x, y, round(x1, 2), round(y1, 2), word))


def write_lines(out, lines, chunk=4096):
    """Writes lines as a JSON array, one element a line; returns (lines, bytes) written."""
    count = size = 0
    out.write(b"[\n")
    size += 2
    batch = []
    for line in lines:
        batch.append(line)
        if len(batch) == chunk:
            size += _write_batch(out, batch, count)
            count += len(batch)
            batch = []
    size += _write_batch(out, batch, count)
    count += len(batch)
    out.write(b"\n]\n")
    return count, size + 3


def _write_batch(out, batch, before):
    if not batch:
        return 0
    data = (",\n" if before else "") + ",\n".join(batch)
    encoded = data.encode("utf-8")
    out.write(encoded)
    return len(encoded)
