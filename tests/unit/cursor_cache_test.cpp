/*
 * Tests the cursor cache kept on a render context. cursor_cache_get makes or finds one entry per
 * exact, case-sensitive name. cursor_from_image loads an image into an entry's cursor and falls
 * back to SDL's default cursor, and cursor_system stores system cursors under a prefixed id. The
 * find helper walks the cache's buckets directly, so tests can check whether an entry exists
 * without creating one.
 */
#include "render/cursor_cache.h"

#include <gtest/gtest.h>

#include "render_fixture.h"

namespace {

class CursorCacheTest : public RenderFixture {
protected:
    // The entry for name without making one.
    cursor_cache_entry *find(const char *name) {
        if (!ctx_->cursor_cache) return nullptr;
        // find looks in 16 buckets chosen by cache_name_hash modulo 16, each holding a chain
        // linked through next.
        for (cursor_cache_entry *e = ctx_->cursor_cache->buckets[cache_name_hash(name) % 16]; e; e = e->next)
            if (SDL_strcmp(e->name, name) == 0) return e;
        return nullptr;
    }
};

TEST_F(CursorCacheTest, GetMakesOneEntryPerExactName) {
    // A null name creates nothing, not even the cache itself.
    EXPECT_EQ(cursor_cache_get(ctx_, nullptr), nullptr);
    EXPECT_EQ(ctx_->cursor_cache, nullptr);
    cursor_cache_entry *a = cursor_cache_get(ctx_, "cursor.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cursor, nullptr);
    EXPECT_EQ(cursor_cache_get(ctx_, "cursor.png"), a);
    EXPECT_NE(cursor_cache_get(ctx_, "Cursor.png"), a);
    EXPECT_EQ(find("cursor.png"), a);
}

TEST_F(CursorCacheTest, UnreadableImageGivesTheDefaultCursorAndIsRetried) {
    EXPECT_EQ(cursor_from_image(ctx_, nullptr, 0, 0), SDL_GetDefaultCursor());
    // A missing image still leaves an entry with no cursor, so a later call finds the file once it
    // exists and loads it.
    EXPECT_EQ(cursor_from_image(ctx_, "hand.png", 0, 0), SDL_GetDefaultCursor());
    ASSERT_NE(find("hand.png"), nullptr);
    EXPECT_EQ(find("hand.png")->cursor, nullptr);

    write_png("hand.png", 4, 4, std::vector<uint32_t>(16, 0xFFFFFFFF));
    SDL_Cursor *made = cursor_from_image(ctx_, "hand.png", 1, 2);
    // The dummy video driver makes no cursors; a driver that does keeps the
    // first one whatever hot spot comes later.
    EXPECT_EQ(made, find("hand.png")->cursor ? find("hand.png")->cursor : SDL_GetDefaultCursor());
    EXPECT_EQ(cursor_from_image(ctx_, "hand.png", 3, 3), made);
    // A hot spot outside the image is refused, not a crash.
    write_png("tiny.png", 1, 1, {0xFFFFFFFF});
    EXPECT_EQ(cursor_from_image(ctx_, "tiny.png", 50, -4), SDL_GetDefaultCursor());
}

TEST_F(CursorCacheTest, SystemCursorsAreKeyedByTheirId) {
    SDL_Cursor *hand = cursor_system(ctx_, SDL_SYSTEM_CURSOR_HAND);
    cursor_cache_entry *entry = find("$QVZUB$11");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(hand, entry->cursor ? entry->cursor : SDL_GetDefaultCursor());
    EXPECT_EQ(cursor_system(ctx_, SDL_SYSTEM_CURSOR_HAND), hand);

    // An id below zero, one equal to SDL_NUM_SYSTEM_CURSORS, or one far above both gives the
    // default cursor and leaves no entry.
    for (int32_t id : {-1, (int32_t)SDL_NUM_SYSTEM_CURSORS, 1 << 30}) {
        EXPECT_EQ(cursor_system(ctx_, id), SDL_GetDefaultCursor());
        EXPECT_EQ(find(("$QVZUB$" + std::to_string(id)).c_str()), nullptr);
    }
}

}  // namespace
