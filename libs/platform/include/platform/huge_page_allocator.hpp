#pragma once
// Storage for a large buffer that is filled once from start to end: an anonymous mapping of its
// own, which the kernel is asked to back with transparent huge pages. Under a hypervisor with
// shadow paging the first touch of every 4 KiB page is a trip to the hypervisor (measured: 0.8 s of
// CPU to fill 77 MB, 0.04 s in 2 MiB pages), and that touch happens on the thread that fills it.

#include <cstddef>

namespace platform {

// A fresh zero-filled mapping of `bytes` bytes, huge pages requested where the kernel allows;
// throws std::bad_alloc when none can be made.
void* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(void* data, std::size_t bytes) noexcept;

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(map_huge_pages(count * sizeof(T))); }
    void deallocate(T* data, std::size_t count) noexcept { unmap_huge_pages(data, count * sizeof(T)); }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
