#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct EnvValue {
    enum class State { Absent, NotUnicode, Present };
    State state = State::Absent;
    std::string value;  // the raw bytes, whatever the state

    bool present() const { return state == State::Present; }
};

// An environment value with its "valid UTF-8" test, like a Windows program's text lookup.
EnvValue env_value(std::string_view name);
// The value when present and valid UTF-8.
std::optional<std::string> env_text(std::string_view name);

}  // namespace platform
