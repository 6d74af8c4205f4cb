"""The map panel, in paint order: backdrop and graticule, land, cities, names, overlays."""

from ...recorder import stroke
from ...theme import C_OCEAN, C_PANEL_EDGE, MAP_H, MAP_W, MAP_X0, MAP_Y0
from .cities import by_priority, paint_city_dots
from .grid import paint_graticule, paint_map_frame, paint_scale_bar
from .labels import (paint_city_names, paint_country_names, paint_relief_and_sea_names,
                     paint_river_names)
from .land import paint_coastlines, paint_countries, paint_rivers
from .overlays import paint_map_controls, paint_map_legend, paint_map_tooltips, paint_toasts


def paint_map(f, rng):
    x1, y1 = MAP_X0 + MAP_W, MAP_Y0 + MAP_H
    f.rect(MAP_X0 - 12, MAP_Y0 - 22, x1 + 12, y1 + 22, 4, [14, 14, 16, 255],
           stroke(1, C_PANEL_EDGE))
    f.rect(MAP_X0, MAP_Y0, x1, y1, 0, C_OCEAN)
    paint_graticule(f)

    outlines = paint_countries(f, rng)
    paint_coastlines(f, rng)
    river_paths = paint_rivers(f, rng)
    order = by_priority()
    paint_city_dots(f, order)

    placed = []
    paint_country_names(f, outlines, placed)
    paint_city_names(f, order, placed)
    paint_river_names(f, river_paths)
    paint_relief_and_sea_names(f)

    paint_map_frame(f)
    paint_scale_bar(f)
    paint_map_legend(f)
    paint_map_controls(f)
    paint_toasts(f)
    paint_map_tooltips(f)
