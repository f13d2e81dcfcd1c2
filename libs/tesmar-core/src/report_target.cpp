#include "tesmar/report_target.hpp"

#include <sys/stat.h>

#include "common/atomic_file.hpp"
#include "common/utf8.hpp"

namespace tesmar {

common::Result<void> check_report_target(const std::filesystem::path& report, const std::filesystem::path& recording) {
    struct stat target {};
    struct stat source {};
    if (::stat(report.c_str(), &target) == 0 && ::stat(recording.c_str(), &source) == 0 &&
        target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return common::Error("the report would overwrite the recording: " + common::utf8_lossy(report.string()));
    return common::check_regular_target(report);
}

}  // namespace tesmar
