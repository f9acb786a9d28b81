// bench-screen [SECONDS]: korvane-screen's capture road in one process on the stand-in, 1280 x 720 at
// 30 frames a second: frames written per second, capture-to-written latency (median, 99th
// percentile) and CPU time per frame, split into rendering the simulated frame and JPEG compression
// (the stand-in's share, counted by simulation/capture_stats.h), output (the gOut thread), the rest of
// the program's own work (its sample handler and encoder callback, timed where the stand-in calls
// them), and the stand-in's plumbing (total process CPU less all of those and less this reader).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "KCCapture.h"
#include "arguments.h"
#include "packet_stream.h"
#include "simulation/capture_stats.h"
#include "simulation/world.h"
#include "testing/stdout_capture.h"

namespace {

double wallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

uint64_t processCPUNanos() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_usec) * 1000u; };
    return ns(u.ru_utime) + ns(u.ru_stime);
}

uint64_t outThreadCPUNanos() {
    uint64_t ns = 0;
    dispatch_sync(gOut, [&] { ns = threadCPUNanos(); });
    return ns;
}

// What the reader of standard output saw while measuring.
struct Seen {
    std::mutex mutex;
    bool measuring = false;
    std::vector<double> latencies;
    uint64_t frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // A day at most: a longer run tells nothing more.
    const double seconds = seconds_argument(
        argc, argv, "bench-screen [SECONDS]  (more than 0, at most 86400; default 10)", 10, 86400);
    platform::world().reset({{"displays",
                              {{{"id", 1},
                                {"main", true},
                                {"bounds", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                                {"modes", {{{"width", 1920}, {"height", 1080}}}}}}}});
    createOut();
    // The report goes where standard output went before.
    Seen seen;
    StdoutCapture out([&seen](Packet&& p) {
        const double now = wallMs();
        std::lock_guard lock(seen.mutex);
        if (p.type == 'F' && seen.measuring) {
            ++seen.frames;
            seen.latencies.push_back(now - p.time);
        }
    });

    auto capture = std::make_shared<KCCapture>();
    capture->setDisplayId(1);
    capture->setFps(30);
    capture->setWidth(1280);
    capture->start();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const CaptureStats stats0 = captureStats();
    const uint64_t cpu0 = processCPUNanos(), out0 = outThreadCPUNanos(), reader0 = out.readerCPUNanos();
    {
        std::lock_guard lock(seen.mutex);
        seen.measuring = true;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::lock_guard lock(seen.mutex);
    seen.measuring = false;
    const CaptureStats stats1 = captureStats();
    const uint64_t cpu1 = processCPUNanos(), out1 = outThreadCPUNanos(), reader1 = out.readerCPUNanos();

    std::vector<double> l = seen.latencies;
    std::sort(l.begin(), l.end());
    auto pct = [&](double q) {
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(q * double(l.size())))];
    };
    const double frames = std::max<double>(1, double(seen.frames));
    const double render = double(stats1.renderNanos - stats0.renderNanos) / frames / 1e6;
    const double jpeg = double(stats1.jpegNanos - stats0.jpegNanos) / frames / 1e6;
    const double output = double(out1 - out0) / frames / 1e6;
    const double readerMs = double(reader1 - reader0) / frames / 1e6;
    const double total = double(cpu1 - cpu0) / frames / 1e6;
    const double handler = double(stats1.sampleHandlerNanos - stats0.sampleHandlerNanos) / frames / 1e6;
    const double callback = double(stats1.outputCallbackNanos - stats0.outputCallbackNanos) / frames / 1e6;
    const double plumbing = total - render - jpeg - output - handler - callback - readerMs;
    std::printf("korvane-screen capture road, 1280 x 720 at 30 fps, %g s measured\n", seconds);
    std::printf("  frames written: %.0f (%.2f per second)\n", frames, frames / seconds);
    std::printf("  capture-to-written latency: median %.2f ms, p99 %.2f ms (frame interval 33.33 ms)\n",
                pct(0.5), pct(0.99));
    std::printf("  CPU per frame: rendering %.3f ms, JPEG encoding %.3f ms, output %.3f ms\n", render, jpeg,
                output);
    std::printf("    program's own work besides output: sample handler %.3f ms, encoder callback %.3f ms\n",
                handler, callback);
    std::printf("    the stand-in's queues, threads and buffers: %.3f ms\n", plumbing);
    std::printf("  program's own work (handler + callback + output) = %.2f %% of the JPEG encoder's time\n",
                100 * (handler + callback + output) / std::max(jpeg, 1e-9));
    std::printf("  everything but rendering and JPEG = %.2f %% of the JPEG encoder's time\n",
                100 * (handler + callback + output + plumbing) / std::max(jpeg, 1e-9));
    std::fflush(stdout);
    _exit(0);  // the capture's threads keep running; nothing needs tearing down
}
