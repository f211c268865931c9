/*
 * Routes the replaced operators new and delete through Allocate and Free, which share a running
 * total of held bytes and its peak.
 */
#include "heap_probe.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

size_t held = 0;
size_t peak = 0;
bool failNothrowArrays = false;

void* Allocate(size_t size) noexcept
{
    // malloc(0) may return null, which would pass for running out of memory.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        // The usable size can exceed the request, but Free can ask for the same figure again, so
        // the total balances.
        held += malloc_usable_size(block);
        peak = held > peak ? held : peak;
    }
    return block;
}

void* AllocateOrThrow(size_t size)
{
    void* block = Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void Free(void* block) noexcept
{
    if (block != nullptr) {
        held -= malloc_usable_size(block);
        std::free(block);
    }
}

} // namespace

size_t HeapHeld()
{
    return held;
}

size_t HeapPeak()
{
    return peak;
}

void ResetHeapPeak()
{
    // Restarts from what is held now, since blocks still alive count towards the next peak.
    peak = held;
}

void FailNothrowArrayAllocations(bool fail)
{
    failNothrowArrays = fail;
}

void* operator new(size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    // The other forms keep working, so containers can still allocate.
    return failNothrowArrays ? nullptr : Allocate(size);
}

void operator delete(void* block) noexcept
{
    Free(block);
}

void operator delete[](void* block) noexcept
{
    Free(block);
}

void operator delete(void* block, size_t) noexcept
{
    Free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    Free(block);
}
