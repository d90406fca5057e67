/*
 * Keeps the cvar registry as a newest-first singly linked list and the pending values as a
 * sentinel-headed doubly linked list with a hash index by name, all under one recursive mutex.
 * cvar_set parses text into a registered cvar through cvar_apply_text, or stores or replaces a
 * pending text. cvar_register takes a matching pending value as its initial text, deletes it, and
 * then calls the listener outside the lock. cvar_load_file feeds each parsed line to cvar_set, and
 * cvar_quit frees everything at once.
 */
#include "core/cvar.h"

#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"

#include <SDL_error.h>
#include <SDL_stdinc.h>

#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Newest first; lookups take the first match.
cvar *registry_head = nullptr;

// The sentinel's next is the newest pending value, so unlinking never
// special-cases the first element.
pending_cvar pending_sentinel = {};
// The pending values by name: a cvar file or command line may hold many
// names nothing registers, and a list search per name grew quadratically.
std::unordered_map<std::string, pending_cvar *> pending_index;

// Read and written only under registry_mutex; callers copy both out before calling the listener.
cvar_listener listener_function = nullptr;
void *listener_context = nullptr;

// Guards the registry, the pending list, the listener and string values.
// Recursive so that a log call made under it can never deadlock should
// logging ever read a cvar on the same thread.
std::recursive_mutex registry_mutex;

// Linear walk from the newest record; the caller holds the lock and has checked name for null.
cvar *cvar_find(const char *name) {
    for (cvar *entry = registry_head; entry; entry = entry->next) {
        if (SDL_strcmp(entry->name, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

pending_cvar *pending_find(const char *name) {
    auto found = pending_index.find(name);
    return found == pending_index.end() ? nullptr : found->second;
}

// The index entry is erased first because the lookup uses entry->name, which is freed below; prev
// is never null, since the first pending value's prev is the sentinel.
void pending_unlink_and_free(pending_cvar *entry) {
    pending_index.erase(entry->name);
    entry->prev->next = entry->next;
    if (entry->next) {
        entry->next->prev = entry->prev;
    }
    SDL_free(entry->name);
    SDL_free(entry->value);
    SDL_free(entry);
}

// A double beyond float's range would be an undefined conversion; it becomes
// the infinity of its sign, as the text's magnitude asks for.
float cvar_to_float(double value) {
    // Infinities and NaN skip this test and go through the plain cast; e.g. text "1e39" gives
    // HUGE_VALF and "-1e39" gives -HUGE_VALF.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        return value > 0 ? HUGE_VALF : -HUGE_VALF;
    }
    return static_cast<float>(value);
}

// Parses text into the cvar's value. Must be called with the registry lock.
bool cvar_apply_text(cvar *entry, const char *text) {
    // Records start zero-filled, so the first apply during cvar_register always passes this check.
    if (entry->locked) {
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", entry->name, text);
        return false;
    }
    switch (entry->type) {
    case CVAR_STRING: {
        // The copy is made before the old text is freed, so an allocation failure leaves the
        // previous value in place.
        char *copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return false;
        }
        char **slot = static_cast<char **>(entry->value);
        SDL_free(*slot);
        *slot = copy;
        return true;
    }
    case CVAR_INT: {
        // A number past the 32-bit range takes the nearest end of it rather
        // than wrapping (99999999999 would become -1).
        Sint64 number = SDL_strtoll(text, nullptr, 10);
        *static_cast<int32_t *>(entry->value) = static_cast<int32_t>(SDL_clamp(number, (Sint64)INT32_MIN, (Sint64)INT32_MAX));
        return true;
    }
    case CVAR_UINT:
        *static_cast<uint32_t *>(entry->value) = static_cast<uint32_t>(SDL_strtoul(text, nullptr, 10));
        return true;
    case CVAR_FLOAT:
        *static_cast<float *>(entry->value) = cvar_to_float(SDL_strtod(text, nullptr));
        return true;
    case CVAR_BOOL:
        *static_cast<int32_t *>(entry->value) =
            (SDL_strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0) ? 1 : 0;
        return true;
    }
    // Reached only for a type outside 1..5, which makes cvar_register refuse the cvar.
    return false;
}

// Does not touch the value; cvar_quit frees a string cvar's text before calling this.
void cvar_free(cvar *entry) {
    SDL_free(entry->name);
    SDL_free(entry->help);
    SDL_free(entry);
}

}  // namespace

const char *cvar_type_name(cvar_type type) {
    switch (type) {
    case CVAR_STRING: return "string";
    case CVAR_INT: return "int";
    case CVAR_UINT: return "uint";
    case CVAR_FLOAT: return "float";
    case CVAR_BOOL: return "bool";
    }
    return nullptr;
}

cvar_type cvar_type_from_name(const char *name) {
    if (!name) {
        return static_cast<cvar_type>(0);
    }
    // Relies on the type values being contiguous from CVAR_STRING to CVAR_BOOL.
    for (int32_t type = CVAR_STRING; type <= CVAR_BOOL; ++type) {
        if (SDL_strcmp(name, cvar_type_name(static_cast<cvar_type>(type))) == 0) {
            return static_cast<cvar_type>(type);
        }
    }
    return static_cast<cvar_type>(0);
}

bool cvar_register(const char *name, cvar_type type, const char *help, void *variable,
                   const char *default_text) {
    if (!name || !default_text) {
        return false;
    }
    if (!help) {
        help = "";
    }

    cvar_listener function = nullptr;
    void *context = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(registry_mutex);

        // A second record of the same name would be found first by every
        // lookup, unlocked, hiding a locked original such as game metadata.
        if (cvar_find(name)) {
            SDL_SetError("Cvar '%s' is already registered", name);
            log_error("Engine", "Refusing to register cvar '%s' again: it is already registered.", name);
            return false;
        }

        // Zero-filling sets locked to 0 and gives a string cvar without a variable a null text,
        // which the first apply can free.
        cvar *entry = static_cast<cvar *>(SDL_calloc(1, sizeof(cvar)));
        if (!entry) {
            SDL_OutOfMemory();
            return false;
        }
        entry->name = SDL_strdup(name);
        entry->help = SDL_strdup(help);
        if (!entry->name || !entry->help) {
            cvar_free(entry);
            SDL_OutOfMemory();
            return false;
        }
        entry->type = type;
        entry->value = variable ? variable : &entry->inline_value;

        pending_cvar *pending = pending_find(name);
        const char *initial = pending ? pending->value : default_text;
        // Applied before the record is linked, so a failure leaves the registry unchanged and
        // keeps the pending value for a later attempt.
        if (!cvar_apply_text(entry, initial)) {
            cvar_free(entry);
            return false;
        }

        entry->next = registry_head;
        registry_head = entry;
        log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", name, help,
                 pending ? "pending" : "default", initial);

        // Freed only after the log call, because initial may point into the pending value's text.
        if (pending) {
            pending_unlink_and_free(pending);
        }
        // Copied under the lock so the listener can be called after it is released.
        function = listener_function;
        context = listener_context;
    }

    // Outside the lock: the listener runs Ruby, which may take its time or
    // register cvars itself.
    if (function) {
        function(context, name, help, type);
    }
    return true;
}

