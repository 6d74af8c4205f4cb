"""Canvas, viewport, colours and font families of the dashboard's dark theme."""

CANVAS_W, CANVAS_H = 1600, 900
# Plate carrée viewport: 360° x 180° onto 1040 x 520 px.
MAP_X0, MAP_Y0, MAP_W, MAP_H = 276.0, 60.0, 1040.0, 520.0

C_BG = [18, 18, 20, 255]
C_PANEL = [27, 27, 30, 255]
C_PANEL_EDGE = [60, 60, 66, 255]
C_WIDGET = [45, 45, 50, 255]
C_WIDGET_HOVER = [62, 62, 70, 255]
C_ACCENT = [90, 170, 255, 255]
C_ACCENT_DIM = [40, 80, 130, 255]
C_TEXT = [222, 222, 226, 255]
C_TEXT_WEAK = [150, 150, 158, 255]
C_TEXT_STRONG = [255, 255, 255, 255]
C_OCEAN = [20, 36, 56, 255]
C_COAST = [150, 190, 220, 255]
C_RIVER = [70, 140, 210, 220]
C_BORDER = [12, 16, 22, 200]
C_GRID = [255, 255, 255, 28]
C_GRID_MAJOR = [255, 255, 255, 48]
C_TROPIC = [255, 200, 90, 70]
C_TRANSPARENT = [0, 0, 0, 0]
C_SHADOW = [0, 0, 0, 96]
C_TOOLTIP = [38, 38, 44, 250]
# Urban population share classes, light to dark.
URBAN_CLASSES = [
    (40, "< 40 %", [214, 232, 196, 255]),
    (55, "40–55 %", [168, 212, 160, 255]),
    (70, "55–70 %", [114, 184, 142, 255]),
    (85, "70–85 %", [64, 148, 128, 255]),
    (101, "> 85 %", [28, 104, 110, 255]),
]
REGION_COLOURS = {
    "Africa": [240, 160, 60, 255],
    "Asia": [230, 90, 90, 255],
    "Europe": [90, 170, 255, 255],
    "Latin America": [120, 210, 120, 255],
    "Northern America": [200, 130, 230, 255],
    "Oceania": [240, 220, 90, 255],
}

PROP = "Proportional"
MONO = "Monospace"
# The chart widgets come from a plotting plugin whose recorder writes unit variants as objects.
PROP_OBJ = {"Proportional": None}
MONO_OBJ = {"Monospace": None}
UI_HEADING = {"Named": "Inter SemiBold"}
SERIF_ITALIC = {"Named": "Source Serif 4 Italic"}
CJK_FAMILY = {"Named": "Noto Sans CJK JP"}


def urban_colour(share):
    for limit, _, colour in URBAN_CLASSES:
        if share < limit:
            return colour
    return URBAN_CLASSES[-1][2]
