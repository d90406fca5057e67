// Chained hash tables keyed by name, as the texture cache, its size table
// and the cursor cache keep them. A table is a fixed array of bucket heads;
// an entry is any record with a `char *name` the table owns and an
// `Entry *next` link, and starts zeroed.
#pragma once

#include <SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The name hash every name-keyed table uses (h = h * 33 ^ c from 5381, the
// bytes taken as signed chars); a table takes it modulo its bucket count.
uint32_t cache_name_hash(const char *name);

// The link that holds name's entry, or the null link that ends its chain.
template <typename Entry, size_t N>
Entry **name_table_find(Entry *(&buckets)[N], const char *name) {
    Entry **link = &buckets[cache_name_hash(name) % N];
    while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
    return link;
}

// A new entry holding a copy of name, put in at link (a chain's head or its
// end). nullptr, with the table unchanged, when memory runs out.
template <typename Entry>
Entry *name_table_insert(Entry **link, const char *name) {
    Entry *entry = (Entry *)SDL_calloc(1, sizeof(Entry));
    char *copy = SDL_strdup(name);
    if (!entry || !copy) {
        SDL_free(entry);
        SDL_free(copy);
        return nullptr;
    }
    entry->name = copy;
    entry->next = *link;
    *link = entry;
    return entry;
}

// name's entry, made at the head of its chain when missing; nullptr when
// memory runs out.
template <typename Entry, size_t N>
Entry *name_table_get(Entry *(&buckets)[N], const char *name) {
    Entry *found = *name_table_find(buckets, name);
    if (found) return found;
    return name_table_insert(&buckets[cache_name_hash(name) % N], name);
}

// Unlinks the entry at link (there must be one) and frees it with its name.
template <typename Entry>
void name_table_remove(Entry **link) {
    Entry *gone = *link;
    *link = gone->next;
    SDL_free(gone->name);
    SDL_free(gone);
}

// Empties every bucket: release(entry) frees what the entry holds, then the
// entry and its name are freed.
template <typename Entry, size_t N, typename Release>
void name_table_clear(Entry *(&buckets)[N], Release release) {
    for (Entry *&head : buckets) {
        while (head) {
            Entry *next = head->next;
            release(head);
            SDL_free(head->name);
            SDL_free(head);
            head = next;
        }
    }
}
