// The whole Content Credentials reader over one file: container, JUMBF, CBOR, COSE,
// certificates and hashes, then the manifests' JSON.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "c2pa/reader.hpp"

namespace {

// A file in memory; the reader opens it by path like any recording.
int memory_file() {
    static const int fd = memfd_create("c2pa-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    auto result = c2pa::Reader::open("/proc/self/fd/" + std::to_string(fd), c2pa::Settings{});
    if (auto* reader = std::get_if<c2pa::Reader>(&result)) {
        for (const auto& [label, manifest] : reader->manifests()) (void)c2pa::Reader::compact_json(manifest);
    }
    return 0;
}
