// Owned number lists and shared immutable byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace corvaxel {

// An allocator whose value-initialisation is default-initialisation, so resizing a vector of
// numbers that is about to be overwritten (a copied array, a raster) does not zero it first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A list of doubles owned by the callee: copied from a float64 array or from any sequence of
// numbers at the module boundary.
using F64Data = std::vector<double, DefaultInitAllocator<double>>;

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Immutable bytes shared by reference count (pixels, font files, lookup tables).
using SharedBytes = std::shared_ptr<const Bytes>;

using SharedFloats = std::shared_ptr<const std::vector<float>>;

inline SharedBytes share_bytes(Bytes bytes) {
    return std::make_shared<const Bytes>(std::move(bytes));
}

inline std::span<const std::uint8_t> view(const SharedBytes& bytes) {
    if (!bytes) return {};
    return {bytes->data(), bytes->size()};
}

}  // namespace corvaxel
