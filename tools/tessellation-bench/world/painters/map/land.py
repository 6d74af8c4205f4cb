"""Countries filled by urban-share class, coastlines and rivers.

Each outline draws from the frame's random stream, so the order here is part of the output.
"""

from ...geography import ANTARCTICA, COASTS, RIVERS
from ...geometry import clamp_to_map, country_outline, fan_pieces, project, refine
from ...places import COUNTRIES
from ...theme import C_BORDER, C_COAST, C_RIVER, urban_colour


def paint_countries(f, rng):
    """Fills first, then their borders; returns (label, centre, ring, rx, ry) per country."""
    outlines = []
    for label, iso, lon, lat, rx, ry, urban, pop in COUNTRIES:
        centre, ring = country_outline(rng, lon, lat, rx, ry)
        outlines.append((label, centre, ring, rx, ry))
        colour = urban_colour(urban)
        for piece in fan_pieces(centre, ring):
            f.polygon(piece, colour)
    for label, centre, ring, rx, ry in outlines:
        f.line(ring + [ring[0]], 0.6, C_BORDER)
    return outlines


def paint_coastlines(f, rng):
    for lonlat in COASTS.values():
        f.line(refine(rng, [project(lo, la) for lo, la in lonlat]), 1.0, C_COAST)
    ant = refine(rng, [project(lo, la) for lo, la in ANTARCTICA])
    f.line([clamp_to_map(p) for p in ant], 1.0, C_COAST)
    f.polygon([project(-180, -78.5), project(180, -78.5), project(180, -90), project(-180, -90)],
              [232, 236, 240, 255])


def paint_rivers(f, rng):
    """Returns (label, screen points) per river, for the river names."""
    river_paths = []
    for _, label, lonlat in RIVERS:
        pts = refine(rng, [project(lo, la) for lo, la in lonlat], min_len=2.0, roughness=0.18)
        river_paths.append((label, pts))
        f.line(pts, 0.9, C_RIVER)
    return river_paths
