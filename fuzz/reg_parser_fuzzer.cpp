// A ".reg" policy file of any bytes through the registry's file reader, read for both hives' roots:
// no crash, and every key that is read has its parents and a name in folded form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "reg_file.hpp"

namespace {

void check_hive(const platform::registry::HiveKeys& keys) {
    for (const auto& [path, values] : keys) {
        FUZZ_CHECK(platform::registry::fold_name(path) == path);
        const auto slash = path.rfind('\\');
        if (!path.empty()) FUZZ_CHECK(keys.contains(slash == std::string::npos ? "" : path.substr(0, slash)));
        for (const auto& [name, value] : values) FUZZ_CHECK(platform::registry::fold_name(name) == name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string_view root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        if (const auto keys = platform::registry::parse_reg_file(bytes, root)) check_hive(*keys);
    }
    return 0;
}
