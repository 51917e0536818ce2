#include <vlImage/ZeroedAllocator.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace com::velorn::imaging {

namespace {

// Under AddressSanitizer every block comes from calloc, so that the sanitizer's allocator sees
// it: its leak check and the allocation limits of fuzzing count what mappings would hide.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

// Blocks from this size on are mapped from the system; below it calloc is quicker.
constexpr std::size_t kSmallestMappedBlock = std::size_t(1) << 20;
// Mapped blocks start and end on huge-page boundaries, so that every page of them can be huge.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t mappedLength(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* allocateZeroedBytes(std::size_t bytes)
{
    if (!kMapLargeBlocks || bytes < kSmallestMappedBlock) {
        void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t length = mappedLength(bytes), reserved = length + kHugePage;
    void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (start + reserved > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), start + reserved - aligned - length);
    // Advice only: without huge pages the block is as good, its pages are only smaller.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void freeZeroedBytes(void* memory, std::size_t bytes) noexcept
{
    if (memory == nullptr) return;
    if (!kMapLargeBlocks || bytes < kSmallestMappedBlock) {
        std::free(memory);
        return;
    }
    ::munmap(memory, mappedLength(bytes));
}

} // namespace com::velorn::imaging
