#pragma once
// A small read-only registry over files in the Windows ".reg" export format, with the open and
// query semantics of RegOpenKeyExW and RegQueryValueExW (missing key or value, the more-data
// answer and retry). HKEY_CURRENT_USER is ${XDG_CONFIG_HOME:-$HOME/.config}/quellwise/registry.reg,
// HKEY_LOCAL_MACHINE is /etc/quellwise/registry.reg; a hive is just its file, so tests hand in
// their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace platform::registry {

using Status = std::int32_t;
inline constexpr Status kSuccess = 0;          // ERROR_SUCCESS
inline constexpr Status kFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr Status kAccessDenied = 5;     // ERROR_ACCESS_DENIED
inline constexpr Status kInvalidHandle = 6;    // ERROR_INVALID_HANDLE
inline constexpr Status kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr Status kMoreData = 234;       // ERROR_MORE_DATA

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

struct Hive {
    std::filesystem::path file;
    // The root name the file's sections are written under ("HKEY_CURRENT_USER").
    std::string_view root;
};

Hive current_user();
Hive local_machine();

class Key {
public:
    Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    ~Key();  // RegCloseKey
    bool is_open() const;

private:
    friend Status open_key(const Hive&, std::string_view, Key&);
    friend Status query_value(const Key&, std::string_view, std::uint32_t*, std::uint8_t*, std::uint32_t*);
    struct Values;
    std::unique_ptr<Values> values_;
};

// RegOpenKeyExW: the key's path below the hive ("Software\Quellwise"; "" is the hive's root),
// case-insensitive (ASCII letters). A missing hive file (or a folder), a file without the
// ".reg" header, or a missing key answers kFileNotFound (kAccessDenied when the file may not be
// read), and leaves `out` closed.
Status open_key(const Hive& hive, std::string_view subkey, Key& out);

// RegQueryValueExW: value names are case-insensitive ("" is the default value). With `data` null,
// reports the size only. A buffer smaller than the value answers kMoreData with the needed size
// in *size (and the type). A missing value answers kFileNotFound, a key that is not open
// kInvalidHandle, `data` without `size` kInvalidParameter.
Status query_value(const Key& key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size);

}  // namespace platform::registry
