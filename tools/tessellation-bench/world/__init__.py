"""The recorded Atlas world-map frame and the larger scenes derived from it.

theme, geography and places hold the data tables; recorder writes operations the way the
dashboard's recorder does; geometry projects and refines outlines; painters draw the frame panel
by panel; checker parses a written frame back; scenes turns operations into the written file.
"""
