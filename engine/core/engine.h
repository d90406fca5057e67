#pragma once
// The engine's entry, start-up, main loop and shutdown, and the one global
// runtime record that start-up fills and the simulation thread reads.

#include <SDL.h>
#include <mruby.h>
#include <physfs.h>
#include <stdint.h>

enum {
    CONTROLLER_KEY_SLOTS = 30,
    PLAYER_COUNT = 4,
    // Slot 5 of player one's key table doubles as the quit request.
    QUIT_REQUEST_SLOT = 5,
};

struct engine_runtime_record {
    int32_t controller_key_states[PLAYER_COUNT][CONTROLLER_KEY_SLOTS];
    int32_t controller_axes[PLAYER_COUNT][4];
    mrb_state *mrb;
    mrb_value runtime;
    struct RClass *ffi_module;
    struct RClass *ffi_file_class;
    struct RClass *ffi_misc_class;
    struct RClass *ffi_mrb_class;
    struct RClass *ffi_draw_class;
    mrb_value ffi_draw;
    struct RClass *ffi_compiler_class;
    struct RClass *fn_ruby_class;
    struct RClass *hash_class;
    struct RClass *zub_module;
    struct RClass *open_entity_class;
    struct RClass *strict_entity_class;
    struct RClass *geometry_module;
    struct RClass *vec2_class, *mat2_class, *vec3_class, *mat3_class, *vec4_class, *mat4_class;
    struct RClass *value_type_module;
    struct RClass *struct_class;
    struct RClass *enumerable_module;
    struct RClass *array_class;
    mrb_value argv_string;
    mrb_value program_path;
    char *game_dir;
    char *base_dir;
    int32_t production;
};

extern engine_runtime_record engine_runtime;

// Shared by the main and simulation threads; only atomic get and set.
struct engine_flags_record {
    SDL_atomic_t reset_pacing;
    SDL_atomic_t pause_simulation;
    SDL_atomic_t start_gate;
    SDL_atomic_t start_gate_request;
    SDL_atomic_t window_resized;
};

extern engine_flags_record engine_flags;
extern SDL_atomic_t engine_quit;

// What the command line asked for, kept for tests of the scan.
struct engine_cmdline {
    const char *game_dir;   // first non-option argument, or null
    bool production;
    const char *failure;    // start-up failure message, or null
};

// Scans argv left to right, applying options through cvar_set.
engine_cmdline engine_scan_command_line(int argc, char **argv);

[[noreturn]] void engine_main(int argc, char **argv);
void engine_startup(int argc, char **argv);
[[noreturn]] void engine_startup_failure(const char *format, ...) SDL_PRINTF_VARARG_FUNC(1);
[[noreturn]] void engine_run();
void engine_shutdown();

// PhysicsFS allocates through SDL's allocator.
void *vfs_alloc_malloc(PHYSFS_uint64 size);
void *vfs_alloc_realloc(void *pointer, PHYSFS_uint64 size);
void vfs_alloc_free(void *pointer);
