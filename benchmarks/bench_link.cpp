// Frame encoding and decoding of the controller link, in bytes per second,
// next to what the 460800-baud line carries (8N1: ten bits a byte).
#include "ProcBusFramer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
const double LINE_BYTES_PER_SEC = 460800.0 / 10.0;

PROCBUS_MSG message(int length)
{
    PROCBUS_MSG m;
    m.id = 0x22;
    m.length = uint8_t(length);
    // The pattern differs from byte to byte and wraps at 256: index 8 gives 255, index 9 gives 286
    // - 256 = 30.
    for (int i = 0; i < length; ++i)
        m.data[i] = uint8_t(i * 31 + 7);
    return m;
}

void report(benchmark::State &state, int frameBytes)
{
    // Counts whole encoded frames, framing bytes included, so the figure compares directly with
    // the line rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * frameBytes);
    state.counters["line_bytes_per_second"] = LINE_BYTES_PER_SEC;
    // The library multiplies this value by the iterations and divides by the time: a 46-byte frame
    // fills the line for about 1 ms, so handling it in 1 us shows as roughly 1000.
    state.counters["times_line_rate"] =
        benchmark::Counter(double(frameBytes) / LINE_BYTES_PER_SEC, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode(benchmark::State &state)
{
    const PROCBUS_MSG m = message(int(state.range(0)));
    uint8_t buf[ProcBusFramer::TX_BUFFER_SIZE];
    int n = 0;
    for (auto _ : state) {
        n = ProcBusFramer::encode(m, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    report(state, n);
}

void BM_Decode(benchmark::State &state)
{
    const PROCBUS_MSG m = message(int(state.range(0)));
    uint8_t frame[ProcBusFramer::TX_BUFFER_SIZE];
    const int n = ProcBusFramer::encode(m, frame, sizeof frame);
    // One framer takes the frames back to back, so each must leave it ready for the next.
    ProcBusFramer rx;
    int good = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            good += rx.push(frame[i]) == ProcBusFramer::RX_GOOD;
        benchmark::DoNotOptimize(good);
    }
    // Each pass feeds exactly one frame, so the good count must equal the iterations.
    if (good != int(state.iterations()))
        state.SkipWithError("a frame was not decoded");
    report(state, n);
}
}

BENCHMARK(BM_Encode)->Arg(0)->Arg(12)->Arg(27)->Arg(60);
BENCHMARK(BM_Decode)->Arg(0)->Arg(12)->Arg(27)->Arg(60);
BENCHMARK_MAIN();
