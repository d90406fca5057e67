#pragma once
// Game controllers in four player slots. Opened when SDL reports a new game
// controller (or the configuration screen converts a raw joystick), emptied
// when the controller is removed. Simulation thread only.

#include <SDL.h>

enum { CONTROLLER_PLAYER_SLOTS = 4 };

// Players 1 to 4 in order; null means no controller.
extern SDL_GameController *controller_slots[CONTROLLER_PLAYER_SLOTS];

// Opens the joystick device as a game controller and gives it the first free
// player slot (the runtime hears controller_one_connected .. _four_); closes
// it again when every slot is taken.
void controller_connect(int device_index);
