"""The status bar along the bottom edge."""

from ..recorder import fmt_thousands, stroke
from ..theme import C_PANEL_EDGE, C_TEXT_WEAK, CANVAS_W, MONO, PROP


def paint_status_bar(f, shapes_so_far):
    f.rect(0, 874, CANVAS_W, 900, 0, [22, 22, 25, 255], stroke(1, C_PANEL_EDGE))
    f.circle(12, 887, 4, [110, 210, 120, 255])
    x = 24
    for item in ["Ready", "Pointer 19.9412° E, 50.0614° N", "Zoom 1.00×",
                 "Shapes %s" % fmt_thousands(shapes_so_far + 12), "Frame 6.8 ms"]:
        r = f.text(x, 887, item, 10.0, MONO, C_TEXT_WEAK, ("Min", "Center"))
        f.segment(r[2] + 10, 879, r[2] + 10, 895, 1, C_PANEL_EDGE)
        x = r[2] + 20
    f.text(CANVAS_W - 10, 887, "© Atlas contributors · tiles 2024-05", 10.0, PROP, C_TEXT_WEAK,
           ("Max", "Center"))
