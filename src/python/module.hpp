// Module state and the registry of bound functions and methods.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvaxel::py {

struct ModuleState {
    PyTypeObject* scene_type = nullptr;
    PyTypeObject* rect_type = nullptr;
    PyTypeObject* axes_layout_type = nullptr;
    PyTypeObject* layout_type = nullptr;
};

extern PyModuleDef module_def;

ModuleState* module_state(PyObject* module);
// The state of the module that defined `type` (works from any method or property of our classes).
ModuleState* state_of_type(PyTypeObject* type);

// Class factories, called once per module in the order the module registers them.
PyTypeObject* create_scene_type(PyObject* module);
bool create_result_types(PyObject* module, ModuleState* state);

// Scene methods, in the order of the class's method table.
extern const PyMethodDef scene_add_path;
extern const PyMethodDef scene_add_band_xform;
extern const PyMethodDef scene_add_line_xform;
extern const PyMethodDef scene_add_markers_xform;
extern const PyMethodDef scene_add_markers_xform_colored;
extern const PyMethodDef scene_add_text;
extern const PyMethodDef scene_missing_glyphs;
extern const PyMethodDef scene_add_colormapped_image;
extern const PyMethodDef scene_add_image;
extern const PyMethodDef scene_begin_group;
extern const PyMethodDef scene_end_group;
extern const PyMethodDef scene_measure_text;
extern const PyMethodDef scene_font_vmetrics;
extern const PyMethodDef scene_text_decorations;
extern const PyMethodDef scene_to_png;

// Module functions, in registration order.
extern const PyMethodDef fn_nice_ticks;
extern const PyMethodDef fn_cube_screen_bbox;
extern const PyMethodDef fn_project3d;
extern const PyMethodDef fn_solve_layout;
extern const PyMethodDef fn_data_range;
extern const PyMethodDef fn_positive_range;
extern const PyMethodDef fn_paired_range;
extern const PyMethodDef fn_offset_range;
extern const PyMethodDef fn_set_sans_serif;
extern const PyMethodDef fn_get_sans_serif;
extern const PyMethodDef fn_set_mathtext_fontset;
extern const PyMethodDef fn_get_mathtext_fontset;
extern const PyMethodDef fn_resolved_font_name;
extern const PyMethodDef fn_resolved_font_variants;
extern const PyMethodDef fn_body_font_bytes;

// Module functions, in registration order.
extern const PyMethodDef fn_histogram;
extern const PyMethodDef fn_contour_lines;
extern const PyMethodDef fn_contourf_image;
extern const PyMethodDef fn_hist2d;
extern const PyMethodDef fn_gaussian_kde;
extern const PyMethodDef fn_hexbin;
extern const PyMethodDef fn_map_colors;
extern const PyMethodDef fn_colormap_table;
extern const PyMethodDef fn_colormap_table_from_stops;
extern const PyMethodDef fn_categorical_palette;
extern const PyMethodDef fn_list_colormaps;
extern const PyMethodDef fn_list_palettes;
extern const PyMethodDef fn_colormap_rgba_lut;
extern const PyMethodDef fn_srgb_to_oklab;
extern const PyMethodDef fn_oklab_to_srgb;
extern const PyMethodDef fn_srgb_to_oklch;
extern const PyMethodDef fn_oklch_to_srgb;
extern const PyMethodDef fn_srgb_to_lab;
extern const PyMethodDef fn_lab_to_srgb;
extern const PyMethodDef fn_srgb_to_xyz;
extern const PyMethodDef fn_xyz_to_srgb;
extern const PyMethodDef fn_srgb_to_linear;
extern const PyMethodDef fn_linear_to_srgb;
extern const PyMethodDef fn_srgb_to_cam16ucs;
extern const PyMethodDef fn_cam16ucs_to_srgb;
extern const PyMethodDef fn_cam16ucs_distance;
extern const PyMethodDef fn_simulate_cvd;
extern const PyMethodDef fn_cvd_safety_ratio;
extern const PyMethodDef fn_perceptual_uniformity;

}  // namespace corvaxel::py
