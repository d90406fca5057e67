#include "core/engine.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <physfs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/device_events.h"
#include "core/janitor.h"
#include "core/log.h"
#include "core/main_wake.h"
#include "core/metadata.h"
#include "core/quit_signal.h"
#include "core/quit_watchdog.h"
#include "net/http_client.h"
#include "net/httpserver.h"
#include "platform/host_file.h"
#include "platform/process_run.h"
#include "core/sim.h"
#include "core/text.h"
#include "core/threadstream.h"
#include "core/vfs.h"
#include "render/draw.h"
#include "render/draw_dispatch.h"
#include "render/image.h"
#include "input/controller.h"
#include "render/render_context.h"
#include "render/render_frame.h"
#include "render/renderstream.h"
#include "render/texture_atlas.h"
#include "audio/audio_source.h"
#include "ruby/ffi.h"
#include "ruby/framework.h"
#include "ruby/float_format.h"
#include "ruby/float_integer.h"
#include "ruby/integer_compare.h"
#include "ruby/integer_rounding.h"
#include "ruby/kernel_print.h"
#include "ruby/random.h"
#include "ruby/string_search.h"
#include "ruby/ruby_call.h"
#include "ruby/ruby_gc.h"
#include "ruby/runtime.h"

engine_runtime_record engine_runtime;
engine_flags_record engine_flags;
SDL_atomic_t engine_quit;

static int32_t controller_config_ui = 0;
static SDL_Thread *sim_thread = nullptr;

void *vfs_alloc_malloc(PHYSFS_uint64 size)
{
    return SDL_malloc((size_t)size);
}

void *vfs_alloc_realloc(void *pointer, PHYSFS_uint64 size)
{
    return SDL_realloc(pointer, (size_t)size);
}

void vfs_alloc_free(void *pointer)
{
    SDL_free(pointer);
}

static const char *physfs_error()
{
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

// A message box needs a display; headless runs only get standard error.
static bool display_usable()
{
    const char *driver = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0))
        return false;
    return SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY");
}

void engine_startup_failure(const char *format, ...)
{
    quit_watchdog_step("the report of a start-up failure");
    char message[256];
    va_list ap;
    va_start(ap, format);
    SDL_vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // Logged as well: the box may be gone unread, standard error unseen.
    log_error("Engine", "Startup failure! %s", message);
    log_flush_for_exit();
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    if (display_usable()) {
        // The box waits for a click: a quit asked for meanwhile (timeout,
        // Ctrl+C) must still end the run.
        quit_signal_exit_from_now(1);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
    }
    if (PHYSFS_isInit())
        PHYSFS_deinit();
    SDL_Quit();
    exit(1);
}