bool cvar_register_string(const char *name, const char *help, char **variable, const char *default_text) {
    return cvar_register(name, CVAR_STRING, help, variable, default_text);
}

bool cvar_register_int(const char *name, const char *help, int32_t *variable, int32_t default_value) {
    // 16 bytes hold the longest result, "-2147483648" plus its terminator.
    char text[16];
    SDL_snprintf(text, sizeof(text), "%d", static_cast<int>(default_value));
    return cvar_register(name, CVAR_INT, help, variable, text);
}

bool cvar_register_uint(const char *name, const char *help, uint32_t *variable, uint32_t default_value) {
    char text[16];
    SDL_snprintf(text, sizeof(text), "%u", static_cast<unsigned>(default_value));
    return cvar_register(name, CVAR_UINT, help, variable, text);
}

bool cvar_register_bool(const char *name, const char *help, int32_t *variable, bool default_value) {
    return cvar_register(name, CVAR_BOOL, help, variable, default_value ? "true" : "false");
}

void *cvar_get(const char *name, cvar_type *type, const char **help) {
    // The out parameters are cleared before any check, so every failure path leaves type 0 and
    // help nullptr.
    if (type) {
        *type = static_cast<cvar_type>(0);
    }
    if (help) {
        *help = nullptr;
    }
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = cvar_find(name);
    if (!entry) {
        return nullptr;
    }
    if (type) {
        *type = entry->type;
    }
    if (help) {
        *help = entry->help;
    }
    // The lock covers only the lookup; the caller reads the value behind the pointer without it.
    return entry->value;
}

char *cvar_get_string_copy(const char *name) {
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = cvar_find(name);
    if (!entry || entry->type != CVAR_STRING) {
        return nullptr;
    }
    const char *text = *static_cast<char **>(entry->value);
    // A string cvar whose text is still null copies as an empty string.
    char *copy = SDL_strdup(text ? text : "");
    if (!copy) {
        SDL_OutOfMemory();
    }
    return copy;
}

char *cvar_lock_string_copy(const char *name) {
    if (!name) {
        return nullptr;
    }
    // Recursive mutex: the copy and the lock happen under one hold, so no
    // set can slip in between them.
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    // The nested lock taken inside cvar_get_string_copy and cvar_lock is the same thread's, so the
    // recursive mutex admits it.
    char *copy = cvar_get_string_copy(name);
    if (copy) {
        // No copy (unknown name, not a string cvar, or out of memory) means the cvar is not
        // locked.
        cvar_lock(name);
    }
    return copy;
}

