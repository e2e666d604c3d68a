# Types of the native core. The descriptions live in the module's docstrings (help(), docs/api.md);
# this file only says what each call takes and gives back.
from collections.abc import Sequence
from typing import Any, Literal, TypeAlias, final

import numpy as np
import numpy.typing as npt

# (r, g, b, a), each 0..255, straight alpha.
_Color: TypeAlias = tuple[int, int, int, int]
# (r, g, b) gamma-encoded sRGB bytes.
_Rgb: TypeAlias = tuple[int, int, int]
# A colour in one of the float spaces (Oklab, CIELAB, XYZ, linear light, ...).
_Vec3: TypeAlias = tuple[float, float, float]
# (x, y) in points.
_Point: TypeAlias = tuple[float, float]
# Float data: a NumPy array or any sequence of numbers. Where the call reads the buffer protocol, a
# one-dimensional float64 array is copied (or read) whole; anything else is converted item by item.
_Floats: TypeAlias = npt.NDArray[np.floating[Any]] | npt.NDArray[np.integer[Any]] | Sequence[float]
# Bytes: bytes, bytearray, a one-dimensional uint8 buffer, or any sequence of ints 0..255.
_ByteData: TypeAlias = bytes | bytearray | memoryview | npt.NDArray[np.uint8] | Sequence[int]
# Axis scales and colour norms, also "symlog:<threshold>"; any other name means linear.
_Scale: TypeAlias = Literal["linear", "log", "symlog", "logit"] | str
# Line caps; any other name means butt.
_Cap: TypeAlias = Literal["butt", "round", "square"]
# Line joins; any other name means round.
_Join: TypeAlias = Literal["round", "miter", "bevel"]
# Fill rules; any other name means nonzero.
_FillRule: TypeAlias = Literal["nonzero", "evenodd"]
# Marker codes: circle, plus, cross, square, diamond, triangles up and down; any other code is a circle.
_Marker: TypeAlias = Literal["o", "+", "x", "s", "D", "^", "v"]
# Interpolation spaces for colormaps from stops; any other name means oklab.
_Space: TypeAlias = Literal["oklab", "lab", "linear", "srgb"]
# Font kinds: "math" is the math face; the others pick a body face by the words "bold" and "italic"
# they contain (any other kind is the regular body face).
_FontKind: TypeAlias = Literal[
    "body", "bold", "italic", "bold-italic", "body-bold", "body-italic", "body-bolditalic", "math"
]
# Math font sets: Fira Math or STIX Two Math; any other name raises ValueError.
_MathFontset: TypeAlias = Literal["sans", "stix"]
# Colour-vision deficiencies; any other name raises ValueError.
_CvdKind: TypeAlias = Literal["protanopia", "deuteranopia", "tritanopia"]
# Colormap categories; any other name lists no colormap.
_Category: TypeAlias = Literal["perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"]
# The bands one axes reserves, in points: title_h, xlabel_h, ylabel_w, x_tick_h, y_tick_w, cbar_w,
# cbar_h, y_tick_min_w, right_w.
_CellBands: TypeAlias = tuple[float, float, float, float, float, float, float, float, float]
# Where one axes sits in the grid: (row, col, rowspan, colspan).
_Span: TypeAlias = tuple[int, int, int, int]

