/*
 * Builds the camera frame for an orthographic view from elevation and azimuth in degrees, and
 * finds where the unit data cube's corners land on the screen. camera_basis points w from the
 * cube's centre towards the camera, keeps u horizontal (perpendicular to +z) and takes v = w × u,
 * which makes (u, v, w) right-handed. cube_screen_bbox projects the eight corners onto u and v.
 */
#include "reduce/project3d.hpp"

#include <cmath>
#include <limits>

namespace corvaxel::reduce {

namespace {

constexpr double kDegree = 0.017453292519943295;

// Divides rather than multiplies, so passing a vector's length returns the unit vector.
Vec3 scaled(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }

// a / |a|, or zero when the length is below 1e-12.
Vec3 unit(const Vec3& a) {
    const double len = std::sqrt(dot(a, a));
    return len < 1e-12 ? Vec3{} : scaled(a, len);
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

Camera camera_basis(double elev, double azim) {
    const double e = elev * kDegree, a = azim * kDegree;
    Camera c;
    // elev 0, azim 0 gives w = (1, 0, 0); elev 90 gives w ≈ (0, 0, 1).
    c.w = unit({std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)});
    Vec3 u{-c.w.y, c.w.x, 0};  // up x w, with up = +z
    // At elev ±90, cos(e) is about 6e-17, so dot(u, u) is about 4e-33, and u falls back to +x.
    if (dot(u, u) < 1e-12) u = {1, 0, 0};  // looking straight down or up
    c.u = unit(u);
    // w and u are unit length and perpendicular (u·w = 0), so v is unit length without
    // normalising.
    c.v = cross(c.w, c.u);
    return c;
}

std::array<double, 4> cube_screen_bbox(double elev, double azim) {
    const Camera c = camera_basis(elev, azim);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inverted so that the first corner sets all four bounds.
    std::array<double, 4> box{inf, -inf, inf, -inf};
    for (double x : {-0.5, 0.5})
        for (double y : {-0.5, 0.5})
            for (double z : {-0.5, 0.5}) {
                const Vec3 p{x, y, z};
                const double sx = dot(p, c.u), sy = dot(p, c.v);
                if (sx < box[0]) box[0] = sx;
                if (sx > box[1]) box[1] = sx;
                if (sy < box[2]) box[2] = sy;
                if (sy > box[3]) box[3] = sy;
            }
    return box;
}

}  // namespace corvaxel::reduce
