#include "render/texture_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "render_fixture.h"

namespace {

class TextureCacheTest : public RenderFixture {
protected:
    SDL_Point texture_size(SDL_Texture *texture) {
        SDL_Point size = {-1, -1};
        SDL_QueryTexture(texture, nullptr, nullptr, &size.x, &size.y);
        return size;
    }

    // The surface pixel at (x, y) as 0xAARRGGBB.
    uint32_t surface_pixel(int x, int y) {
        return ((const uint32_t *)surface_->pixels)[y * (surface_->pitch / 4) + x];
    }
};

TEST(TextureCacheHashTest, FollowsTheNameHash) {
    EXPECT_EQ(cache_name_hash(""), 5381u);
    EXPECT_EQ(cache_name_hash("a"), (5381u * 33u) ^ 97u);
    EXPECT_EQ(cache_name_hash("ab"), (((5381u * 33u) ^ 97u) * 33u) ^ 98u);
    // Bytes above 127 enter as signed chars.
    EXPECT_EQ(cache_name_hash("\xff"), (5381u * 33u) ^ 0xFFFFFFFFu);
}

TEST_F(TextureCacheTest, GetMakesOneEntryPerExactName) {
    EXPECT_EQ(ctx_->texture_cache, nullptr);
    EXPECT_EQ(texture_cache_get(ctx_, nullptr), nullptr);
    texture_cache_entry *a = texture_cache_get(ctx_, "sprites/a.png");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(ctx_->texture_cache, nullptr);
    EXPECT_STREQ(a->name, "sprites/a.png");
    EXPECT_EQ(a->texture, nullptr);
    EXPECT_EQ(texture_cache_get(ctx_, "sprites/a.png"), a);
    EXPECT_NE(texture_cache_get(ctx_, "sprites/A.png"), a);
    EXPECT_EQ(ctx_->texture_cache->buckets[cache_name_hash("sprites/a.png") % 256], a);
}

TEST_F(TextureCacheTest, LoadsOnceAndDrawsTheImageBytes) {
    write_png("two.png", 2, 1, {0xFF0000FF, 0x00FF0080});
    texture_ref first = texture_cache_load(ctx_, "two.png");
    ASSERT_NE(first.entry, nullptr);
    ASSERT_NE(first.texture, ctx_->fallback_texture);
    EXPECT_EQ(first.render_target, 0);
    EXPECT_EQ(texture_size(first.texture).x, 2);
    EXPECT_EQ(texture_size(first.texture).y, 1);

    // Cached: the file is not needed any more.
    remove_file("two.png");
    texture_ref second = texture_cache_load(ctx_, "two.png");
    EXPECT_EQ(second.texture, first.texture);
    EXPECT_EQ(second.entry, first.entry);

    // Red, green, blue, alpha bytes: opaque red, then green at half alpha
    // blended over black.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_Rect to = {0, 0, 2, 1};
    ASSERT_EQ(SDL_RenderCopy(renderer_, second.texture, nullptr, &to), 0);
    SDL_RenderPresent(renderer_);
    EXPECT_EQ(surface_pixel(0, 0), 0xFFFF0000u);
    uint32_t green = surface_pixel(1, 0);
    EXPECT_EQ(green & 0x00FF00FFu, 0u);
    EXPECT_NEAR((int)((green >> 8) & 0xFF), 128, 2);
}

TEST_F(TextureCacheTest, MissingImageGivesFallbackAndIsRetried) {
    texture_ref missing = texture_cache_load(ctx_, "later.png");
    EXPECT_EQ(missing.texture, ctx_->fallback_texture);
    EXPECT_EQ(missing.entry, nullptr);
    EXPECT_EQ(missing.render_target, 0);
    texture_ref none = texture_cache_load(ctx_, nullptr);
    EXPECT_EQ(none.texture, ctx_->fallback_texture);
    EXPECT_EQ(none.entry, nullptr);

    write_png("later.png", 3, 4, std::vector<uint32_t>(12, 0x336699FF));
    texture_ref found = texture_cache_load(ctx_, "later.png");
    ASSERT_NE(found.entry, nullptr);
    EXPECT_NE(found.texture, ctx_->fallback_texture);
    EXPECT_EQ(texture_size(found.texture).x, 3);
    EXPECT_EQ(texture_size(found.texture).y, 4);
}

TEST_F(TextureCacheTest, FailedLoadIsTriedAgainOnlyWhenTheFileChanges) {
    // A good PNG and a broken one of the same size (signature spoilt).
    write_png("good.png", 2, 2, std::vector<uint32_t>(4, 0x112233FF));
    std::string good = read_host_file(dir_ / "good.png"), broken = good;
    broken[1] = 'X';
    auto when = std::filesystem::last_write_time(dir_ / "good.png");
    auto put = [&](const std::string &bytes, std::filesystem::file_time_type time) {
        write_file("sprite.png", bytes);
        std::filesystem::last_write_time(dir_ / "sprite.png", time);
    };
    put(broken, when);
    EXPECT_EQ(texture_cache_load(ctx_, "sprite.png").texture, ctx_->fallback_texture);
    // Same size and time: not read again, so the repaired bytes go unseen.
    put(good, when);
    EXPECT_EQ(texture_cache_load(ctx_, "sprite.png").texture, ctx_->fallback_texture);
    EXPECT_EQ(texture_cache_load(ctx_, "sprite.png").texture, ctx_->fallback_texture);
    // A new time: loaded.
    put(good, when + std::chrono::seconds(3));
    texture_ref loaded = texture_cache_load(ctx_, "sprite.png");
    EXPECT_NE(loaded.texture, ctx_->fallback_texture);
    EXPECT_EQ(texture_size(loaded.texture).x, 2);
    // Unloaded and broken again, then a new size at the same time: loaded
    // (bytes after the PNG's end are ignored by the decoder).
    texture_cache_entry_replace(loaded.entry, nullptr);
    put(broken, when);
    EXPECT_EQ(texture_cache_load(ctx_, "sprite.png").texture, ctx_->fallback_texture);
    put(good + "tail", when);
    EXPECT_NE(texture_cache_load(ctx_, "sprite.png").texture, ctx_->fallback_texture);
}

TEST_F(TextureCacheTest, RepeatedAndAlternatingNamesFindTheirOwnEntries) {
    texture_cache_entry *a = texture_cache_get(ctx_, "a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(texture_cache_get(ctx_, "a.png"), a);
    texture_cache_entry *prefix = texture_cache_get(ctx_, "a.pn");
    ASSERT_NE(prefix, nullptr);
    EXPECT_NE(prefix, a);
    EXPECT_STREQ(prefix->name, "a.pn");
    texture_cache_entry *longer = texture_cache_get(ctx_, "a.png2");
    EXPECT_NE(longer, a);
    EXPECT_EQ(texture_cache_get(ctx_, "a.png"), a);
    EXPECT_EQ(texture_cache_get(ctx_, "a.pn"), prefix);
    EXPECT_EQ(texture_cache_get(ctx_, "a.png2"), longer);
}

TEST_F(TextureCacheTest, RepeatedLoadsSeeFailuresUnloadsAndUploads) {
    // Failed loads in a row are each tried again.
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").texture, ctx_->fallback_texture);
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").texture, ctx_->fallback_texture);
    write_png("late.png", 2, 3, std::vector<uint32_t>(6, 0xFFFFFFFF));
    texture_ref loaded = texture_cache_load(ctx_, "late.png");
    ASSERT_NE(loaded.entry, nullptr);
    EXPECT_EQ(texture_size(loaded.texture).y, 3);
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").texture, loaded.texture);

    // An upload under the name right after a lookup is what the next one finds.
    SDL_Texture *upload = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 5, 5);
    ASSERT_NE(upload, nullptr);
    texture_cache_entry_replace(texture_cache_get(ctx_, "late.png"), upload);
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").texture, upload);

    // Unloaded: the file is read again; gone too: the fallback, every time.
    texture_cache_entry_replace(loaded.entry, nullptr);
    texture_ref again = texture_cache_load(ctx_, "late.png");
    EXPECT_EQ(texture_size(again.texture).x, 2);
    texture_cache_entry_replace(again.entry, nullptr);
    remove_file("late.png");
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").texture, ctx_->fallback_texture);
    EXPECT_EQ(texture_cache_load(ctx_, "late.png").entry, nullptr);
}

TEST_F(TextureCacheTest, RenderTargetsAndUploadsShareTheNameSpace) {
    write_png("shared.png", 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF));
    texture_ref image = texture_cache_load(ctx_, "shared.png");
    ASSERT_NE(image.entry, nullptr);
    image.entry->warned = 1;

