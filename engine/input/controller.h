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

// Reports one player's key states of the last poll to the runtime, slot 0 to
// 29: down (becomes held), held (stays), up (becomes idle). An exception a
// report raises is logged and the walk goes on. player is 1 to 4.
void controller_fire_key_events(int32_t *states, int player);

// Reads player's controller (1 to 4) into its stick values and advances its
// key states; a player without a controller is advanced with nothing pressed.
void controller_poll(int player);
