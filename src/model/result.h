#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/error.h"

namespace zelk {

// A value or the Error that kept it from being made. Operations that only
// succeed or fail return a plain Error; those with something to hand back
// return Result<T>. True when it holds a value:
//
//     Result<std::string> text = ReadWholeFile(path);
//     if (!text) return text.error();
//     use(*text);
template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "an Error is not a value");

  public:
    // Both implicit, so that a function returns a value or an Error alike.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // error must be a failure: a default-constructed Error holds no reason.
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) { assert(std::get<1>(state_).failed()); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or fallback on failure.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
    T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

    // The failure; a default (success) Error when ok().
    Error error() const { return ok() ? Error() : std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

}  // namespace zelk
