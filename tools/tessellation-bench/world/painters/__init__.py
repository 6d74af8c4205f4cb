"""The dashboard frame, panel by panel in paint order."""

from ..recorder import Frame
from ..theme import C_BG, CANVAS_H, CANVAS_W
from .charts import paint_charts
from .left_panel import paint_left_panel
from .map import paint_map
from .right_panel import paint_right_panel
from .status_bar import paint_status_bar
from .top_bar import paint_top_bar


def build(rng):
    """The frame's operations; rng is the one random stream, drawn from in paint order."""
    f = Frame()
    f.rect(0, 0, CANVAS_W, CANVAS_H, 0, C_BG)
    paint_top_bar(f)
    paint_left_panel(f)
    paint_map(f, rng)
    paint_charts(f)
    paint_right_panel(f, rng)
    paint_status_bar(f, len(f.ops))
    return f.ops
