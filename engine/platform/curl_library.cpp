#define CURL_LIBRARY_DEFINES_API
#include "platform/curl_library.h"

#include <SDL.h>
#include <errno.h>
#include <string.h>

#include <mutex>

#include "core/log.h"

curl_library_api curl_library;

template <typename T>
static bool curl_library_bind(void *object, T *slot, const char *name)
{
    *slot = (T)SDL_LoadFunction(object, name);
    return *slot != nullptr;
}

// Whether a failed load was for want of descriptors or memory: the loader
// says so only in its message, with the system's text for the error.
static bool curl_library_failure_passes(const char *message)
{
    for (int e : {EMFILE, ENFILE, ENOMEM})
        if (strstr(message, strerror(e)))
            return true;
    return false;
}

bool curl_library_load(void)
{
    enum state { UNTRIED, LOADED, BROKEN };
    static std::mutex mutex;
    static state status = UNTRIED;
    std::lock_guard<std::mutex> lock(mutex);
    if (status != UNTRIED)
        return status == LOADED;
    // The soname the package installs; the development link is optional.
    void *object = SDL_LoadObject("libcurl.so.4");
    if (!object) {
        const char *why = SDL_GetError();
        // A moment without descriptors (other files, peers of the web
        // server) or memory says nothing of the library: the next request
        // loads it again.
        if (curl_library_failure_passes(why)) {
            log_error("HTTP", "Couldn't load libcurl for now, the next request tries again: %s", why);
            return false;
        }
        log_error("HTTP", "Couldn't load libcurl: %s", why);
        status = BROKEN;
        return false;
    }
    curl_library_api &a = curl_library;
    bool ok = curl_library_bind(object, &a.global_init, "curl_global_init") &&
              curl_library_bind(object, &a.easy_init, "curl_easy_init") &&
              curl_library_bind(object, &a.easy_setopt, "curl_easy_setopt") &&
              curl_library_bind(object, &a.easy_getinfo, "curl_easy_getinfo") &&
              curl_library_bind(object, &a.easy_cleanup, "curl_easy_cleanup") &&
              curl_library_bind(object, &a.easy_strerror, "curl_easy_strerror") &&
              curl_library_bind(object, &a.free, "curl_free") &&
              curl_library_bind(object, &a.multi_init, "curl_multi_init") &&
              curl_library_bind(object, &a.multi_add_handle, "curl_multi_add_handle") &&
              curl_library_bind(object, &a.multi_remove_handle, "curl_multi_remove_handle") &&
              curl_library_bind(object, &a.multi_perform, "curl_multi_perform") &&
              curl_library_bind(object, &a.multi_poll, "curl_multi_poll") &&
              curl_library_bind(object, &a.multi_wakeup, "curl_multi_wakeup") &&
              curl_library_bind(object, &a.multi_info_read, "curl_multi_info_read") &&
              curl_library_bind(object, &a.multi_cleanup, "curl_multi_cleanup") &&
              curl_library_bind(object, &a.slist_append, "curl_slist_append") &&
              curl_library_bind(object, &a.slist_free_all, "curl_slist_free_all") &&
              curl_library_bind(object, &a.url, "curl_url") &&
              curl_library_bind(object, &a.url_cleanup, "curl_url_cleanup") &&
              curl_library_bind(object, &a.url_get, "curl_url_get") &&
              curl_library_bind(object, &a.url_set, "curl_url_set");
    if (!ok) {
        log_error("HTTP", "Couldn't load libcurl: %s", SDL_GetError());
        SDL_UnloadObject(object);
        status = BROKEN;
        return false;
    }
    // Kept loaded for the rest of the run.
    status = LOADED;
    return true;
}
