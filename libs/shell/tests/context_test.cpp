/*
 * Pins three parts of building the application context: strict semantic-version parsing that
 * writes back the same text, parsing of a development server URL, and running the context factory
 * on a thread with at least an 8 MiB stack. A failure in that factory ends the process with code
 * 101 and prints the error message.
 */
#include <pthread.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/context.hpp"

namespace {

TEST(SemVer, ParsesAndWritesBack) {
    const auto v = shell::parse_semver("0.6.0");
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 6u);
    EXPECT_EQ(v.patch, 0u);
    EXPECT_TRUE(v.pre_release.empty() && v.build.empty());
    EXPECT_EQ(v.text(), "0.6.0");
    const auto full = shell::parse_semver("1.2.3-rc.1+build-7");
    EXPECT_EQ(full.pre_release, "rc.1");
    EXPECT_EQ(full.build, "build-7");
    EXPECT_EQ(full.text(), "1.2.3-rc.1+build-7");
    // The parser refuses: fewer or more than three parts, leading zeros, non-digits, a sign, an
    // empty pre-release or build, an empty identifier between dots, trailing space, and a number
    // too large to hold.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "-1.2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                            "1.2.3 ", "99999999999999999999.0.0"}) {
        EXPECT_THROW(shell::parse_semver(bad), std::invalid_argument) << bad;
    }
}

TEST(Url, ParsesDevelopmentServer) {
    const auto url = shell::parse_url("http://localhost:1428/");
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "localhost");
    EXPECT_EQ(url.port, 1428);
    EXPECT_EQ(url.path, "/");
    for (const char* bad : {"localhost:1428", "http://", "http://:80/", "http://h:99999/", "http://h:x/"}) {
        EXPECT_THROW(shell::parse_url(bad), std::invalid_argument) << bad;
    }
}

TEST(ContextThread, RunsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    const auto context = shell::build_on_context_thread([&] {
        pthread_attr_t attr;
        // The stack size is read inside the factory, so it belongs to the thread that builds the
        // context.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        shell::ApplicationContext c;
        c.config.identifier = "built";
        return c;
    });
    EXPECT_EQ(context.config.identifier, "built");
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThreadDeathTest, FailureWhileBuildingExitsWith101) {
    EXPECT_EXIT(shell::build_on_context_thread([]() -> shell::ApplicationContext {
                    throw std::invalid_argument("not a semantic version: x");
                }),
                ::testing::ExitedWithCode(101),
                "the generated context panicked during creation: not a semantic version: x\n");
}

}  // namespace
