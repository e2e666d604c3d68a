// Orthographic projection of 3D data onto the page, with the camera on a sphere around the
// unit data cube.
#pragma once

#include <array>

namespace corvaxel::reduce {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Screen right (u), screen up (v) and towards the camera (w), from degrees.
struct Camera {
    Vec3 u, v, w;
};

Camera camera_basis(double elev, double azim);

// Data box to the cube [-0.5, 0.5]^3, then screen to device units (device y grows downward).
struct DeviceMap {
    double xmin = 0, xspan = 1, ymin = 0, yspan = 1, zmin = 0, zspan = 1;
    double ccx = 0, ccy = 0;  // device centre
    double scx = 0, scy = 0;  // screen centre
    double scale = 1;         // device units per screen unit
};

struct Projected {
    double x = 0, y = 0, depth = 0;  // depth grows towards the camera
};

// One vertex; nothing is filtered, so NaN and infinities propagate.
inline Projected project(const Camera& cam, const DeviceMap& m, double x, double y, double z) {
    const Vec3 p{(x - m.xmin) / m.xspan - 0.5, (y - m.ymin) / m.yspan - 0.5, (z - m.zmin) / m.zspan - 0.5};
    return {(dot(p, cam.u) - m.scx) * m.scale + m.ccx, m.ccy - (dot(p, cam.v) - m.scy) * m.scale, dot(p, cam.w)};
}

// (min_x, max_x, min_y, max_y) of the cube's eight corners on the screen.
std::array<double, 4> cube_screen_bbox(double elev, double azim);

}  // namespace corvaxel::reduce
