// The per-sprite cost of the texture atlas: 9,000 String paths looked up in
// a 1,000-key atlas (hd on) against the same lookups in an empty one (hd
// off), the simulation's share of the sprites benchmark's atlas run.
#include <benchmark/benchmark.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include "render/texture_atlas.h"

namespace {

const char *const ATLAS = R"RUBY(
atlas = {}
1000.times do |i|
  info = {}
  [100, 125, 150, 200, 250, 300, 400].each { |s| info[:"texture_#{s}"] = "sprites/atlas/s#{i}@200.png" }
  [100, 125, 150, 200, 250, 300, 400].each { |s| info[:"texture_#{s}_scale_enum"] = 200 }
  atlas["sprites/atlas/s#{i}.png"] = info
end
$paths = (0...9000).map { |i| "sprites/atlas/s#{i % 1000}.png" }
atlas
)RUBY";

void BM_TextureAtlasLookup9000(benchmark::State &state)
{
    const bool filled = state.range(0) != 0;
    mrb_state *mrb = mrb_open();
    mrb_value atlas = mrb_load_string(mrb, ATLAS);
    texture_atlas_clear();
    if (filled) texture_atlas_fill(mrb, atlas);
    mrb_value paths = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$paths"));
    const mrb_int n = RARRAY_LEN(paths);
    for (auto _ : state) {
        int found = 0;
        for (mrb_int i = 0; i < n; i++) {
            texture_atlas_variants v;
            found += texture_atlas_lookup(RARRAY_PTR(paths)[i], &v);
            benchmark::DoNotOptimize(v);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(filled ? "1000-key atlas (hd on)" : "empty atlas (hd off)");
    texture_atlas_clear();
    mrb_close(mrb);
}

} // namespace

BENCHMARK(BM_TextureAtlasLookup9000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
