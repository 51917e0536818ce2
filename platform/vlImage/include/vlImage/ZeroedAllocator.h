#pragma once

#include <vlImage/vlImageExport.h>

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace com::velorn::imaging {

// Memory that comes zeroed from the system, for voxel storage: a large block is mapped fresh
// (zero pages, each made real by the first write to it, so that the workers filling a volume
// share that cost instead of one pass writing zeros first) and advised to use huge pages; a small
// one comes from calloc. allocateZeroedBytes throws std::bad_alloc when the system has no memory
// to give; freeZeroedBytes takes the same byte count.
VLIMAGE_API void* allocateZeroedBytes(std::size_t bytes);
VLIMAGE_API void freeZeroedBytes(void* memory, std::size_t bytes) noexcept;

// A standard allocator over allocateZeroedBytes whose construct() leaves values of trivial types
// as the zeroed memory has them, so that resizing an empty vector writes nothing. Only for
// vectors sized once while empty: one shrunk and grown again within its capacity keeps the old
// values in the regrown part.
template <class T>
class ZeroedAllocator {
public:
    using value_type = T;

    ZeroedAllocator() noexcept = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateZeroedBytes(n * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t n) noexcept { freeZeroedBytes(memory, n * sizeof(T)); }

    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        if constexpr (!std::is_trivially_default_constructible_v<U>) ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Arguments>
    void construct(U* at, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }

    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) noexcept { return true; }
    friend bool operator!=(const ZeroedAllocator&, const ZeroedAllocator&) noexcept { return false; }
};

} // namespace com::velorn::imaging
