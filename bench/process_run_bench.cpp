// A command run for the game (`$zub.exec`): its own group, no inherited
// descriptor, the wait for the shell alone, and the look at its group when
// the shell exits (whether anything it started lives on). Baseline, in the
// same run: the bare spawn of the same shell and a wait for it. Target: the
// cost over the baseline stays within a few milliseconds a command.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include "platform/process_run.h"

extern char **environ;

namespace {

void BM_ProcessRunTrue(benchmark::State &state)
{
    process_result r;
    for (auto _ : state) {
        if (!process_run("true", false, &r))
            state.SkipWithError("no process");
    }
}
BENCHMARK(BM_ProcessRunTrue)->Unit(benchmark::kMicrosecond);

void BM_BareSpawnTrue(benchmark::State &state)
{
    char sh[] = "sh", dash_c[] = "-c", command[] = "true";
    char *argv[] = {sh, dash_c, command, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("no process");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
