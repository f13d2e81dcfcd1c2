#include "platform/registry.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "reg_file.hpp"

namespace platform::registry {

namespace {

constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// The hive file's bytes, or the status a Windows open would give for the failure.
Status read_hive_file(const std::filesystem::path& file, std::string& bytes) {
    if (file.empty()) return kFileNotFound;
    // Opened without blocking, so that a named pipe there cannot hold up the caller; anything
    // but a regular file is no hive.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return errno == EACCES ? kAccessDenied : kFileNotFound;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kFileNotFound;
    char chunk[65536];
    for (;;) {
        auto n = read_full(fd.get(), chunk, sizeof chunk);
        if (!n) return kFileNotFound;  // a folder, or a read error: no hive there
        bytes.append(chunk, *n);
        if (*n < sizeof chunk) return kSuccess;
    }
}

}  // namespace

struct Key::Values {
    KeyValues by_name;
};

Key::Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

bool Key::is_open() const { return values_ != nullptr; }

Hive current_user() {
    const auto config = config_home();
    return {config ? *config / "quellwise" / "registry.reg" : std::filesystem::path(), kCurrentUser};
}

Hive local_machine() { return {"/etc/quellwise/registry.reg", kLocalMachine}; }

Status open_key(const Hive& hive, std::string_view subkey, Key& out) {
    out = Key();
    std::string bytes;
    if (const Status status = read_hive_file(hive.file, bytes); status != kSuccess) return status;
    const auto keys = parse_reg_file(bytes, hive.root);
    if (!keys) return kFileNotFound;
    // The root always exists, even in a file without sections.
    const std::string path = fold_name(subkey);
    const auto found = keys->find(path);
    if (found == keys->end() && !path.empty()) return kFileNotFound;
    out.values_ = std::make_unique<Key::Values>();
    if (found != keys->end()) out.values_->by_name = found->second;
    return kSuccess;
}

Status query_value(const Key& key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) {
    if (!key.values_) return kInvalidHandle;
    if (data != nullptr && size == nullptr) return kInvalidParameter;
    const auto found = key.values_->by_name.find(fold_name(name));
    if (found == key.values_->by_name.end()) return kFileNotFound;
    const Value& value = found->second;
    const auto needed = static_cast<std::uint32_t>(value.bytes.size());
    if (type != nullptr) *type = value.type;
    if (size == nullptr) return kSuccess;
    const std::uint32_t capacity = *size;
    *size = needed;
    if (data == nullptr) return kSuccess;
    if (capacity < needed) return kMoreData;
    if (needed != 0) std::memcpy(data, value.bytes.data(), needed);
    return kSuccess;
}

}  // namespace platform::registry