engine_cmdline engine_scan_command_line(int argc, char **argv)
{
    engine_cmdline cl = {nullptr, false, nullptr};
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!arg) continue;
        if (arg[0] != '-') {
            if (!cl.game_dir) cl.game_dir = arg;
            continue;
        }
        while (*arg == '-') arg++;
        if (strcmp(arg, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (strcmp(arg, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (strcmp(arg, "no-tick") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (strcmp(arg, "eval") == 0) {
            if (!cl.game_dir) {
                cl.failure = "The game directory must be provided as the first argument to ./quovant if you want to use --eval.";
                return cl;
            }
        } else if (strcmp(arg, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
            if (!cl.game_dir) {
                cl.failure = "The game directory must be provided as the first argument to ./quovant if you want to use --test.";
                return cl;
            }
        } else if (strcmp(arg, "production") == 0) {
            cl.production = true;
        } else if (strcmp(arg, "set") == 0) {
            if (i + 2 < argc) {
                cvar_set(argv[i + 1], argv[i + 2]);
                i += 2;
            } else {
                // Too few values: the option and what follows are skipped.
                break;
            }
        }
    }
    return cl;
}

// A title becomes a folder name: no separators, no parent references.
static char *clean_folder_name(const char *title)
{
    const char *src = title && *title ? title : "unknown";
    size_t n = strlen(src);
    char *out = (char *)SDL_malloc(n + 1);
    if (!out) return nullptr;
    size_t j = 0;
    for (size_t i = 0; i < n; i++) {
        if (src[i] == '/' || src[i] == '\\') {
            out[j++] = '_';
        } else if (src[i] == '.' && src[i + 1] == '.') {
            out[j++] = '_';
            out[j++] = '_';
            i++;
        } else {
            out[j++] = src[i];
        }
    }
    out[j] = 0;
    return out;
}

static bool marker_present(const char *path)
{
    return vfs_file_size(path) > 0;
}

static void lock_set(const char *name, const char *value)
{
    cvar_unlock(name);
    cvar_set(name, value);
    cvar_lock(name);
}

// The inspect text of the pending exception, which is cleared.
static const char *pending_exception_text(mrb_state *mrb)
{
    if (!mrb->exc)
        return "";
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    return ruby_inspect_cstr(mrb, exc);
}

static void define_ffi_draw(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    int ai = mrb_gc_arena_save(mrb);
    rt->ffi_draw_class = mrb_define_class_under(mrb, rt->ffi_module, "Draw", mrb->object_class);
    draw_register(mrb, rt->ffi_draw_class);
    draw_dispatch_register(rt);
    mrb_gc_arena_restore(mrb, ai);
}

enum ruby_start_result { RUBY_START_OK, RUBY_START_NO_MEMORY, RUBY_START_API_RAISED, RUBY_START_FRAMEWORK_FAILED };

struct ruby_start_job {
    int argc;
    char **argv;
    ruby_start_result result;
    const char *framework_error;
};

// Opens the interpreter and loads the framework into engine_runtime.
static int SDLCALL ruby_start_thread(void *data)
{
    ruby_start_job *job = (ruby_start_job *)data;
    engine_runtime.mrb = mrb_open();
    mrb_state *mrb = engine_runtime.mrb;
    if (!mrb) {
        job->result = RUBY_START_NO_MEMORY;
        return 0;
    }
    if (ruby_protect(mrb, [](mrb_state *m, void *) -> mrb_value {
            float_format_register(m);
            random_gem_init(m);
            kernel_print_init(m);
            float_integer_init(m);
            integer_rounding_init(m);
            integer_compare_init(m);
            string_search_init(m);
            return mrb_nil_value();
        }, nullptr, nullptr)) {
        job->result = RUBY_START_API_RAISED;
        return 0;
    }
    if ((job->framework_error = framework_load(mrb))) {
        job->result = RUBY_START_FRAMEWORK_FAILED;
        return 0;
    }
    runtime_prepare(&engine_runtime, job->argc, job->argv);
    draw_intern_symbols();
    ruby_gc_init(mrb);
    return 0;
}

void engine_startup(int argc, char **argv)
{
    render_current_commands = nullptr;
    SDL_AtomicSet(&engine_flags.start_gate, 0);
    SDL_AtomicSet(&engine_flags.start_gate_request, 1);

    // Each step named for the quit watchdog: a quit asked for while one is
    // held up (a read on a hung disk, a display that does not answer) ends
    // within the quit's bound with a line naming it.
    quit_watchdog_step("SDL's start");
    if (SDL_Init(0) == -1)
        engine_startup_failure("SDL_Init(0) failed: %s", SDL_GetError());
    if (!log_init())
        engine_startup_failure("Failed to initialize logging: %s", SDL_GetError());
    if (!render_register_cvars())
        engine_startup_failure("Failed to register engine cvars: %s", SDL_GetError());
    if (!metadata_register_cvars())
        engine_startup_failure("Failed to register engine cvars: %s", SDL_GetError());
    if (!cvar_register_int("controller.config_ui",
                           "Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, -1==for no joysticks",
                           &controller_config_ui, 0))
        engine_startup_failure("Failed to register engine cvars: %s", SDL_GetError());

    engine_cmdline cl = engine_scan_command_line(argc, argv);
    if (cl.failure)
        engine_startup_failure("%s", cl.failure);

    SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
    quit_watchdog_step("the video system");
    if (SDL_Init(SDL_INIT_VIDEO) == -1)
        engine_startup_failure("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    quit_watchdog_step("the engine's threads");
    if (!threadstream_pool_init())
        engine_startup_failure("Thread initialization failed");
    janitor_init();
    if (!renderstream_init())
        engine_startup_failure("Couldn't initialize renderstream: %s", SDL_GetError());

    quit_watchdog_step("the game's folders");
    PHYSFS_Allocator allocator = {nullptr, nullptr, vfs_alloc_malloc, vfs_alloc_realloc, vfs_alloc_free};
    if (!PHYSFS_setAllocator(&allocator))
        engine_startup_failure("PHYSFS_setAllocator failed: %s", physfs_error());
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr))
        engine_startup_failure("PHYSFS_init failed: %s", physfs_error());

    // The executable's own appended archive; argv[0] is often a bare name.
    PHYSFS_mount("/proc/self/exe", nullptr, 0);

    char *base_path = SDL_GetBasePath();
    if (!base_path)
        engine_startup_failure("Couldn't find installation directory: %s", physfs_error());
    // SDL's base path ends in "/": keep one separator when joining.
    size_t base_len = strlen(base_path);
    while (base_len > 1 && base_path[base_len - 1] == '/')
        base_path[--base_len] = 0;
    if (!PHYSFS_mount(base_path, nullptr, 0))
        engine_startup_failure("Couldn't mount installation directory: %s", physfs_error());

    char *auto_game_dir = nullptr;
    const char *game_dir = cl.game_dir;
    if (!game_dir && !PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        auto_game_dir = str_format("%s/mygame", base_path);
        if (!auto_game_dir)
            engine_startup_failure("Out of memory!");
        game_dir = auto_game_dir;
    }
    if (game_dir && !PHYSFS_mount(game_dir, nullptr, 0))
        engine_startup_failure("Couldn't mount '%s' directory: %s", game_dir, physfs_error());

    quit_watchdog_step("the game's metadata");
    metadata_load("metadata/game_metadata.txt");
    if (cl.production || marker_present("metadata/QUOVANT_PRODUCTION_BUILD"))
        lock_set("game_metadata.deployment", "1");
    if (marker_present("metadata/QUOVANT_REMOTE_HOTLOAD"))
        lock_set("game_metadata.remote_hotload", "1");

    log_info("Engine", "Game Dir: %s", game_dir ? game_dir : "(null)");
    log_info("Engine", "Game ID: %s", game_metadata.gameid);
    log_info("Engine", "Game Title: %s", game_metadata.gametitle);
    log_info("Engine", "Game Version: %s", game_metadata.version);
    log_info("Engine", "Game Package ID: %s", game_metadata.packageid);
    log_info("Engine", "Game Developer ID: %s", game_metadata.devid);
    log_info("Engine", "Game Developer Title: %s", game_metadata.devtitle);
    log_info("Engine", "Production Build: %s", game_metadata.deployment ? "yes" : "no");
    log_info("Engine", "Remote Hotload: %s", game_metadata.remote_hotload ? "yes" : "no");

    quit_watchdog_step("the cvar files");
    cvar_load_file("metadata/cvars.txt");
    cvar_load_file("user_cvars.txt");

    quit_watchdog_step("the write folder");
    const bool production = game_metadata.deployment != 0;
    char *write_dir = nullptr;
    if (production) {
        char *org = clean_folder_name(game_metadata.devtitle);
        char *app = clean_folder_name(game_metadata.gametitle);
        const char *pref = org && app ? PHYSFS_getPrefDir(org, app) : nullptr;
        SDL_free(org);
        SDL_free(app);
        if (!pref)
            engine_startup_failure("Couldn't set write directory: %s", physfs_error());
        write_dir = SDL_strdup(pref);
        // The preference folder also ends in a separator.
        size_t n = strlen(write_dir);
        while (n > 1 && write_dir[n - 1] == '/')
            write_dir[--n] = 0;
    } else {
        write_dir = SDL_strdup(base_path);
    }
    // A null write directory would clear PhysicsFS's, not fail.
    if (!write_dir)
        engine_startup_failure("Out of memory!");
    if (!PHYSFS_setWriteDir(write_dir))
        engine_startup_failure("Couldn't set write directory: %s", physfs_error());
    if (strcmp(write_dir, base_path) != 0 && !PHYSFS_mount(write_dir, nullptr, 0))
        engine_startup_failure("Couldn't mount write directory: %s", physfs_error());
    // Without remote hot reload nothing in the preference folder may run: a
    // save, or a source that remote hot reload once downloaded there. The
    // game's own sources are read only from its own folder or archive.
    if (production && !game_metadata.remote_hotload && !vfs_keep_game_sources())
        log_error("Engine", "Some of the game's own folders could not be mounted for its sources: %s", physfs_error());
    quit_watchdog_step("the log file");
    PHYSFS_mkdir("logs");

    if (!log_configure())
        engine_startup_failure("Logging startup failed: %s", SDL_GetError());

    quit_watchdog_step("the controller mappings");
    static const char *const mappings[] = {"metadata/engine_controller_mappings.txt",
                                           "metadata/game_controller_mappings.txt", "user_controller_mappings.txt"};
    for (const char *path : mappings) {
        SDL_RWops *rw = vfs_rwops_open_read(path);
        if (rw)
            SDL_GameControllerAddMappingsFromRW(rw, 1);
    }
    SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
    SDL_Init(SDL_INIT_GAMECONTROLLER);

    if (production) {
        engine_runtime.base_dir = str_format("%s", write_dir);
        engine_runtime.game_dir = str_format("%s", write_dir);
    } else {
        engine_runtime.base_dir = str_format("%s", base_path);
        engine_runtime.game_dir = cl.game_dir ? str_format("%s", cl.game_dir) : str_format("%s/mygame", base_path);
    }
    if (!engine_runtime.base_dir || !engine_runtime.game_dir)
        engine_startup_failure("Out of memory!");
    SDL_free(write_dir);

    // The interpreter and the framework load on a helper thread while this
    // one opens the window and the renderer: neither needs the other, and
    // each takes tens of milliseconds. Failures are reported after the join,
    // the interpreter's first.
    quit_watchdog_step("the interpreter and the window");
    ruby_start_job job = {argc, argv, RUBY_START_OK, nullptr};
    SDL_Thread *ruby_thread = SDL_CreateThread(ruby_start_thread, "ruby start", &job);
    if (!ruby_thread)
        ruby_start_thread(&job);
    render_context *ctx = render_context_create();
    if (ruby_thread)
        SDL_WaitThread(ruby_thread, nullptr);
    mrb_state *mrb = engine_runtime.mrb;
    switch (job.result) {
    case RUBY_START_NO_MEMORY:
        engine_startup_failure("Couldn't open the Ruby interpreter: out of memory");
        break;
    case RUBY_START_API_RAISED:
        engine_startup_failure("Couldn't define the engine's Ruby API: %s", pending_exception_text(mrb));
        break;
    case RUBY_START_FRAMEWORK_FAILED:
        engine_startup_failure("Couldn't load the framework: %s", job.framework_error);
        break;
    case RUBY_START_OK:
        break;
    }
    if (!ctx)
        engine_startup_failure("Couldn't create render context: %s", SDL_GetError());
    render_context_current = ctx;
    quit_watchdog_step("the audio device");
    if (!audio_init())
        engine_startup_failure("Couldn't initialize audio");

    quit_watchdog_step("the engine's Ruby API");
    engine_runtime.zub_module = ruby_class_get(mrb, "ZUB");
    engine_runtime.open_entity_class = ruby_class_get_under(mrb, engine_runtime.zub_module, "OpenEntity");

    // Defining a class raises when the framework already gave the name to
    // something else (FFI as a class, FFI::File as a module, ...).
    if (ruby_protect(mrb, [](mrb_state *, void *c) -> mrb_value {
            ffi_register(&engine_runtime, (render_context *)c);
            return mrb_nil_value();
        }, ctx, nullptr))
        engine_startup_failure("Couldn't define the engine's Ruby API: %s", pending_exception_text(mrb));
    render_set_screenshot_dir(ctx, engine_runtime.game_dir);
    if (ruby_protect(mrb, [](mrb_state *, void *) -> mrb_value {
            define_ffi_draw(&engine_runtime);
            return mrb_nil_value();
        }, nullptr, nullptr))
        engine_startup_failure("Couldn't define the engine's Ruby API: %s", pending_exception_text(mrb));

    quit_watchdog_step("the framework's start");
    render_current_commands = threadstream_get();
    if (render_current_commands) {
        threadstream_write_int(render_current_commands, 0);
        threadstream_write_int(render_current_commands, RENDERSTREAM_KIND_FRAME);
    }

    runtime_create(&engine_runtime, argc, argv, SDL_AtomicGet(&ctx->logical_width),
                   SDL_AtomicGet(&ctx->logical_height), ctx->landscape);

    static const char default_tick[] = "def tick args; end;";
    ruby_protect(mrb, [](mrb_state *m, void *) -> mrb_value {
        return mrb_load_nstring(m, default_tick, sizeof default_tick - 1);
    }, nullptr, nullptr);
    report_ruby_exception(mrb);

    quit_watchdog_step("the texture atlas");
    texture_atlas_build(mrb, game_metadata.hd != 0, game_metadata.sprites_directory);

    if (render_current_commands) {
        if (render_current_commands->error)
            threadstream_release(render_current_commands);
        else
            threadstream_queue_push(ctx->frame_queue, render_current_commands);
    }
    render_current_commands = nullptr;

    SDL_free(base_path);
    SDL_free(auto_game_dir);
    log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
}

// How many of the removed temporaries the log line names.
static const size_t SWEEP_NAMES_MAX = 8;

static int SDLCALL temporaries_sweep_main(void *data)
{
    std::vector<std::string> *roots = (std::vector<std::string> *)data;
    std::vector<std::string> removed;
    host_remove_dead_temporaries(*roots, &removed);
    delete roots;
    if (removed.empty())
        return 0;
    std::string names;
    for (size_t i = 0; i < removed.size() && i < SWEEP_NAMES_MAX; i++)
        names += (i > 0 ? ", \"" : "\"") + removed[i] + "\"";
    if (removed.size() > SWEEP_NAMES_MAX)
        names += " and " + std::to_string(removed.size() - SWEEP_NAMES_MAX) + " more";
    log_info("Engine", "Removed %zu temporary file%s of saves cut short by the end of their run: %s.", removed.size(),
             removed.size() == 1 ? "" : "s", names.c_str());
    return 0;
}

// Saves cut short by a killed run (or one its quit's bound ended) leave
// their hidden temporary files; those whose process is gone go now, from
// wherever saves are written. On a thread of its own, beside the game's
// first ticks: a folder of many files, or one on a hung disk, holds up
// nothing, and the quit never waits for it.
static void temporaries_sweep_begin()
{
    std::vector<std::string> *roots = new std::vector<std::string>();
    if (engine_runtime.game_dir)
        roots->push_back(engine_runtime.game_dir);
    if (engine_runtime.base_dir)
        roots->push_back(engine_runtime.base_dir);
    SDL_Thread *thread = SDL_CreateThread(temporaries_sweep_main, "save sweep", roots);
    if (thread)
        SDL_DetachThread(thread);
    else
        delete roots;
}

void engine_run()
{
    render_context *ctx = render_context_current;
    SDL_AtomicSet(&engine_flags.reset_pacing, 0);
    SDL_AtomicSet(&engine_flags.pause_simulation, 0);
    SDL_AtomicSet(&engine_flags.window_resized, 0);
    SDL_AtomicSet(&engine_quit, 0);

    // Before the simulation starts: a game may end in its first tick. A
    // signal that came during start-up reaches it as the quit request.
    quit_watchdog_running();
    // The simulation waits at its start gate, which the first frame opens
    // before it draws: the first tick runs while that frame is presented.
    sim_thread = SDL_CreateThread(sim_thread_main, "simulation", nullptr);
    if (!sim_thread)
        engine_startup_failure("Couldn't create simulation thread: %s", SDL_GetError());
    render_frame(ctx);
    // The audio device opens beside the game's first load, not in the way
    // of the first frame.
    audio_open_begin();
    temporaries_sweep_begin();
    while (SDL_AtomicGet(&engine_quit) == 0) {
        // SIGTERM and SIGINT, also those that came during start-up, reach
        // the game as the quit request.
        if (quit_signal_take()) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        bool drew = render_frame(ctx);
        janitor_run_inline();
        // Nothing new to draw: wait for the next command buffer or request,
        // pumping events at least every 2 ms so input stays prompt.
        if (!drew)
            main_wake_wait(2);
    }
    // From here on every step is one the quit's bound covers: the watchdog
    // names the one it stopped waiting for.
    quit_watchdog_step("the simulation thread");
    SDL_WaitThread(sim_thread, nullptr);
    sim_thread = nullptr;
    quit_watchdog_step("the last frame");
    if (ctx)
        ctx->final_frame = 1;
    render_frame(ctx);
    if (ctx) {
        renderstream_submit_buffer(ctx->last_frame);
        ctx->last_frame = nullptr;
    }
    engine_shutdown();
    quit_watchdog_step("the process's exit");
    exit(sim_exit_code);
}

void engine_shutdown()
{
    quit_watchdog_step("the HTTP client");
    http_shutdown();
    mrb_state *mrb = engine_runtime.mrb;
    if (mrb) {
        quit_watchdog_step("the framework's quit!");
        ruby_call(mrb, engine_runtime.runtime, "quit!", 0, nullptr);
        report_ruby_exception(mrb);
    }
    // Programs that commands of the game left running end with it.
    quit_watchdog_step("the programs commands left running");
    process_end_all();
    quit_watchdog_step("the audio device");
    audio_quit();
    quit_watchdog_step("the renderer");
    device_events_free_fingers(render_context_current);
    render_context_destroy(render_context_current);
    render_context_current = nullptr;
    quit_watchdog_step("the web console's server");
    httpserver_shutdown();
    quit_watchdog_step("the game controllers");
    for (SDL_GameController *&pad : controller_slots) {
        if (pad)
            SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    // The workers finish what was queued for them, within the quit's bound;
    // one still in a job then (a read the kernel never returns from) is left
    // to itself, and the process ends.
    quit_watchdog_step("the janitor workers");
    std::vector<janitor_busy> left;
    if (!janitor_quit_until(quit_watchdog_deadline(), &left))
        quit_watchdog_end_for_workers(left);
    quit_watchdog_step("the render stream file");
    renderstream_close();
    threadstream_pool_quit();
    cvar_quit();
    quit_watchdog_step("the log");
    log_quit();
    quit_watchdog_step("SDL's shutdown");
    SDL_Quit();
    quit_watchdog_step("the file system's shutdown");
    if (PHYSFS_isInit())
        PHYSFS_deinit();
}

void engine_main(int argc, char **argv)
{
    engine_startup(argc, argv);
    engine_run();
}
