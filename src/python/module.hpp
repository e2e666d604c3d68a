// Module state and the registry of bound functions and methods.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "binder.hpp"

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

// What one area of the binding (one file) registers: module functions and Scene methods, in any
// order; the module places them in its fixed order.
struct AreaTable {
    std::vector<Bound> functions, methods;
};

const AreaTable& scene_area();
const AreaTable& text_area();
const AreaTable& math_area();
const AreaTable& color_area();
const AreaTable& layout_area();
const AreaTable& ranges_area();
const AreaTable& reduce_area();
const AreaTable& export_area();

// Class factories, called once per module in the order the module registers them. `methods`
// ends with the sentinel entry and outlives the type.
PyTypeObject* create_scene_type(PyObject* module, PyMethodDef* methods);
bool create_result_types(PyObject* module, ModuleState* state);

// The stub of the Scene constructor, and of the result classes' properties.
FunctionStub scene_new_stub();
struct ClassStub {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> properties;  // name, type
};
std::vector<ClassStub> result_class_stubs();

}  // namespace corvaxel::py
