"""A small figure shared by the exporter tests: paths, clipped and translucent groups, markers,
an image and text."""
import numpy as np

import _corvaxel_core as core

BLACK, RED = (0, 0, 0, 255), (255, 0, 0, 255)


def figure(width=300, height=200, image_alpha=200, colored_markers=True, text=True) -> core.Scene:
    scene = core.Scene(width, height)
    scene.add_path([(10, 10), (290, 10), (290, 190), (10, 190)], close=True, fill_color=(240, 240, 255, 255),
                   stroke_color=BLACK, stroke_width=2, join="miter")
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(20, 20, 200, 150))
    xs = np.linspace(0, 10, 400)
    scene.add_line_xform(xs, np.sin(xs), 25, 20, -50, 100, (31, 119, 180, 255), 2.0)
    scene.add_line_xform(xs, np.cos(xs), 25, 20, -50, 100, (255, 127, 14, 255), 1.5, dash=[6, 3], cap="butt")
    scene.add_markers_xform(xs[::20], np.cos(xs[::20]), 25, 20, -50, 100, "o", 8, (44, 160, 44, 200),
                            edge_color=BLACK, edge_width=0.8)
    if colored_markers:
        scene.add_markers_xform_colored(xs[::50], np.sin(xs[::50]), 25, 20, -50, 100, "s", 6,
                                        [RED, (0, 128, 0, 128)] * 4)
    scene.end_group()
    scene.begin_group(0.8, 0.3, -0.3, 0.8, 240, 60, opacity=0.6, clip_circle=(0, 0, 35))
    scene.add_path([(-40, -40), (40, -40), (40, 40), (-40, 40)], close=True, fill_color=(214, 39, 40, 255))
    checker = np.indices((8, 8)).sum(axis=0) % 2 * 255
    rgba = np.stack([checker, checker, checker, np.full((8, 8), image_alpha)], axis=-1).astype(np.uint8)
    scene.add_image(rgba.tobytes(), 8, 8, -20, -20, 40, 40)
    scene.end_group()
    if text:
        scene.add_text(20, 185, "Wave AV office 0.125", 12)
        scene.add_text(150, 185, "Bold α = 0.3 s⁻¹", 10, font="body-bold", color=(200, 30, 30, 160))
    return scene
