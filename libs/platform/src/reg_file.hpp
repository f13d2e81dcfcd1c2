#pragma once
// The reader of Windows ".reg" export files behind the registry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

struct Value {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// Values by folded name; the default value ("@") has the empty name.
using KeyValues = std::map<std::string, Value>;

// Keys by folded path below the hive's root ("software\quellwise"); the root itself is "".
// A key's parents exist whenever it does.
using HiveKeys = std::map<std::string, KeyValues>;

// Registry names compare without regard to case.
std::string fold_name(std::string_view name);

// Reads a ".reg" file (UTF-16LE with BOM, or UTF-8 with or without BOM). Only sections under
// `root` count; a line that cannot be read is skipped. Nothing when the file does not start with
// the "Windows Registry Editor Version 5.00" header.
std::optional<HiveKeys> parse_reg_file(std::string_view file_bytes, std::string_view root);

}  // namespace platform::registry
