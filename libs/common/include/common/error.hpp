#pragma once
// The error chain: a context text with its causes. Shown either whole (texts joined by ": ",
// outermost first) or by its outermost text alone, as each call site decides.

#include <string>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

namespace common {

class Error {
public:
    explicit Error(std::string text) { frames_.push_back(std::move(text)); }

    // Wraps this error as the cause of a new, outer context text.
    [[nodiscard]] Error context(std::string outer) && {
        frames_.insert(frames_.begin(), std::move(outer));
        return std::move(*this);
    }
    [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    const std::string& outermost() const { return frames_.front(); }
    const std::vector<std::string>& frames() const { return frames_; }

    std::string joined() const {
        std::string out;
        for (const auto& frame : frames_) {
            if (!out.empty()) out += ": ";
            out += frame;
        }
        return out;
    }

private:
    std::vector<std::string> frames_;  // outermost first
};

// A value or an error chain.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

private:
    std::optional<Error> error_;
};

}  // namespace common
