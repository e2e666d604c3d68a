// Failures inside the core are values: a kind and a message. The extension turns them into
// Python exceptions at the module boundary; nothing below src/python knows about Python.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvaxel {

enum class ErrorKind {
    Value,     // a value the operation cannot use
    Type,      // a value of the wrong kind
    Overflow,  // an integer outside its target range
    Memory,    // an allocation past the module's guard
    Runtime,   // conflicting use of a shared object
    Internal,  // a consistency failure that validation does not rule out
};

struct Error {
    ErrorKind kind = ErrorKind::Value;
    std::string message;
};

inline Error value_error(std::string message) { return {ErrorKind::Value, std::move(message)}; }
inline Error memory_error(std::string message) { return {ErrorKind::Memory, std::move(message)}; }
inline Error internal_error(std::string message) { return {ErrorKind::Internal, std::move(message)}; }

// Either a value or an Error. Deliberately tiny: callers test with ok() and take value() or error().
template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// Success or an Error, for operations without a value.
class Status {
public:
    Status() = default;
    Status(Error error) : failed_(true), error_(std::move(error)) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

// Runs `make` (which returns a Result), turning running out of memory on the way into the memory
// error "not enough memory to write the <what>".
template <class Make>
auto memory_guarded(std::string_view what, Make&& make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return memory_error("not enough memory to write the " + std::string(what));
}

}  // namespace corvaxel
