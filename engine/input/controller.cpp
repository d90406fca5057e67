/*
 * Opens game controllers into per-player slots and turns their sticks, buttons and triggers into
 * key states that are reported to the Ruby runtime. controller_connect fills the first free slot
 * and calls that slot's connected hook. controller_poll reads one player's pad into
 * engine_runtime's axis and key-state arrays, setting KEY_DOWN or KEY_UP.
 * controller_fire_key_events reports each slot that is down, held or up, then advances it to
 * KEY_HELD or KEY_IDLE. A press reaches KEY_HELD only through fire, so each round needs poll
 * followed by fire.
 */
#include "input/controller.h"

#include <mruby.h>

#include "core/engine.h"
#include "core/log.h"
#include "ruby/ruby_call.h"

// Index i holds player i + 1's pad; nullptr marks a free slot that controller_connect may fill.
SDL_GameController *controller_slots[CONTROLLER_PLAYER_SLOTS] = {nullptr, nullptr, nullptr, nullptr};

static const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

void controller_connect(int device_index)
{
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return;
    }
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
    // The 32 hex digits of the GUID plus the terminating 0.
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
    // An allocated copy that may be null, hence text_or_empty and the SDL_free below.
    char *mapping = SDL_GameControllerMapping(controller);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", (int)SDL_JoystickInstanceID(joystick));
    log_info("Engine", "  Device name: %s", text_or_empty(SDL_GameControllerName(controller)));
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(controller));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", (unsigned)SDL_GameControllerGetVendor(controller));
    log_info("Engine", "  USB Product: 0x%X", (unsigned)SDL_GameControllerGetProduct(controller));
    log_info("Engine", "  USB Product version: 0x%X", (unsigned)SDL_GameControllerGetProductVersion(controller));
    log_info("Engine", "  Controller Mapping: %s", text_or_empty(mapping));
    SDL_free(mapping);

    static const char *const connected[CONTROLLER_PLAYER_SLOTS] = {
        "controller_one_connected", "controller_two_connected", "controller_three_connected",
        "controller_four_connected"};
    for (int i = 0; i < CONTROLLER_PLAYER_SLOTS; i++) {
        if (controller_slots[i])
            continue;
        // The runtime's connected hook runs before the slot is stored, so during that call slot i
        // still reads as empty.
        mrb_state *mrb = engine_runtime.mrb;
        if (mrb) {
            int ai = mrb_gc_arena_save(mrb);
            ruby_call(mrb, engine_runtime.runtime, connected[i], 0, nullptr);
            report_ruby_exception(mrb);
            mrb_gc_arena_restore(mrb, ai);
        }
        controller_slots[i] = controller;
        log_info("Engine", "  Assigned to: player %d", i + 1);
        return;
    }
    // Every slot is taken, so the controller just opened is closed again rather than kept.
    log_info("Engine", "No available controller slots, ignoring.");
    SDL_GameControllerClose(controller);
}

enum { KEY_IDLE = 0, KEY_DOWN = 1, KEY_HELD = 2, KEY_UP = 3 };

