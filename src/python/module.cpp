// Module initialisation (multi-phase): the init function only returns the definition; the exec
// step adds the four classes and then every module function, in their fixed order, and nothing else.
#include "module.hpp"

#include <vector>

#include "binder.hpp"

namespace corvaxel::py {

namespace {

// Module functions in registration order.
const std::vector<PyMethodDef>& module_functions() {
    static const std::vector<PyMethodDef> table = [] {
        std::vector<PyMethodDef> t = {
            fn_nice_ticks,
            fn_cube_screen_bbox,
            fn_project3d,
            fn_solve_layout,
            fn_data_range,
            fn_positive_range,
            fn_paired_range,
            fn_offset_range,
            fn_histogram,
            fn_map_colors,
            fn_set_sans_serif,
            fn_get_sans_serif,
            fn_set_mathtext_fontset,
            fn_get_mathtext_fontset,
            fn_resolved_font_name,
            fn_resolved_font_variants,
            fn_body_font_bytes,
            fn_contour_lines,
            fn_contourf_image,
            fn_hist2d,
            fn_gaussian_kde,
            fn_hexbin,
            fn_colormap_table,
            fn_colormap_table_from_stops,
            fn_categorical_palette,
            fn_list_colormaps,
            fn_list_palettes,
            fn_colormap_rgba_lut,
            fn_srgb_to_oklab,
            fn_oklab_to_srgb,
            fn_srgb_to_oklch,
            fn_oklch_to_srgb,
            fn_srgb_to_lab,
            fn_lab_to_srgb,
            fn_srgb_to_xyz,
            fn_xyz_to_srgb,
            fn_srgb_to_linear,
            fn_linear_to_srgb,
            fn_srgb_to_cam16ucs,
            fn_cam16ucs_to_srgb,
            fn_cam16ucs_distance,
            fn_simulate_cvd,
            fn_cvd_safety_ratio,
            fn_perceptual_uniformity,
        };
        t.push_back({nullptr, nullptr, 0, nullptr});
        return t;
    }();
    return table;
}

bool add_type(PyObject* module, PyTypeObject* type) {
    return type && PyModule_AddType(module, type) == 0;
}

int module_exec(PyObject* module) {
    ModuleState* state = module_state(module);
    state->scene_type = create_scene_type(module);
    if (!add_type(module, state->scene_type)) return -1;
    if (!create_result_types(module, state)) return -1;
    if (!add_type(module, state->rect_type) || !add_type(module, state->axes_layout_type) ||
        !add_type(module, state->layout_type))
        return -1;
    if (PyModule_AddFunctions(module, const_cast<PyMethodDef*>(module_functions().data())) < 0) return -1;
    return 0;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* s = module_state(module);
    Py_VISIT(s->scene_type);
    Py_VISIT(s->rect_type);
    Py_VISIT(s->axes_layout_type);
    Py_VISIT(s->layout_type);
    return 0;
}

int module_clear(PyObject* module) {
    ModuleState* s = module_state(module);
    Py_CLEAR(s->scene_type);
    Py_CLEAR(s->rect_type);
    Py_CLEAR(s->axes_layout_type);
    Py_CLEAR(s->layout_type);
    return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

}  // namespace

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_corvaxel_core",
    "Native core of the corvaxel plotting library.",
    sizeof(ModuleState),
    nullptr,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

ModuleState* state_of_type(PyTypeObject* type) {
    PyObject* module = PyType_GetModuleByDef(type, &module_def);
    return module ? module_state(module) : nullptr;
}

}  // namespace corvaxel::py

PyMODINIT_FUNC PyInit__corvaxel_core() { return PyModuleDef_Init(&corvaxel::py::module_def); }
