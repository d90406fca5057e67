// A frame's worth of command records written and read back through a pooled
// buffer: after the first rounds this must allocate nothing.
#include <benchmark/benchmark.h>

#include "core/threadstream.h"

static void BM_ThreadstreamFrameRoundTrip(benchmark::State &state)
{
    threadstream_pool_init();
    const int records = (int)state.range(0);
    for (auto _ : state) {
        threadstream *buf = threadstream_get();
        for (int i = 0; i < records; i++) {
            threadstream_write_int(buf, 2);
            threadstream_write_float(buf, (float)i);
            threadstream_write_float(buf, 1.5f);
            threadstream_write_string(buf, "sprites/player.png");
        }
        uint32_t n = 0;
        while (!threadstream_at_end(buf)) {
            n += threadstream_read_int(buf);
            threadstream_read_float(buf);
            threadstream_read_float(buf);
            threadstream_read_string(buf, nullptr);
        }
        benchmark::DoNotOptimize(n);
        threadstream_release(buf);
    }
    state.SetItemsProcessed(state.iterations() * records);
    threadstream_pool_quit();
}
BENCHMARK(BM_ThreadstreamFrameRoundTrip)->Arg(100)->Arg(10000);
