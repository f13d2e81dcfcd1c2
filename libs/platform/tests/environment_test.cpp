/*
 * Runs env_value and env_text over a table of values, each set or unset through ScopedEnv.
 * env_value gives the state and the raw bytes, empty when unset, even when the bytes are not valid
 * UTF-8. env_text gives the text only in the Present state.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"

namespace platform {
namespace {

constexpr const char* kName = "TESMAR_PLATFORM_TEST_VALUE";

TEST(Environment, ValueWithItsUtf8Test) {
    struct Case {
        std::optional<std::string> set;
        EnvValue::State state;
    };
    const Case cases[] = {
        {std::nullopt, EnvValue::State::Absent},
        {"", EnvValue::State::Present},
        {"plain", EnvValue::State::Present},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", EnvValue::State::Present},
        {"bad \xFF byte", EnvValue::State::NotUnicode},
        {"cut \xC3", EnvValue::State::NotUnicode},
        {"surrogate \xED\xA0\x80", EnvValue::State::NotUnicode},
    };
    for (const auto& c : cases) {
        test_support::ScopedEnv env(kName, c.set);
        const auto value = env_value(kName);
        EXPECT_EQ(value.state, c.state) << c.set.value_or("(unset)");
        // The bytes come back unchanged in every state.
        EXPECT_EQ(value.value, c.set.value_or(""));
        const auto text = env_text(kName);
        EXPECT_EQ(text.has_value(), c.state == EnvValue::State::Present);
        if (text) {
            EXPECT_EQ(*text, *c.set);
        }
    }
}

}  // namespace
}  // namespace platform
