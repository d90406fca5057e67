#include "input/controller.h"

#include <mruby.h>

#include "core/engine.h"
#include "core/log.h"
#include "ruby/ruby_call.h"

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
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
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
    log_info("Engine", "No available controller slots, ignoring.");
    SDL_GameControllerClose(controller);
}