    // A pass targets the same name: its render target replaces the image.
    SDL_Texture *target =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 40, 30);
    ASSERT_NE(target, nullptr);
    texture_cache_entry *entry = texture_cache_get(ctx_, "shared.png");
    ASSERT_EQ(entry, image.entry);
    texture_cache_entry_replace(entry, target);
    entry->render_target = 1;
    texture_ref drawn = texture_cache_load(ctx_, "shared.png");
    EXPECT_EQ(drawn.texture, target);
    EXPECT_EQ(drawn.render_target, 1);

    // Unloading drops the texture only; the next use reads the file again
    // and re-arms the boundary warning.
    texture_cache_entry_replace(entry, nullptr);
    EXPECT_EQ(entry->texture, nullptr);
    texture_ref reloaded = texture_cache_load(ctx_, "shared.png");
    EXPECT_EQ(reloaded.entry, entry);
    EXPECT_EQ(reloaded.render_target, 0);
    EXPECT_EQ(entry->warned, 0);
    EXPECT_EQ(texture_size(reloaded.texture).x, 2);

    // An uploaded pixel array is found by name like any image.
    SDL_Texture *upload = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 8, 8);
    texture_cache_entry_replace(texture_cache_get(ctx_, "pixels"), upload);
    EXPECT_EQ(texture_cache_load(ctx_, "pixels").texture, upload);
}

