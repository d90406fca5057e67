#pragma once
// Wakes the main thread when it has something to do: a command buffer queued
// for drawing, or a request for the window or clipboard. Between those the
// main thread sleeps instead of redrawing the same picture.

#include <stdint.h>

void main_wake_post();
// Waits until posted or timeout_ms passed; true when it was posted.
bool main_wake_wait(uint32_t timeout_ms);
