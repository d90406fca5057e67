#define CURL_LIBRARY_DEFINES_API
#include "platform/curl_library.h"

#include <SDL.h>

#include <mutex>

#include "core/log.h"

curl_library_api curl_library;

template <typename T>
static bool curl_library_bind(void *object, T *slot, const char *name)
{
    *slot = (T)SDL_LoadFunction(object, name);
    return *slot != nullptr;
}

bool curl_library_load(void)
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // The soname the package installs; the development link is optional.
        void *object = SDL_LoadObject("libcurl.so.4");
        if (!object) {
            log_error("HTTP", "Couldn't load libcurl: %s", SDL_GetError());
            return;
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
            return;
        }
        // Kept loaded for the rest of the run.
        loaded = true;
    });
    return loaded;
}
