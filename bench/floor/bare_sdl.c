/* The baseline the engine's own cost is measured against: a bare SDL
 * program that opens the same window and renderer.
 *
 *   bare_sdl startup            draw one textured frame, then exit
 *   bare_sdl sprites N SECONDS  N moving 32 x 32 sprites; prints frames/s
 *   bare_sdl idle SECONDS       present a cleared frame 60 times a second
 *
 * It sets glibc's heap the way the engine does, so the frame comparison is
 * about drawing, not about the allocator. */
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every byte is 0xff, so the format's channel order does not matter; blending is on, so each copy
   pays for alpha blending. */
static SDL_Texture *white_square(SDL_Renderer *r)
{
    static Uint32 pixels[32 * 32];
    memset(pixels, 0xff, sizeof pixels);
    SDL_Texture *t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 32, 32);
    SDL_UpdateTexture(t, NULL, pixels, 32 * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

int main(int argc, char **argv)
{
    /* Up to 128 MB may sit free at the heap's top before it is trimmed, 16 MB extra is added on
       each growth, and mmap serves only blocks of 32 MB or more. */
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    const char *mode = argc > 1 ? argv[1] : "startup";
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                     SDL_WINDOW_RESIZABLE);
    /* Set before the renderer is created, which is when SDL reads it. */
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    /* An accelerated vsync renderer comes first, else any renderer; with vsync the frame rate can
       be capped at the display's refresh. */
    SDL_Renderer *r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r)
        r = SDL_CreateRenderer(w, -1, 0);
    if (!w || !r) {
        fprintf(stderr, "window/renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Texture *tex = white_square(r);
    SDL_Event ev;

    if (strcmp(mode, "startup") == 0) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        SDL_FRect d = {10, 10, 32, 32};
        SDL_RenderCopyF(r, tex, NULL, &d);
        SDL_RenderPresent(r);
        while (SDL_PollEvent(&ev)) {
        }
    } else if (strcmp(mode, "idle") == 0) {
        double seconds = argc > 2 ? atof(argv[2]) : 5.0;
        Uint64 freq = SDL_GetPerformanceFrequency(), start = SDL_GetPerformanceCounter();
        /* Deadlines step by freq / 60 from start, not from the last frame; the sleep truncates to
           whole milliseconds, so 16.6 ms left sleeps 16. */
        Uint64 step = freq / 60, next = start;
        while ((double)(SDL_GetPerformanceCounter() - start) / freq < seconds) {
            while (SDL_PollEvent(&ev)) {
            }
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderClear(r);
            SDL_RenderPresent(r);
            next += step;
            Uint64 now = SDL_GetPerformanceCounter();
            /* A late frame does not sleep at all, and since next keeps advancing, the following
               frames run without delay until they catch up. */
            if (next > now)
                SDL_Delay((Uint32)((next - now) * 1000 / freq));
        }
    } else {
        int n = argc > 2 ? atoi(argv[2]) : 9000;
        double seconds = argc > 3 ? atof(argv[3]) : 5.0;
        /* At least one element is allocated, so an n of 0 or less never asks malloc for 0 bytes;
           the loops then do nothing. */
        SDL_FRect *s = malloc(sizeof(SDL_FRect) * (size_t)(n > 0 ? n : 1));
        float *dx = malloc(sizeof(float) * (size_t)(n > 0 ? n : 1) * 2);
        srand(1);
        for (int i = 0; i < n; i++) {
            /* 1248 = 1280 − 32 and 688 = 720 − 32, so each sprite starts wholly inside the window. */
            s[i] = (SDL_FRect){(float)(rand() % 1248), (float)(rand() % 688), 32, 32};
            /* rand() % 5 − 2 is −2 to 2; adding 0.5 gives −1.5 to 2.5, never 0, so every sprite
               moves on both axes. */
            dx[2 * i] = (float)(rand() % 5 - 2) + 0.5f;
            dx[2 * i + 1] = (float)(rand() % 5 - 2) + 0.5f;
        }
        Uint64 freq = SDL_GetPerformanceFrequency(), start = SDL_GetPerformanceCounter();
        Uint64 measured_from = 0;
        long frames = 0;
        for (;;) {
            Uint64 now = SDL_GetPerformanceCounter();
            double t = (double)(now - start) / freq;
            /* The first two seconds are warm-up; the frame count restarts when the window opens. */
            if (t >= 2.0 && !measured_from) {
                measured_from = now;
                frames = 0;
            }
            if (measured_from && (double)(now - measured_from) / freq >= seconds)
                break;
            while (SDL_PollEvent(&ev)) {
            }
            for (int i = 0; i < n; i++) {
                s[i].x += dx[2 * i];
                s[i].y += dx[2 * i + 1];
                /* Past an edge the velocity flips; the position is not clamped, so a sprite may
                   overshoot by up to 2.5 px before it turns. */
                if (s[i].x < 0 || s[i].x > 1248) dx[2 * i] = -dx[2 * i];
                if (s[i].y < 0 || s[i].y > 688) dx[2 * i + 1] = -dx[2 * i + 1];
            }
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderClear(r);
            for (int i = 0; i < n; i++)
                SDL_RenderCopyF(r, tex, NULL, &s[i]);
            SDL_RenderPresent(r);
            frames++;
        }
        /* Elapsed is read after the loop, so it slightly exceeds seconds; 300 frames in 5.0 s
           print fps=60.00. */
        double elapsed = (double)(SDL_GetPerformanceCounter() - measured_from) / freq;
        printf("BARE n=%d fps=%.2f\n", n, frames / elapsed);
        free(s);
        free(dx);
    }
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
