// The read-only result classes of the layout solver: Rect, AxesLayout and Layout.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "layout/layout.hpp"
#include "module.hpp"

namespace corvaxel::py {

PyObject* make_rect(const ModuleState* state, const layout::Rect& rect);
PyObject* make_axes_layout(const ModuleState* state, const layout::AxesLayout& axes);
PyObject* make_layout(const ModuleState* state, layout::Layout layout);

}  // namespace corvaxel::py
