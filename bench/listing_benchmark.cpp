// The category listing over the scripted device enumerator, with standard
// output on /dev/null: the time per device, and the heap held while listing.
// Both should stay flat as the device count grows: each device's objects and
// strings are gone before the next one is fetched.
#include "device_listing.h"

#include "heap_probe.h"
#include "scripted_device_enum.h"
#include "stdout_capture.h"

#include <benchmark/benchmark.h>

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

    const int null = ::open("/dev/null", O_WRONLY);
    size_t peak = 0;
    size_t left = 0;
    RunWithStdoutOn(null, [&] {
        const size_t before = HeapHeld();
        ResetHeapPeak();
        for (auto _ : state) {
            ListCategoryDevices(CLSID_VideoInputDeviceCategory, nullptr);
        }
        peak = HeapPeak() - before;
        left = HeapHeld() - before;
    });
    ::close(null);
    CoUninitialize();

    state.counters["per_device"] = benchmark::Counter(static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_heap_B"] = static_cast<double>(peak);
    state.counters["heap_left_B"] = static_cast<double>(left);
}

BENCHMARK(ListingOfDevices)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
