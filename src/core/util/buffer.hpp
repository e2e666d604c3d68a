// Owned number lists and shared immutable byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace corvaxel {

// Large buffers come from huge pages where the system offers them: a fresh 80 MB array otherwise
// costs more in page faults than the work done on it.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;
void* allocate_buffer(std::size_t bytes);
void free_buffer(void* p, std::size_t bytes) noexcept;

// An allocator whose value-initialisation is default-initialisation, so resizing a vector of
// numbers that is about to be overwritten (a copied array, a raster) does not zero it first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_buffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_buffer(p, n * sizeof(T)); }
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

// Colour lookup entries, one per value (written in parallel, so never zeroed first).
using Entries = std::vector<std::uint16_t, DefaultInitAllocator<std::uint16_t>>;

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
