// Many cvar names that nothing registers (a long cvars file, a command line
// of --set): each is kept as a pending value. Target: 100,000 names in well
// under a second; the baseline below is the former list searched name by
// name, measured in the same run.
#include <benchmark/benchmark.h>

#include <SDL_stdinc.h>

#include <string>
#include <vector>

#include "core/cvar.h"

namespace {

std::vector<std::string> unknown_names(int count)
{
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; i++) names.push_back("mod.setting_" + std::to_string(i));
    return names;
}

void BM_CvarPendingNames(benchmark::State &state)
{
    std::vector<std::string> names = unknown_names((int)state.range(0));
    for (auto _ : state) {
        for (const std::string &name : names) cvar_set(name.c_str(), "1");
        state.PauseTiming();
        cvar_quit();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CvarPendingNames)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the former pending list, newest first, searched before each insert.
struct listed {
    char *name, *value;
    listed *next;
};

void BM_CvarPendingListBaseline(benchmark::State &state)
{
    std::vector<std::string> names = unknown_names((int)state.range(0));
    for (auto _ : state) {
        listed *head = nullptr;
        for (const std::string &name : names) {
            listed *found = nullptr;
            for (listed *e = head; e && !found; e = e->next)
                if (SDL_strcmp(e->name, name.c_str()) == 0) found = e;
            if (found) continue;
            listed *e = (listed *)SDL_calloc(1, sizeof(listed));
            e->name = SDL_strdup(name.c_str());
            e->value = SDL_strdup("1");
            e->next = head;
            head = e;
        }
        state.PauseTiming();
        while (head) {
            listed *next = head->next;
            SDL_free(head->name);
            SDL_free(head->value);
            SDL_free(head);
            head = next;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CvarPendingListBaseline)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
