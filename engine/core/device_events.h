#pragma once
// Device events collected by the main thread, delivered on the simulation
// thread to the runtime object: window focus, keys, text, mouse, touch,
// raw joysticks, game-controller arrival and removal, and SDL's quit.

#include <SDL.h>
#include <stdint.h>

struct threadstream;
struct render_context;

// Size of one event record in a batch: the memory image of an SDL_Event.
constexpr uint64_t DEVICE_EVENT_SIZE = 56;

// One finger on a touch device, from its down event to its up event. The
// render context keeps them newest first; the first finger down while no
// finger is the mouse becomes the mouse.
struct touch_finger {
    int64_t touch_id;
    int64_t finger_id;
    int32_t id;  // the engine's number for it, the one Ruby sees
    touch_finger *prev;
    touch_finger *next;
};

// Window coordinates to game coordinates (y not flipped). A scale that is
// not a positive finite number (minimised or headless window) counts as 1;
// results are truncated toward zero and clamped to the 32-bit range.
int32_t device_events_game_coord(int32_t window, int32_t letterbox, float scale);
// Normalised touch position (0..1) to game coordinates over an output size.
int32_t device_events_touch_coord(float normalised, int32_t output_size, int32_t letterbox, float scale);

// Handles one 56-byte event record.
void device_events_handle(render_context *ctx, const uint8_t *record);
// Delivers every event of one batch; the batch is then reset and released.
void device_events_deliver_batch(render_context *ctx, threadstream *batch);
// Drains the render context's event queue, oldest batch first.
void device_events_drain(render_context *ctx);
// Frees the fingers still down (their up event never came).
void device_events_free_fingers(render_context *ctx);
