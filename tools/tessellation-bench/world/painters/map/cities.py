"""City dots, in the priority order their names are placed in."""

from ...geometry import project
from ...places import CITIES
from ...recorder import stroke


def by_priority():
    """Largest first, capitals counting triple, so they win the label collision test."""
    return sorted(CITIES, key=lambda c: -c[3] * (3 if c[5] else 1))


def dot_radius(pop):
    return 1.8 if pop < 1 else 2.6 if pop < 5 else 3.4 if pop < 10 else 4.4


def paint_city_dots(f, order):
    for name, lon, lat, pop, region, capital in order:
        cx, cy = project(lon, lat)
        r = dot_radius(pop)
        if pop >= 10:
            f.circle(cx, cy, r + 4, [255, 120, 90, 60])
        f.circle(cx, cy, r, [255, 245, 230, 255] if capital else [220, 220, 220, 255],
                 stroke(1.2 if capital else 0.6, [20, 20, 24, 255]))
        if capital:
            f.circle(cx, cy, r * 0.45, [200, 40, 40, 255])
