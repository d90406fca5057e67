// Window title and clipboard requests that other threads hand to the main
// thread, served once per frame.
#include "render/main_requests.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "render/render_context.h"

namespace {

class MainRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // Answers left over from earlier reads must not reach these tests.
        main_requests_serve(nullptr);
    }
    void TearDown() override {
        main_requests_serve(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Reads the clipboard on a second thread while this (main) thread serves
    // frames every millisecond, as the main loop does.
    static std::string read_on_other_thread(uint32_t timeout_ms) {
        std::string text = "<unset>";
        std::atomic<bool> done{false};
        std::thread reader([&] {
            char *t = main_requests_get_clipboard(timeout_ms);
            text = t ? t : "<null>";
            SDL_free(t);
            done = true;
        });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < give_up) {
            main_requests_serve(nullptr);
            SDL_Delay(1);
        }
        reader.join();
        return text;
    }
};

TEST_F(MainRequestsTest, ClipboardReadOnAnotherThreadIsAnsweredByTheNextFrame) {
    ASSERT_EQ(SDL_SetClipboardText("pasted \xE2\x9C\x93 text"), 0) << SDL_GetError();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_on_other_thread(5000), "pasted \xE2\x9C\x93 text");
    // Served by a frame, not by the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A later read sees the clipboard as it is then, not the earlier answer.
    ASSERT_EQ(SDL_SetClipboardText("second"), 0) << SDL_GetError();
    EXPECT_EQ(read_on_other_thread(5000), "second");
}

TEST_F(MainRequestsTest, ClipboardReadGivesEmptyTextWhenNoFrameAnswers) {
    ASSERT_EQ(SDL_SetClipboardText("unseen"), 0) << SDL_GetError();
    std::string text;
    auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        char *t = main_requests_get_clipboard(60);
        text = t ? t : "<null>";
        SDL_free(t);
    });
    reader.join();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, "");
    EXPECT_GE(waited, std::chrono::milliseconds(60));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(MainRequestsTest, ClipboardReadOnTheMainThreadAsksSdlAtOnce) {
    ASSERT_TRUE(main_requests_on_main_thread());
    ASSERT_EQ(SDL_SetClipboardText("direct"), 0) << SDL_GetError();
    char *t = main_requests_get_clipboard(0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "direct");
    SDL_free(t);
}

TEST_F(MainRequestsTest, TheNewestQueuedTitleIsSetByTheNextFrame) {
    SDL_Window *window = SDL_CreateWindow("start", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    render_context ctx{};
    ctx.window = window;

    std::thread other([] {
        main_requests_set_window_title("first");
        main_requests_set_window_title("Quovant \xE2\x9C\x93");
    });
    other.join();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "start");
    main_requests_serve(&ctx);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Quovant \xE2\x9C\x93");

    // Served once: a frame with nothing queued leaves a title set since.
    SDL_SetWindowTitle(window, "changed");
    main_requests_serve(&ctx);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "changed");

    // Without a window the queued title is dropped, not kept for later.
    main_requests_set_window_title("dropped");
    main_requests_serve(nullptr);
    main_requests_serve(&ctx);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "changed");
    SDL_DestroyWindow(window);
}

}  // namespace
