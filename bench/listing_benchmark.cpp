// The category listing over the scripted device enumerator, with standard
// output on /dev/null: the time per device, and the heap held while listing.
// Both should stay flat as the device count grows: each device's objects and
// strings are gone before the next one is fetched.
#include "device_listing.h"

#include "heap_probe.h"
#include "scripted_device_enum.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

    const size_t before = HeapHeld();
    ResetHeapPeak();
    for (auto _ : state) {
        ListCategoryDevices(CLSID_VideoInputDeviceCategory);
    }
    const size_t peak = HeapPeak() - before;
    const size_t left = HeapHeld() - before;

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

BENCHMARK_MAIN();
