// The Python Scene object: the core scene plus a borrow flag. Builders hold it exclusively for
// the whole call, readers share it; a conflict fails at once rather than waiting. The flag is
// only touched with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "scene/scene.hpp"

namespace corvaxel::py {

struct SceneObject {
    PyObject_HEAD
    scene::Scene* scene;
    Py_ssize_t borrow;  // 0 free, -1 held by a builder, n > 0 held by n readers
};

inline SceneObject* as_scene(PyObject* obj) { return reinterpret_cast<SceneObject*>(obj); }

struct ModuleState;
bool is_scene(const ModuleState* state, PyObject* obj);

class SceneWrite {
public:
    explicit SceneWrite(PyObject* obj) : s_(as_scene(obj)) {
        if (s_->borrow != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            s_ = nullptr;
        } else {
            s_->borrow = -1;
        }
    }
    ~SceneWrite() {
        if (s_) s_->borrow = 0;
    }
    SceneWrite(const SceneWrite&) = delete;
    SceneWrite& operator=(const SceneWrite&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    scene::Scene& operator*() const { return *s_->scene; }
    scene::Scene* operator->() const { return s_->scene; }

private:
    SceneObject* s_;
};

class SceneRead {
public:
    explicit SceneRead(PyObject* obj) : s_(as_scene(obj)) {
        if (s_->borrow < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            s_ = nullptr;
        } else {
            ++s_->borrow;
        }
    }
    ~SceneRead() {
        if (s_) --s_->borrow;
    }
    SceneRead(SceneRead&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    SceneRead(const SceneRead&) = delete;
    SceneRead& operator=(const SceneRead&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    const scene::Scene& operator*() const { return *s_->scene; }
    const scene::Scene* operator->() const { return s_->scene; }

private:
    SceneObject* s_;
};

}  // namespace corvaxel::py
