#include "render/renderstream.h"

#include <SDL.h>
#include <physfs.h>
#include <string.h>

#include <atomic>
#include <string>

#include "core/cvar.h"
#include "core/janitor.h"
#include "core/log.h"
#include "core/threadstream.h"
#include "core/vfs.h"
#include "platform/host_file.h"

static char *renderstream_filename = nullptr;
// Read without a lock by the main and audio threads; changed only by the
// job (decided, file), at start-up and at shutdown.
static std::atomic<int> renderstream_decided{0};
static std::atomic<PHYSFS_File *> renderstream_file{nullptr};
// The stream file's name, for deleting it after a failed write (job only).
static char *renderstream_path = nullptr;
// The tick and the audio thread race to start the clock.
static SDL_atomic_t renderstream_start_ticks;

bool renderstream_init()
{
    renderstream_decided.store(0);
    SDL_AtomicSet(&renderstream_start_ticks, 0);
    return cvar_register("renderstream.filename", CVAR_STRING,
                         "Filename to save render stream to. If empty, no stream is saved.",
                         &renderstream_filename, "");
}

bool renderstream_requested()
{
    return renderstream_filename && *renderstream_filename;
}

uint32_t renderstream_clock()
{
    uint32_t start = (uint32_t)SDL_AtomicGet(&renderstream_start_ticks);
    if (start)
        return start;
    uint32_t now = SDL_GetTicks();
    if (now == 0)
        now = 1;  // 0 means "not started"
    if (SDL_AtomicCAS(&renderstream_start_ticks, 0, (int)now))
        return now;
    return (uint32_t)SDL_AtomicGet(&renderstream_start_ticks);
}

static bool renderstream_wanted()
{
    return renderstream_file.load() || !renderstream_decided.load();
}

int renderstream_submit_buffer(threadstream *buf)
{
    if (!buf)
        return 1;
    if (!renderstream_wanted()) {
        threadstream_release(buf);
        return 1;
    }
    // A buffer the janitor refuses (stopping, out of memory) is in no queue:
    // it goes straight back to the pool.
    if (!janitor_submit(renderstream_write_job, buf, -1, false)) {
        threadstream_release(buf);
        return 0;
    }
    return 1;
}

// A failed write leaves its reason as the thread's last error; an earlier
// one is cleared first, so a write that merely falls short has none.
static bool renderstream_write(PHYSFS_File *f, const void *bytes, uint64_t length)
{
    PHYSFS_getLastErrorCode();
    return PHYSFS_writeBytes(f, bytes, length) == (PHYSFS_sint64)length;
}

static bool renderstream_write_u32(PHYSFS_File *f, uint32_t value)
{
    uint32_t le = SDL_SwapLE32(value);
    return renderstream_write(f, &le, 4);
}

// After a failed write no partial stream stays behind. The reason is the
// write's own, fetched before closing and deleting set theirs.
static void renderstream_abandon(PHYSFS_File *f)
{
    const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    const char *reason = code == PHYSFS_ERR_OK ? "the write fell short (no space left, or a file size limit)"
                                               : PHYSFS_getErrorByCode(code);
    PHYSFS_close(f);
    PHYSFS_delete(renderstream_path);
    log_warn("Render", "Couldn't write render stream file '%s': %s", renderstream_path, reason);
}

static void renderstream_decide()
{
    // Copied and locked in one step, so the name written is the name kept.
    char *name = cvar_lock_string_copy("renderstream.filename");
    // Written below the write folder like any host write: an absolute name
    // (which the file system would quietly take as relative), a backslash or
    // ".." is refused with the same warning.
    if (name && name[0] && host_name_allowed(name)) {
        renderstream_path = name;
        name = nullptr;
        // Like every other write of the engine, missing folders are made.
        if (const char *slash = strrchr(renderstream_path, '/')) {
            std::string parent(renderstream_path, (size_t)(slash - renderstream_path));
            if (!parent.empty())
                PHYSFS_mkdir(parent.c_str());
        }
        PHYSFS_File *f = vfs_open_write_kept(renderstream_path);
        if (!f) {
            log_warn("Render", "Couldn't open render stream file '%s': %s", renderstream_path,
                     PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        } else if (!renderstream_write(f, "QVRENDER", 8) || !renderstream_write_u32(f, RENDERSTREAM_VERSION)) {
            renderstream_abandon(f);
        } else {
            renderstream_file.store(f);
        }
    }
    SDL_free(name);
    // After the file: a submitter never sees "decided" without the file.
    renderstream_decided.store(1);
}

void renderstream_write_job(void *arg)
{
    threadstream *buf = (threadstream *)arg;
    if (!renderstream_decided.load())
        renderstream_decide();
    PHYSFS_File *f = renderstream_file.load();
    if (f && buf && buf->length <= UINT32_MAX) {
        if (!renderstream_write_u32(f, (uint32_t)buf->length) || !renderstream_write(f, buf->data, buf->length)) {
            renderstream_file.store(nullptr);
            renderstream_abandon(f);
        }
    }
    threadstream_release(buf);
}

void renderstream_audio_tap(const void *bytes, int length)
{
    if (!renderstream_wanted() || length <= 0)
        return;
    threadstream *buf = threadstream_get();
    if (!buf)
        return;
    uint32_t start = renderstream_clock();
    uint32_t now = SDL_GetTicks();
    threadstream_write_int(buf, (int32_t)(now - start));
    threadstream_write_int(buf, RENDERSTREAM_KIND_AUDIO);
    // The mixed bytes as a raw run: no length word, no padding.
    if (threadstream_reserve(buf, (uint64_t)length)) {
        memcpy(buf->data + buf->length, bytes, (size_t)length);
        buf->length += (uint64_t)length;
    }
    if (buf->error || !renderstream_wanted()) {
        threadstream_release(buf);
        return;
    }
    if (!janitor_submit(renderstream_write_job, buf, -1, false))
        threadstream_release(buf);
}

void renderstream_close()
{
    PHYSFS_File *f = renderstream_file.exchange(nullptr);
    if (f)
        PHYSFS_close(f);
    SDL_free(renderstream_path);
    renderstream_path = nullptr;
}
