#include "platform/huge_page_allocator.hpp"

#include <new>
#include <sys/mman.h>

namespace platform {

void* map_huge_pages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    // Only a request: without huge pages the mapping works the same, just slower to fill.
    (void)::madvise(data, bytes, MADV_HUGEPAGE);
    return data;
}

void unmap_huge_pages(void* data, std::size_t bytes) noexcept {
    if (data != nullptr) ::munmap(data, bytes);
}

}  // namespace platform
