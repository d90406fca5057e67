// The engine's Random against the interpreter's own random gem, in one
// process: two interpreters, one as mrb_open leaves it (the gem) and one
// after random_gem_init, timed in alternating rounds of the same Ruby loop.
// Each benchmark iteration is one round on each; the counters give the
// median calls per second of both and their ratio (ours / gem).
//
// Targets: rand, rand(100) and Random#rand(100) at least 0.9 of the gem;
// shuffle! of 1,000 elements at least 0.6 (MT19937 costs more per draw than
// the gem's generator).
#include <benchmark/benchmark.h>

#include <mruby.h>
#include <mruby/compile.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ruby/random.h"

namespace {

const char *const LOOPS = R"RUBY(
$r = Random.new(1)
$a = (1..1000).to_a
def bench_rand(n); i = 0; while i < n; rand; i += 1; end; end
def bench_rand_100(n); i = 0; while i < n; rand(100); i += 1; end; end
def bench_random_rand_100(n); r = $r; i = 0; while i < n; r.rand(100); i += 1; end; end
def bench_shuffle(n); a = $a; i = 0; while i < n; a.shuffle!; i += 1; end; end
)RUBY";

const char *const LOOP_NAMES[] = {"bench_rand", "bench_rand_100", "bench_random_rand_100", "bench_shuffle"};
const mrb_int CALLS_PER_ROUND[] = {50000, 50000, 50000, 500};

double round_rate(mrb_state *mrb, const char *loop, mrb_int calls)
{
    auto start = std::chrono::steady_clock::now();
    mrb_funcall(mrb, mrb_top_self(mrb), loop, 1, mrb_int_value(mrb, calls));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (double)calls / seconds;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_RandomAgainstGem(benchmark::State &state)
{
    const int which = (int)state.range(0);
    mrb_state *gem = mrb_open();
    mrb_state *ours = mrb_open();
    random_gem_init(ours);
    mrb_load_string(gem, LOOPS);
    mrb_load_string(ours, LOOPS);
    if (gem->exc || ours->exc) {
        state.SkipWithError("the benchmark loops did not load");
    } else {
        std::vector<double> gem_rates, our_rates;
        for (auto _ : state) {
            gem_rates.push_back(round_rate(gem, LOOP_NAMES[which], CALLS_PER_ROUND[which]));
            our_rates.push_back(round_rate(ours, LOOP_NAMES[which], CALLS_PER_ROUND[which]));
        }
        double g = median(gem_rates), o = median(our_rates);
        state.counters["gem_calls_per_s"] = g;
        state.counters["our_calls_per_s"] = o;
        state.counters["ratio"] = g > 0 ? o / g : 0.0;
    }
    mrb_close(gem);
    mrb_close(ours);
    state.SetLabel(LOOP_NAMES[which]);
}

} // namespace

BENCHMARK(BM_RandomAgainstGem)->DenseRange(0, 3)->Iterations(61)->Unit(benchmark::kMillisecond);
