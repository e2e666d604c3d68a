// Process-wide objects that outlive the process's exit handlers.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace corvaxel {

// A process-wide object built once and never destroyed. Calls that run with the interpreter lock
// released (shaping through the face cache, resolving fonts, rendering on the pool) can still be
// running on a daemon thread while the interpreter exits; destroying a cache under them crashes the
// process. `Immortal` holds its value in place and has no destructor, so no exit handler is ever
// registered for it; the system reclaims the memory with the process.
template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& operator*() { return *value(); }
    const T& operator*() const { return *value(); }
    T* operator->() { return value(); }
    const T* operator->() const { return value(); }

private:
    T* value() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* value() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace corvaxel
