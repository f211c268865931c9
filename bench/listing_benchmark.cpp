// The category listing over the scripted device enumerator, with standard
// output on /dev/null: the time per device, and the heap held while listing.
// Both should stay flat as the device count grows: each device's objects and
// strings are gone before the next one is fetched.
#include "device_listing.h"

#include "scripted_device_enum.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// Bytes allocated through operator new and not yet freed, and the most ever.
size_t heapHeld = 0;
size_t heapPeak = 0;

void* Allocate(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    heapHeld += malloc_usable_size(block);
    heapPeak = heapHeld > heapPeak ? heapHeld : heapPeak;
    return block;
}

void Free(void* block) noexcept
{
    if (block != nullptr) {
        heapHeld -= malloc_usable_size(block);
        std::free(block);
    }
}

void ListingOfDevices(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    DeviceScript script;
    script.video.devices.assign(count, Named(u"USB2.0 HD UVC WebCam (Integrated Camera)"));
    ScriptedDeviceEnum devices(script);
    CoInitialize(nullptr);

    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);

    const size_t before = heapHeld;
    heapPeak = heapHeld;
    for (auto _ : state) {
        ListCategoryDevices(CLSID_VideoInputDeviceCategory);
    }
    const size_t peak = heapPeak - before;
    const size_t left = heapHeld - before;

    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
    CoUninitialize();

    state.counters["per_device"] = benchmark::Counter(static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_heap_B"] = static_cast<double>(peak);
    state.counters["peak_heap_B_per_device"] = static_cast<double>(peak) / static_cast<double>(count);
    state.counters["heap_left_B"] = static_cast<double>(left);
}

BENCHMARK(ListingOfDevices)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(size_t size)
{
    return Allocate(size);
}

void* operator new[](size_t size)
{
    return Allocate(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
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

BENCHMARK_MAIN();
