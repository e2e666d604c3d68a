/*
 * Gives out blocks below kLargeBuffer through operator new and larger ones through aligned_alloc,
 * with huge-page advice. free_buffer chooses the matching release by the same size test, so it
 * must get the allocated byte count.
 */
#include "util/buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace corvaxel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocate_buffer(std::size_t bytes) {
    if (bytes < kLargeBuffer) return ::operator new(bytes);
    // aligned_alloc takes whole multiples of the alignment: 5 MiB becomes 6 MiB. A wrapped sum
    // comes out smaller than `bytes`.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages nothing changes
#endif
    return p;
}

void free_buffer(void* p, std::size_t bytes) noexcept {
    if (bytes < kLargeBuffer)
        ::operator delete(p);
    else
        std::free(p);
}

}  // namespace corvaxel
