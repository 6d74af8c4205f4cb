// placeholder until the glyph renderer lands
