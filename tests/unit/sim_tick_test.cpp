// The simulation tick's own failure path: no command buffer to be had.
#include <gtest/gtest.h>

#include <SDL.h>

#include "core/engine.h"
#include "core/sim.h"
#include "core/threadstream.h"

namespace {

SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;

void *failing_calloc(size_t, size_t) { return nullptr; }
void *failing_malloc(size_t) { return nullptr; }

} // namespace

TEST(SimTickNoBuffer, EndsTheSimulationWithAFailureExitCode)
{
    threadstream_pool_init();
    SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
    // Out of memory: the pool is empty and no new buffer can be made. No
    // Ruby runs, so the tick needs no interpreter.
    SDL_SetMemoryFunctions(failing_malloc, failing_calloc, real_realloc, real_free);
    int result = sim_tick();
    SDL_SetMemoryFunctions(real_malloc, real_calloc, real_realloc, real_free);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sim_exit_code, 1);
    EXPECT_EQ(render_current_commands, nullptr);
    sim_exit_code = 0;
    threadstream_pool_quit();
}
