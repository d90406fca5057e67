// libcurl, loaded the first time the HTTP client needs it: a game that makes
// no request never maps the library and the dozens it pulls in (TLS,
// Kerberos, LDAP, ...), which cost start-up time and memory in every run.
//
// Include this instead of <curl/curl.h>: the curl_* calls below then go
// through the loaded library's entry points. Only call them after
// curl_library_load returned true.
#pragma once
#include <curl/curl.h>

struct curl_library_api {
    CURLcode (*global_init)(long flags);
    CURL *(*easy_init)(void);
    CURLcode (*easy_setopt)(CURL *easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL *easy, CURLINFO info, ...);
    void (*easy_cleanup)(CURL *easy);
    const char *(*easy_strerror)(CURLcode code);
    void (*free)(void *p);
    CURLM *(*multi_init)(void);
    CURLMcode (*multi_add_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_remove_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_perform)(CURLM *multi, int *running);
    CURLMcode (*multi_poll)(CURLM *multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                            int *numfds);
    CURLMcode (*multi_wakeup)(CURLM *multi);
    CURLMsg *(*multi_info_read)(CURLM *multi, int *msgs_in_queue);
    CURLMcode (*multi_cleanup)(CURLM *multi);
    struct curl_slist *(*slist_append)(struct curl_slist *list, const char *text);
    void (*slist_free_all)(struct curl_slist *list);
    CURLU *(*url)(void);
    void (*url_cleanup)(CURLU *handle);
    CURLUcode (*url_get)(const CURLU *handle, CURLUPart what, char **part, unsigned int flags);
    CURLUcode (*url_set)(CURLU *handle, CURLUPart what, const char *part, unsigned int flags);
};

extern curl_library_api curl_library;

// Loads the library once; true when every entry point was found. A library
// that is missing or lacks an entry point is logged once and answered false
// from then on; a load that failed for want of descriptors or memory is
// logged as such and tried again by the next call.
bool curl_library_load(void);

#ifndef CURL_LIBRARY_DEFINES_API
// curl.h wraps these two in macros of its own that count the arguments.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init curl_library.global_init
#define curl_easy_init curl_library.easy_init
#define curl_easy_setopt curl_library.easy_setopt
#define curl_easy_getinfo curl_library.easy_getinfo
#define curl_easy_cleanup curl_library.easy_cleanup
#define curl_easy_strerror curl_library.easy_strerror
#define curl_free curl_library.free
#define curl_multi_init curl_library.multi_init
#define curl_multi_add_handle curl_library.multi_add_handle
#define curl_multi_remove_handle curl_library.multi_remove_handle
#define curl_multi_perform curl_library.multi_perform
#define curl_multi_poll curl_library.multi_poll
#define curl_multi_wakeup curl_library.multi_wakeup
#define curl_multi_info_read curl_library.multi_info_read
#define curl_multi_cleanup curl_library.multi_cleanup
#define curl_slist_append curl_library.slist_append
#define curl_slist_free_all curl_library.slist_free_all
#define curl_url curl_library.url
#define curl_url_cleanup curl_library.url_cleanup
#define curl_url_get curl_library.url_get
#define curl_url_set curl_library.url_set
#endif
