// Cvars: named, typed engine variables with a help text and a default.
// The owner usually backs a cvar with its own global variable and reads that
// directly; the registry only parses text into it. A value set before its
// cvar exists is kept as pending and wins over the default at registration,
// so the command line and cvar files can configure components that register
// later.
//
// Registry changes and string replacement happen under one mutex. A string
// cvar read on a thread other than the one that may set it must be read with
// cvar_get_string_copy, never through the owner's pointer.
#pragma once

#include <cstdint>

enum cvar_type : int32_t {
    CVAR_STRING = 1,  // char *, owned by the registry (old text freed on set)
    CVAR_INT = 2,     // int32_t
    CVAR_UINT = 3,    // uint32_t
    CVAR_FLOAT = 4,   // float
    CVAR_BOOL = 5,    // int32_t holding 0 or 1
};

// One registered cvar. Records are allocated zero-filled and live until
// cvar_quit; name and help never change after registration.
struct cvar {
    char *name;
    char *help;
    void *value;  // the owner's variable, or &inline_value
    cvar_type type;
    union {
        char *text;
        int32_t i;
        uint32_t u;
        float f;
        uint64_t raw;
    } inline_value;  // storage for cvars registered without a variable
    int32_t locked;
    cvar *next;
};

// A value set for a name that was not registered yet.
struct pending_cvar {
    char *name;
    char *value;
    pending_cvar *prev;
    pending_cvar *next;
};

typedef void (*cvar_listener)(void *context, const char *name, const char *help, cvar_type type);

// "string", "int", "uint", "float", "bool"; nullptr for any other value.
const char *cvar_type_name(cvar_type type);
// The type for one of those names (exact comparison), 0 for any other text.
cvar_type cvar_type_from_name(const char *name);

// Registers a cvar. variable may be nullptr (the record keeps the value); a
// CVAR_STRING variable must start as nullptr, since the registry frees the
// text it holds when it sets a new one. The initial value is the pending
// value of that name when there is one, otherwise default_text.
// False when name or default_text is nullptr, the type is unknown, memory
// runs out (SDL's error "Out of memory"), or the name is already registered
// (a second record would shadow the first and escape its lock).
bool cvar_register(const char *name, cvar_type type, const char *help, void *variable,
                   const char *default_text);
bool cvar_register_string(const char *name, const char *help, char **variable, const char *default_text);
bool cvar_register_int(const char *name, const char *help, int32_t *variable, int32_t default_value);
bool cvar_register_uint(const char *name, const char *help, uint32_t *variable, uint32_t default_value);
bool cvar_register_bool(const char *name, const char *help, int32_t *variable, bool default_value);

// Pointer to the typed value, or nullptr (type 0, help nullptr) when no cvar
// has that name. Both out parameters are optional.
void *cvar_get(const char *name, cvar_type *type, const char **help);

// A copy of a string cvar's text taken under the registry lock (free with
// SDL_free); nullptr when the name is unknown, not a string cvar, or memory
// runs out. Safe on any thread.
char *cvar_get_string_copy(const char *name);

// cvar_get_string_copy and cvar_lock in one step under the registry lock:
// the text returned is the value the cvar keeps from then on.
char *cvar_lock_string_copy(const char *name);

// Sets a registered cvar from text (false when it is locked or the text
// cannot be stored), or records the text as pending for a later
// registration.
bool cvar_set(const char *name, const char *text);

// False when no cvar has that name.
bool cvar_lock(const char *name);
bool cvar_unlock(const char *name);
// The lock flag, 0 when no cvar has that name.
int32_t cvar_is_locked(const char *name);

// Installs the listener (nullptr removes it). A new listener is called at
// once for every registered cvar, newest first, and then for each later
// registration, on the registering thread.
void cvar_set_listener(cvar_listener function, void *context);

// Applies a cvar file ("name = value" lines) read through the virtual file
// system. A missing or unreadable file is skipped silently.
void cvar_load_file(const char *path);

// Frees every cvar and pending value and removes the listener. String
// variables of owners are set to nullptr.
void cvar_quit();