bool cvar_set(const char *name, const char *text) {
    if (!name || !text) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);

    if (cvar *entry = cvar_find(name)) {
        log_spam("Engine", "Setting cvar '%s' to '%s'.", name, text);
        // A locked cvar returns false here; the refusal is logged by cvar_apply_text.
        return cvar_apply_text(entry, text);
    }

    // Replacing the text keeps the entry's place in the list; the copy is made first so a failure
    // keeps the old value.
    if (pending_cvar *pending = pending_find(name)) {
        char *copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return false;
        }
        SDL_free(pending->value);
        pending->value = copy;
    } else {
        pending = static_cast<pending_cvar *>(SDL_calloc(1, sizeof(pending_cvar)));
        if (!pending) {
            SDL_OutOfMemory();
            return false;
        }
        pending->name = SDL_strdup(name);
        pending->value = SDL_strdup(text);
        // SDL_free accepts nullptr, so whichever copy succeeded is freed along with the record.
        if (!pending->name || !pending->value) {
            SDL_free(pending->name);
            SDL_free(pending->value);
            SDL_free(pending);
            SDL_OutOfMemory();
            return false;
        }
        // Inserted right after the sentinel, so the list runs newest first.
        pending->prev = &pending_sentinel;
        pending->next = pending_sentinel.next;
        if (pending->next) {
            pending->next->prev = pending;
        }
        pending_sentinel.next = pending;
        // The map key is a std::string copy of the name, not the pointer itself.
        pending_index.emplace(pending->name, pending);
    }
    log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, text);
    return true;
}

bool cvar_lock(const char *name) {
    if (!name) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = cvar_find(name);
    if (!entry) {
        return false;
    }
    entry->locked = 1;
    return true;
}

bool cvar_unlock(const char *name) {
    if (!name) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = cvar_find(name);
    if (!entry) {
        return false;
    }
    entry->locked = 0;
    return true;
}

int32_t cvar_is_locked(const char *name) {
    if (!name) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = cvar_find(name);
    return entry ? entry->locked : 0;
}

void cvar_set_listener(cvar_listener function, void *context) {
    cvar *head;
    {
        std::lock_guard<std::recursive_mutex> guard(registry_mutex);
        listener_function = function;
        listener_context = context;
        // The head is read under the lock; cvars registered while the walk below runs are added
        // above it and get their own call from cvar_register.
        head = registry_head;
    }
    if (!function) {
        return;
    }
    // Records are only ever added at the head and freed by cvar_quit, so the
    // list below the snapshot stays valid without the lock.
    for (cvar *entry = head; entry; entry = entry->next) {
        function(context, entry->name, entry->help, entry->type);
    }
}

void cvar_load_file(const char *path) {
    if (!path) {
        return;
    }
    size_t count = 0;
    char **lines = vfs_read_lines(path, &count);
    if (!lines) {
        return;
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    for (size_t index = 0; index < count; ++index) {
        char *key = nullptr;
        char *value = nullptr;
        // A false result is reported with a 1-based line number; a true result with no key (e.g. a
        // blank line) is skipped silently.
        if (!config_split_line(lines[index], &key, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, static_cast<unsigned>(index + 1));
            continue;
        }
        if (!key) {
            continue;
        }
        log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, static_cast<int>(index + 1), key,
                  value);
        // The result is ignored; a locked cvar logs its own refusal and the remaining lines still
        // apply.
        cvar_set(key, value);
    }
    lines_free(lines);
    log_debug("Engine", "File '%s' complete", path);
}

void cvar_quit() {
    std::lock_guard<std::recursive_mutex> guard(registry_mutex);
    cvar *entry = registry_head;
    while (entry) {
        cvar *next = entry->next;
        // The text is freed and the slot cleared, which sets an owner's variable to nullptr, or
        // the record's inline text before the record is freed.
        if (entry->type == CVAR_STRING) {
            char **slot = static_cast<char **>(entry->value);
            SDL_free(*slot);
            *slot = nullptr;
        }
        cvar_free(entry);
        entry = next;
    }
    registry_head = nullptr;

    // Starts after the static sentinel, which is never freed, only reset below.
    pending_cvar *pending = pending_sentinel.next;
    while (pending) {
        pending_cvar *next = pending->next;
        SDL_free(pending->name);
        SDL_free(pending->value);
        SDL_free(pending);
        pending = next;
    }
    pending_sentinel.next = nullptr;
    pending_index.clear();

    listener_function = nullptr;
    listener_context = nullptr;
}
