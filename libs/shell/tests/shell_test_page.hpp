#pragma once
#include "shell/assets.hpp"

namespace shell_test {
// The small page the shell's tests serve (tests/page).
const shell::EmbeddedAssetTable& test_page();
}  // namespace shell_test