TEST_F(TextureCacheTest, SizeQueryNeedsNoRenderer) {
    write_png("header.png", 6, 2, std::vector<uint32_t>(12, 0));
    int32_t w = 0, h = 0;
    // Not loaded yet: the header says.
    ASSERT_TRUE(texture_size_query(ctx_, "header.png", &w, &h));
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 2);
    // Missing files and none measure as the fallback texture.
    ASSERT_TRUE(texture_size_query(ctx_, "nope.png", &w, &h));
    EXPECT_EQ(w, TEXTURE_FALLBACK_SIZE);
    EXPECT_EQ(h, TEXTURE_FALLBACK_SIZE);
    ASSERT_TRUE(texture_size_query(ctx_, nullptr, &w, &h));
    EXPECT_EQ(w, TEXTURE_FALLBACK_SIZE);
    EXPECT_FALSE(texture_size_query(nullptr, "header.png", &w, &h));

    // Textures the main thread holds win over files: a render target named
    // like the image, then the image again after an unload.
    texture_cache_entry *entry = texture_cache_get(ctx_, "header.png");
    texture_cache_entry_replace(entry, SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888,
                                                         SDL_TEXTUREACCESS_TARGET, 33, 44));
    ASSERT_TRUE(texture_size_query(ctx_, "header.png", &w, &h));
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 44);
    texture_cache_entry_replace(entry, nullptr);
    ASSERT_TRUE(texture_size_query(ctx_, "header.png", &w, &h));
    EXPECT_EQ(w, 6);

    // An upload has no file at all.
    texture_cache_entry_replace(texture_cache_get(ctx_, "canvas"),
                                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 5, 7));
    ASSERT_TRUE(texture_size_query(ctx_, "canvas", &w, &h));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 7);

    // Destroying the cache forgets every size.
    texture_cache_destroy(ctx_->texture_cache);
    ctx_->texture_cache = nullptr;
    ASSERT_TRUE(texture_size_query(ctx_, "canvas", &w, &h));
    EXPECT_EQ(w, TEXTURE_FALLBACK_SIZE);
}

TEST_F(TextureCacheTest, SizesAreAskedWhileTheMainThreadLoads) {
    for (int i = 0; i < 8; ++i)
        write_png("img" + std::to_string(i) + ".png", i + 1, 2 * i + 1,
                  std::vector<uint32_t>((size_t)(i + 1) * (2 * i + 1), 0x808080FF));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread simulation([&] {
        while (!stop.load()) {
            for (int i = 0; i < 8; ++i) {
                int32_t w = 0, h = 0;
                std::string name = "img" + std::to_string(i) + ".png";
                if (!texture_size_query(ctx_, name.c_str(), &w, &h) || w != i + 1 || h != 2 * i + 1) ++wrong;
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) {
            std::string name = "img" + std::to_string(i) + ".png";
            texture_ref ref = texture_cache_load(ctx_, name.c_str());
            SDL_RenderCopy(renderer_, ref.texture, nullptr, nullptr);
            if (round % 3 == 0) texture_cache_entry_replace(ref.entry, nullptr);
        }
    }
    stop = true;
    simulation.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

TEST(TextureCacheHashTest, WrapsAsAnUnsigned32BitNumber) {
    const char *name = "sprites/a-rather-long-name-that-overflows-the-hash.png";
    uint64_t h = 5381;
    for (const char *p = name; *p; ++p) h = ((h * 33) ^ (uint64_t)(int64_t)(signed char)*p) & 0xFFFFFFFFu;
    EXPECT_EQ(cache_name_hash(name), (uint32_t)h);
    EXPECT_EQ(cache_name_hash(name) % 256, (uint32_t)(h % 256));
}

}  // namespace