void controller_fire_key_events(int32_t *states, int player)
{
    mrb_state *mrb = engine_runtime.mrb;
    static const char *const names[3] = {"controller_key_down", "controller_key_held", "controller_key_up"};
    // Interned on the first call that has a runtime and kept across calls; syms[state - 1] picks
    // down, held or up for KEY_DOWN, KEY_HELD and KEY_UP.
    static mrb_sym syms[3];
    if (mrb && !syms[0])
        for (int i = 0; i < 3; i++)
            syms[i] = mrb_intern_cstr(mrb, names[i]);
    for (int slot = 0; slot < CONTROLLER_KEY_SLOTS; slot++) {
        int32_t state = states[slot];
        // KEY_HELD is reported again on every call for as long as the key stays held.
        if (state != KEY_DOWN && state != KEY_HELD && state != KEY_UP)
            continue;
        // The state moves on whatever the runtime does with the report.
        states[slot] = state == KEY_UP ? KEY_IDLE : KEY_HELD;
        if (!mrb)
            continue;
        int ai = mrb_gc_arena_save(mrb);
        mrb_value args[2] = {mrb_fixnum_value(player), mrb_fixnum_value(slot)};
        ruby_call_id(mrb, engine_runtime.runtime, syms[state - 1], 2, args);
        report_ruby_exception(mrb);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// Sticks press past 20000 either way, never at exactly 20000.
static const int STICK_THRESHOLD = 20000;

static void press_from_stick(bool *pressed, int32_t value, int negative_slot, int positive_slot)
{
    if (value > STICK_THRESHOLD)
        pressed[positive_slot] = true;
    else if (value < -STICK_THRESHOLD)
        pressed[negative_slot] = true;
}

void controller_poll(int player)
{
    if (player < 1 || player > CONTROLLER_PLAYER_SLOTS)
        return;
    // player is 1-based, while the slot and state arrays are 0-based.
    int32_t *axes = engine_runtime.controller_axes[player - 1];
    int32_t *states = engine_runtime.controller_key_states[player - 1];
    bool pressed[CONTROLLER_KEY_SLOTS] = {};
    // Zeroed first, so an empty slot reads as centred sticks and no presses, and every held key
    // moves to KEY_UP below.
    for (int i = 0; i < 4; i++)
        axes[i] = 0;
    SDL_GameController *pad = controller_slots[player - 1];
    if (pad) {
        static const SDL_GameControllerAxis sticks[4] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                         SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY};
        for (int i = 0; i < 4; i++)
            axes[i] = (int32_t)SDL_GameControllerGetAxis(pad, sticks[i]);
        // Either stick presses the same slots. On the X axes, negative presses 3 and positive
        // presses 4; on the Y axes, they press 1 and 2. Example: left X at -25000 presses 3, and
        // at 20000 it presses nothing.
        press_from_stick(pressed, axes[0], 3, 4);
        press_from_stick(pressed, axes[2], 3, 4);
        press_from_stick(pressed, axes[1], 1, 2);
        press_from_stick(pressed, axes[3], 1, 2);
        struct button_slot {
            SDL_GameControllerButton button;
            int slot;
        };
        static const button_slot buttons[] = {
            {SDL_CONTROLLER_BUTTON_START, 13},        {SDL_CONTROLLER_BUTTON_B, 14},
            {SDL_CONTROLLER_BUTTON_A, 15},            {SDL_CONTROLLER_BUTTON_X, 16},
            {SDL_CONTROLLER_BUTTON_Y, 17},            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 18},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 19}, {SDL_CONTROLLER_BUTTON_LEFTSTICK, 20},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 21},   {SDL_CONTROLLER_BUTTON_DPAD_UP, 24},
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 25},    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 26},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 27},   {SDL_CONTROLLER_BUTTON_BACK, 28},
            {SDL_CONTROLLER_BUTTON_GUIDE, 29},
        };
        for (const button_slot &b : buttons)
            if (SDL_GameControllerGetButton(pad, b.button))
                pressed[b.slot] = true;
        // The d-pad also presses the plain directions.
        for (int d = 0; d < 4; d++)
            if (pressed[24 + d])
                pressed[1 + d] = true;
        static const struct {
            SDL_GameControllerAxis axis;
            int slot;
        } triggers[2] = {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 22}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 23}};
        for (const auto &t : triggers) {
            int32_t v = SDL_GameControllerGetAxis(pad, t.axis);
            // Over the int16 range, the wrapped sum exceeds 40000 exactly when v lies outside
            // -20000..20000. v = 25000 gives 45000, which presses. v = 10000 gives 30000, which
            // does not. v = -25000 wraps to 60536, which presses.
            if ((uint16_t)(v + STICK_THRESHOLD) > 2 * STICK_THRESHOLD)
                pressed[t.slot] = true;
        }
    }
    // A press becomes KEY_DOWN unless it is already KEY_HELD. A release turns only KEY_HELD into
    // KEY_UP, so a KEY_DOWN released before any fire stays KEY_DOWN and is still reported.
    for (int slot = 0; slot < CONTROLLER_KEY_SLOTS; slot++) {
        if (pressed[slot])
            states[slot] = states[slot] == KEY_HELD ? KEY_HELD : KEY_DOWN;
        else if (states[slot] == KEY_HELD)
            states[slot] = KEY_UP;
    }
}
