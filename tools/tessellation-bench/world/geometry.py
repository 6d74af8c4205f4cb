"""Map projection, coastline refinement and the convex pieces of country outlines."""

import math

from .theme import MAP_H, MAP_W, MAP_X0, MAP_Y0


def project(lon, lat):
    return (MAP_X0 + (lon + 180.0) / 360.0 * MAP_W, MAP_Y0 + (90.0 - lat) / 180.0 * MAP_H)


def refine(rng, pts, min_len=2.4, roughness=0.24, depth=4):
    """Midpoint displacement: turns a coarse outline into a ragged coastline."""
    out = [pts[0]]
    for a, b in zip(pts, pts[1:]):
        out.extend(_refine_segment(rng, a, b, min_len, roughness, depth)[1:])
    return out


def _refine_segment(rng, a, b, min_len, roughness, depth):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = math.hypot(dx, dy)
    if depth == 0 or length < min_len:
        return [a, b]
    off = roughness * length * (rng.random() * 2.0 - 1.0)
    mid = ((a[0] + b[0]) / 2 - dy / length * off, (a[1] + b[1]) / 2 + dx / length * off)
    left = _refine_segment(rng, a, mid, min_len, roughness * 0.9, depth - 1)
    right = _refine_segment(rng, mid, b, min_len, roughness * 0.9, depth - 1)
    return left + right[1:]


def clamp_to_map(p):
    return (min(max(p[0], MAP_X0), MAP_X0 + MAP_W), min(max(p[1], MAP_Y0), MAP_Y0 + MAP_H))


def is_convex(pts):
    sign = 0
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        cx, cy = pts[(i + 2) % n]
        cross = (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
        if abs(cross) < 1e-9:
            continue
        s = 1 if cross > 0 else -1
        if sign == 0:
            sign = s
        elif s != sign:
            return False
    return True


def country_outline(rng, lon, lat, rx, ry):
    """A noisy star-shaped outline around the country's centre, in screen space."""
    cx, cy = project(lon, lat)
    sx, sy = rx / 360.0 * MAP_W, ry / 180.0 * MAP_H
    n = int(min(40, max(9, (sx + sy) / 3.2)))
    phase = rng.random() * math.tau
    pts = []
    for i in range(n):
        t = phase + math.tau * i / n
        r = 0.78 + 0.3 * rng.random()
        pts.append(clamp_to_map((cx + math.cos(t) * sx * r, cy - math.sin(t) * sy * r)))
    return (cx, cy), pts


def fan_pieces(center, ring):
    """Splits a star-shaped ring into convex pieces: quads where convex, else triangles."""
    pieces = []
    n = len(ring)
    i = 0
    while i < n:
        a, b, c = ring[i], ring[(i + 1) % n], ring[(i + 2) % n]
        if i + 1 < n and is_convex([center, a, b, c]):
            pieces.append([center, a, b, c])
            i += 2
        else:
            pieces.append([center, a, b])
            i += 1
    return pieces


def overlaps(r, placed, pad=1.5):
    for q in placed:
        if r[0] < q[2] + pad and q[0] < r[2] + pad and r[1] < q[3] + pad and q[1] < r[3] + pad:
            return True
    return False