@final
class Scene:
    def __new__(cls, width: float, height: float) -> Scene: ...
    def add_path(
        self,
        points: Sequence[_Point],
        stroke_color: _Color | None = None,
        stroke_width: float = 1.0,
        fill_color: _Color | None = None,
        close: bool = False,
        dash: Sequence[float] | None = None,
        cap: _Cap = "butt",
        join: _Join = "round",
        fill_rule: _FillRule = "nonzero",
    ) -> None: ...
    def add_band_xform(
        self,
        seq: _Floats,
        lo: _Floats,
        hi: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        fill_color: _Color,
        swap_axes: bool = False,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_line_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        stroke_color: _Color,
        stroke_width: float = 1.0,
        dash: Sequence[float] | None = None,
        cap: _Cap = "round",
        join: _Join = "round",
        simplify: bool = True,
        simplify_threshold: float = 0.1,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_markers_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        marker: _Marker,
        diameter: float,
        fill_color: _Color,
        edge_color: _Color | None = None,
        edge_width: float = 1.0,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_markers_xform_colored(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        marker: _Marker,
        diameter: float,
        colors: Sequence[_Color],
        edge_color: _Color | None = None,
        edge_width: float = 1.0,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_colormapped_image(
        self,
        values: _Floats,
        width: int,
        height: int,
        vmin: float,
        vmax: float,
        lut: _ByteData,
        origin_upper: bool,
        x: float,
        y: float,
        w: float,
        h: float,
        norm: _Scale = "linear",
        flip_x: bool = False,
    ) -> None: ...
    # The docstring signatures write these defaults as ...: color is opaque black, (0, 0, 0, 255),
    # and dpi is 200.0.
    def add_text(
        self, x: float, y: float, text: str, size: float, color: _Color = ..., font: _FontKind = "body"
    ) -> None: ...
    def add_math(
        self, x: float, y: float, text: str, size: float, color: _Color = ..., font: _FontKind = "body"
    ) -> None: ...
    def measure_math(self, text: str, size: float, font: _FontKind = "body") -> tuple[float, float, float]: ...
    def missing_glyphs(self, text: str, font: _FontKind = "body") -> list[str]: ...
    def math_unknown_commands(self, text: str, size: float, font: _FontKind = "body") -> list[str]: ...
    def add_image(
        self,
        rgba: _ByteData,
        width: int,
        height: int,
        x: float,
        y: float,
        w: float,
        h: float,
        flip_x: bool = False,
        flip_y: bool = False,
    ) -> None: ...
    def begin_group(
        self,
        a: float,
        b: float,
        c: float,
        d: float,
        e: float,
        f: float,
        clip: tuple[float, float, float, float] | None = None,
        opacity: float = 1.0,
        clip_circle: tuple[float, float, float] | None = None,
    ) -> None: ...
    def end_group(self) -> None: ...
    def measure_text(self, text: str, size: float, font: _FontKind = "body") -> float: ...
    def font_vmetrics(self, size: float, font: _FontKind = "body") -> tuple[float, float, float]: ...
    def text_decorations(self, size: float, font: _FontKind = "body") -> tuple[float, float, float, float]: ...
    def to_pdf(self, tagged: bool = False, title: str | None = None, alt: str | None = None, dpi: float = ...) -> bytes: ...
    def to_svg(self, dpi: float = ...) -> str: ...
    def to_png(self, dpi: float = 200.0, transparent: bool = False) -> bytes: ...

@final
class Rect:
    @property
    def x(self) -> float: ...
    @property
    def y(self) -> float: ...
    @property
    def w(self) -> float: ...
    @property
    def h(self) -> float: ...
    @property
    def x1(self) -> float: ...
    @property
    def y1(self) -> float: ...

@final
class AxesLayout:
    @property
    def cell(self) -> Rect: ...
    @property
    def plot(self) -> Rect: ...
    @property
    def title(self) -> Rect: ...
    @property
    def xlabel(self) -> Rect: ...
    @property
    def ylabel(self) -> Rect: ...
    @property
    def x_tick(self) -> Rect: ...
    @property
    def y_tick(self) -> Rect: ...
    @property
    def cbar(self) -> Rect: ...

@final
class Layout:
    @property
    def axes(self) -> list[AxesLayout]: ...
    @property
    def suptitle(self) -> Rect: ...
    @property
    def legend(self) -> Rect: ...

def nice_ticks(vmin: float, vmax: float, max_ticks: int = 7) -> list[tuple[float, str]]: ...
def cube_screen_bbox(elev: float, azim: float) -> tuple[float, float, float, float]: ...
def project3d(
    xs: _Floats,
    ys: _Floats,
    zs: _Floats,
    elev: float,
    azim: float,
    xmin: float,
    xspan: float,
    ymin: float,
    yspan: float,
    zmin: float,
    zspan: float,
    ccx: float,
    ccy: float,
    scx: float,
    scy: float,
    scale: float,
) -> tuple[list[float], list[float], list[float]]: ...
def solve_layout(
    width: float,
    height: float,
    nrows: int,
    ncols: int,
    cells: Sequence[_CellBands],
    outer_margin: float = 5.0,
    hspace: float = 0.0,
    wspace: float = 0.0,
    suptitle_h: float = 0.0,
    legend_w: float = 0.0,
    spans: Sequence[_Span] | None = None,
    width_ratios: Sequence[float] | None = None,
    height_ratios: Sequence[float] | None = None,
) -> Layout: ...
def data_range(values: _Floats) -> tuple[float, float] | None: ...
def positive_range(values: _Floats) -> tuple[float, float] | None: ...
def paired_range(xs: _Floats, ys: _Floats) -> tuple[tuple[float, float], tuple[float, float]] | None: ...
def offset_range(values: _Floats, offsets: _Floats, two_sided: bool = True) -> tuple[float, float] | None: ...
def histogram(
    values: _Floats, bins: int, range: tuple[float, float] | None = None, density: bool = False
) -> tuple[list[float], list[float]]: ...
def map_colors(values: _Floats, lut: _ByteData, vmin: float, vmax: float, norm: _Scale) -> list[_Color]: ...
def scenes_to_gif(scenes: Sequence[Scene], scale: float, delay_cs: int, infinite: bool = True) -> bytes: ...
def scenes_to_apng(
    scenes: Sequence[Scene], dpi: float, delay_num: int, delay_den: int, infinite: bool = True
) -> bytes: ...
# A list or tuple of family names: a bare str, which the module refuses, would pass as a Sequence[str].
def set_sans_serif(families: list[str] | tuple[str, ...]) -> None: ...
def get_sans_serif() -> list[str]: ...
def set_mathtext_fontset(name: _MathFontset) -> None: ...
def get_mathtext_fontset() -> _MathFontset: ...
def resolved_font_name() -> str: ...
def resolved_font_variants() -> list[tuple[str, str]]: ...
def body_font_bytes() -> bytes: ...
def contour_lines(
    values: _Floats, w: int, h: int, levels: _Floats
) -> list[tuple[int, bool, list[tuple[float, float]]]]: ...
def contourf_image(
    values: _Floats, w: int, h: int, edges: _Floats, band_lut: _ByteData, upsample: int
) -> tuple[bytes, int, int]: ...
def hist2d(
    xs: _Floats, ys: _Floats, nx: int, ny: int, xlo: float, xhi: float, ylo: float, yhi: float
) -> list[float]: ...
def gaussian_kde(samples: _Floats, grid: _Floats, bandwidth: float) -> list[float]: ...
def hexbin(
    xs: _Floats, ys: _Floats, gridsize: int, xlo: float, xhi: float, ylo: float, yhi: float
) -> tuple[list[tuple[float, float, float]], float, float]: ...
def colormap_table(name: str) -> list[_Rgb] | None: ...
def colormap_table_from_stops(stops: Sequence[tuple[float, _Rgb]], space: _Space) -> list[_Rgb]: ...
def categorical_palette(name: str) -> list[_Rgb] | None: ...
def list_colormaps(category: _Category | None = None) -> list[str]: ...
def list_palettes() -> list[str]: ...
def colormap_rgba_lut(table: Sequence[_Rgb], alpha: float) -> bytes: ...
def srgb_to_oklab(rgb: _Rgb) -> _Vec3: ...
def oklab_to_srgb(lab: _Vec3) -> _Rgb: ...
def srgb_to_oklch(rgb: _Rgb) -> _Vec3: ...
def oklch_to_srgb(lch: _Vec3) -> _Rgb: ...
def srgb_to_lab(rgb: _Rgb) -> _Vec3: ...
def lab_to_srgb(lab: _Vec3) -> _Rgb: ...
def srgb_to_xyz(rgb: _Rgb) -> _Vec3: ...
def xyz_to_srgb(xyz: _Vec3) -> _Rgb: ...
def srgb_to_linear(rgb: _Rgb) -> _Vec3: ...
def linear_to_srgb(rgb: _Vec3) -> _Rgb: ...
def srgb_to_cam16ucs(rgb: _Rgb) -> _Vec3: ...
def cam16ucs_to_srgb(ucs: _Vec3) -> _Rgb: ...
def cam16ucs_distance(a: _Rgb, b: _Rgb) -> float: ...
def simulate_cvd(rgb: _Rgb, kind: _CvdKind) -> _Rgb: ...
def cvd_safety_ratio(table: Sequence[_Rgb], kind: _CvdKind) -> float: ...
def perceptual_uniformity(table: Sequence[_Rgb]) -> float: ...
