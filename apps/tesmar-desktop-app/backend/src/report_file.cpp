#include "report_file.hpp"

#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"

namespace desktop {

common::Result<void> write_report_file(const std::filesystem::path& target, std::string_view html) {
    if (target.native().find('\0') != std::string::npos) return common::Error(common::os_error_text(EINVAL));
    return common::write_file_atomically(target, html);
}

}  // namespace desktop
