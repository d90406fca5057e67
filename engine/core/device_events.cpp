/*
 * Turns batches of SDL_Event images, taken from the render context's event queue, into calls on
 * the Ruby runtime's bridge methods. device_events_drain pops each batch,
 * device_events_deliver_batch reads its count and copies out one record at a time, and
 * device_events_handle dispatches each record by type. Window and touch positions become game
 * coordinates through the context's letterbox offsets and scale. Touch fingers live in a doubly
 * linked list on the context, and the first finger down also acts as the left mouse button.
 * Joystick and controller events open, close and assign devices before calling Ruby.
 */
#include "core/device_events.h"

#include <math.h>
#include <mruby.h>
#include <mruby/string.h>
#include <stddef.h>
#include <string.h>

#include "core/cvar.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/threadstream.h"
#include "input/controller.h"
#include "render/render_context.h"
#include "ruby/ruby_call.h"

// The records are SDL_Event images; the offsets read below are SDL's own on
// this platform, which these checks pin down.
static_assert(sizeof(SDL_Event) == DEVICE_EVENT_SIZE, "event batches carry 56-byte SDL_Event images");
// If SDL's layout changes, these checks fail the build, so the fixed offsets used below never read
// the wrong field.
static_assert(offsetof(SDL_Event, window.windowID) == 8 && offsetof(SDL_Event, window.event) == 12, "window");
static_assert(offsetof(SDL_Event, key.keysym.sym) == 20 && offsetof(SDL_Event, key.keysym.mod) == 24, "key");
static_assert(offsetof(SDL_Event, text.text) == 12 && sizeof(((SDL_Event *)0)->text.text) == 32, "text");
static_assert(offsetof(SDL_Event, motion.which) == 12 && offsetof(SDL_Event, motion.x) == 20 &&
                  offsetof(SDL_Event, motion.yrel) == 32, "motion");
static_assert(offsetof(SDL_Event, button.which) == 12 && offsetof(SDL_Event, button.button) == 16, "button");
static_assert(offsetof(SDL_Event, wheel.x) == 16 && offsetof(SDL_Event, wheel.direction) == 24, "wheel");
static_assert(offsetof(SDL_Event, jaxis.value) == 16 && offsetof(SDL_Event, jhat.value) == 13, "joystick");
static_assert(offsetof(SDL_Event, tfinger.touchId) == 8 && offsetof(SDL_Event, tfinger.fingerId) == 16 &&
                  offsetof(SDL_Event, tfinger.x) == 24 && offsetof(SDL_Event, tfinger.y) == 28, "finger");

// These match the text offset and size pinned by the static_assert above.
static const size_t TEXT_OFFSET = 12;
static const size_t TEXT_BYTES = 32;

// Logitech's Unifying receiver shows up as a joystick; it never is one.
static const Uint16 IGNORED_VENDOR = 0x046D;
static const Uint16 IGNORED_PRODUCT = 0xC626;

// A field of the record at a byte offset, copied out: records in a batch
// need not be aligned for it.
template <typename T>
static T read_at(const uint8_t *r, size_t at)
{
    // memcpy into a local copies the field byte by byte, which is valid for any alignment.
    T v;
    memcpy(&v, r + at, sizeof v);
    return v;
}

// NaN and infinities give 0, and out-of-range values give the nearest end; otherwise the cast
// truncates toward zero (3.9 gives 3, -3.9 gives -3). 2147483647.0f rounds to 2^31, so every value
// the cast receives is in range.
static int32_t truncate_to_i32(float v)
{
    if (!isfinite(v))
        return 0;
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)v;
}

// A zero, negative or non-finite scale becomes 1, so the divisions below never divide by zero.
static float usable_scale(float scale)
{
    return (isfinite(scale) && scale > 0.0f) ? scale : 1.0f;
}

// Both terms are divided by the scale before subtracting; e.g. window 500, letterbox 100, scale 2
// gives 250 - 50 = 200.
int32_t device_events_game_coord(int32_t window, int32_t letterbox, float scale)
{
    float s = usable_scale(scale);
    return truncate_to_i32((float)window / s - (float)letterbox / s);
}

// The normalised position is first turned into output pixels; e.g. 0.5 of a 1280-wide output is
// 640, which with letterbox 0 and scale 2 gives 320.
int32_t device_events_touch_coord(float normalised, int32_t output_size, int32_t letterbox, float scale)
{
    int32_t pixel = truncate_to_i32(normalised * (float)output_size);
    return device_events_game_coord(pixel, letterbox, scale);
}

// Calls a bridge method on the runtime object; the exception it leaves, if
// any, is reported unless the caller says otherwise.
static void bridge_call(const char *method, int argc, const mrb_value *argv, bool report = true)
{
    // report=false lets the caller leave any exception from the call unreported.
    mrb_state *mrb = engine_runtime.mrb;
    ruby_call(mrb, engine_runtime.runtime, method, argc, argv);
    if (report)
        report_ruby_exception(mrb);
}

static mrb_value int_value(int64_t v)
{
    return mrb_fixnum_value((mrb_int)v);
}

// The cvar's value, or 0 when it is missing or not an int. Negative skips every joystick that is
// not a game controller; 0 also leaves game controllers to the controller path; positive sends
// every joystick here.
static int32_t controller_config_ui()
{
    cvar_type type = (cvar_type)0;
    void *value = cvar_get("controller.config_ui", &type, nullptr);
    if (value && type == CVAR_INT)
        return *(int32_t *)value;
    return 0;
}

static const char *or_text(const char *s, const char *fallback)
{
    return s ? s : fallback;
}

// Records a change of the window's mouse or keyboard focus and passes it on.
static void focus_changed(SDL_atomic_t *focus, bool gained, const char *method)
{
    // The flag is stored before the Ruby call, so it holds even if that call raises.
    SDL_AtomicSet(focus, gained);
    mrb_value arg = mrb_bool_value(gained);
    bridge_call(method, 1, &arg);
}

static void window_event(render_context *ctx, const uint8_t *r)
{
    // Events for any other window are dropped.
    if (read_at<uint32_t>(r, 8) != ctx->window_id)
        return;
    uint8_t kind = r[12];
    switch (kind) {
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_LEAVE:
        focus_changed(&ctx->mouse_focus, kind == SDL_WINDOWEVENT_ENTER, "window_mouse_focus_changed");
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        focus_changed(&ctx->keyboard_focus, kind == SDL_WINDOWEVENT_FOCUS_GAINED, "window_keyboard_focus_changed");
        break;
    default:
        break;
    }
}

static void mouse_coords(render_context *ctx, int32_t x, int32_t y, int32_t *gx, int32_t *gy)
{
    float scale = render_context_scale(ctx);
    *gx = device_events_game_coord(x, SDL_AtomicGet(&ctx->letterbox_x), scale);
    *gy = device_events_game_coord(y, SDL_AtomicGet(&ctx->letterbox_y), scale);
}

static void touch_coords(render_context *ctx, const uint8_t *r, int32_t *gx, int32_t *gy)
{
    float scale = render_context_scale(ctx);
    *gx = device_events_touch_coord(read_at<float>(r, 24), SDL_AtomicGet(&ctx->output_width),
                                    SDL_AtomicGet(&ctx->letterbox_x), scale);
    *gy = device_events_touch_coord(read_at<float>(r, 28), SDL_AtomicGet(&ctx->output_height),
                                    SDL_AtomicGet(&ctx->letterbox_y), scale);
}

// d is a device index; Ruby receives the instance id, which the later raw joystick events carry.
static void joystick_added(int32_t d)
{
    int32_t config_ui = controller_config_ui();
    if (config_ui < 0) {
        log_info("Engine", "New non-controller joystick connected, but cvar_controller_config_ui is set to not configure them. Ignoring.");
        return;
    }
    // With config_ui 0, game controllers are opened by controller_connect on their own added event
    // instead.
    if (config_ui == 0 && SDL_IsGameController(d))
        return;
    const char *name = or_text(SDL_JoystickNameForIndex(d), "");
    Uint16 vendor = SDL_JoystickGetDeviceVendor(d);
    Uint16 product = SDL_JoystickGetDeviceProduct(d);
    bool ignore = vendor == IGNORED_VENDOR && product == IGNORED_PRODUCT;
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             (int)d, name, (unsigned)vendor, (unsigned)product, ignore ? "true" : "false");
    if (ignore)
        return;
    // On success the joystick stays open; Ruby receives its instance id, name and GUID.
    SDL_Joystick *joystick = SDL_JoystickOpen(d);
    if (!joystick) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", (int)d, name, SDL_GetError());
        return;
    }
    const char *opened_name = SDL_JoystickName(joystick);
    SDL_JoystickID jid = SDL_JoystickInstanceID(joystick);
    if (jid == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", (int)d, or_text(opened_name, ""),
                  SDL_GetError());
        SDL_JoystickClose(joystick);
        return;
    }
    // Holds the 32 hex digits of an SDL GUID string plus the terminator.
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", or_text(opened_name, ""), (int)d,
             (unsigned)jid, guid);
    mrb_state *mrb = engine_runtime.mrb;
    mrb_value args[3] = {int_value(jid), mrb_str_new_cstr(mrb, or_text(opened_name, "")),
                         mrb_str_new_cstr(mrb, guid)};
    bridge_call("rawjoystick_connected", 3, args);
}

static void controller_removed(int32_t instance)
{
    // instance is the removed controller's instance id, looked up among the open controllers.
    SDL_GameController *controller = SDL_GameControllerFromInstanceID(instance);
    if (!controller) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)instance, "[don't know name?]");
        return;
    }
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)instance,
             or_text(SDL_GameControllerName(controller), ""));
    static const char *const whose[CONTROLLER_PLAYER_SLOTS] = {"one's", "two's", "three's", "four's"};
    static const char *const calls[CONTROLLER_PLAYER_SLOTS] = {
        "controller_one_disconnected", "controller_two_disconnected", "controller_three_disconnected",
        "controller_four_disconnected"};
    // Finds the player slot holding this controller, if any; the slot is cleared below before the
    // controller is closed, so no slot keeps a closed pointer.
    int slot = -1;
    for (int i = 0; i < CONTROLLER_PLAYER_SLOTS && slot < 0; i++)
        if (controller_slots[i] == controller)
            slot = i;
    if (slot >= 0) {
        log_info("Engine", "This was player %s controller.", whose[slot]);
        bridge_call(calls[slot], 0, nullptr, false);
        controller_slots[slot] = nullptr;
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    // Closed whether or not a player held it.
    SDL_GameControllerClose(controller);
}

// A finger matches only when both the touch device id and the finger id match.
static touch_finger *find_finger(render_context *ctx, int64_t touch_id, int64_t finger_id)
{
    for (touch_finger *f = ctx->fingers; f; f = f->next)
        if (f->touch_id == touch_id && f->finger_id == finger_id)
            return f;
    return nullptr;
}

static void mouse_from_finger(int32_t x, int32_t y)
{
    mrb_value xy[2] = {int_value(x), int_value(y)};
    bridge_call("mouse_move", 2, xy);
}

static void finger_down(render_context *ctx, const uint8_t *r)
{
    // If allocation fails the touch is dropped; later up and motion records for it find nothing
    // and return.
    touch_finger *f = (touch_finger *)SDL_calloc(1, sizeof *f);
    if (!f)
        return;
    // Ids count up and wrap from INT32_MAX back to 1, so 0 is never handed out.
    ctx->next_finger_id = ctx->next_finger_id >= INT32_MAX ? 1 : ctx->next_finger_id + 1;
    f->id = ctx->next_finger_id;
    f->touch_id = read_at<int64_t>(r, 8);
    f->finger_id = read_at<int64_t>(r, 16);
    f->next = ctx->fingers;
    if (ctx->fingers)
        ctx->fingers->prev = f;
    ctx->fingers = f;

    int32_t x, y;
    touch_coords(ctx, r, &x, &y);
    mrb_value args[3] = {int_value(f->id), int_value(x), int_value(y)};
    bridge_call("finger_down", 3, args);
    // With no primary finger, this one becomes it; Ruby sees finger_down, then mouse_move to its
    // position, then mouse_button_pressed for button 1.
    if (!ctx->primary_finger) {
        ctx->primary_finger = f;
        mouse_from_finger(x, y);
        mrb_value left = int_value(1);
        bridge_call("mouse_button_pressed", 1, &left);
    }
}

static void finger_up(render_context *ctx, const uint8_t *r)
{
    touch_finger *f = find_finger(ctx, read_at<int64_t>(r, 8), read_at<int64_t>(r, 16));
    if (!f)
        return;
    // Lifting the primary finger releases button 1 before finger_up; no remaining finger is
    // promoted to primary.
    if (f == ctx->primary_finger) {
        ctx->primary_finger = nullptr;
        mrb_value left = int_value(1);
        bridge_call("mouse_button_up", 1, &left);
    }
    mrb_value id = int_value(f->id);
    bridge_call("finger_up", 1, &id);
    // Unlinks from the list; a finger with no prev is the head.
    if (f->prev)
        f->prev->next = f->next;
    else
        ctx->fingers = f->next;
    if (f->next)
        f->next->prev = f->prev;
    SDL_free(f);
}

static void finger_motion(render_context *ctx, const uint8_t *r)
{
    touch_finger *f = find_finger(ctx, read_at<int64_t>(r, 8), read_at<int64_t>(r, 16));
    if (!f)
        return;
    int32_t x, y;
    touch_coords(ctx, r, &x, &y);
    // Only the primary finger moves the mouse, and it does so before finger_move.
    if (f == ctx->primary_finger)
        mouse_from_finger(x, y);
    mrb_value args[3] = {int_value(f->id), int_value(x), int_value(y)};
    bridge_call("finger_move", 3, args);
}

void device_events_handle(render_context *ctx, const uint8_t *r)
{
    mrb_state *mrb = engine_runtime.mrb;
    // The event type is the first four bytes of every record.
    uint32_t type = read_at<uint32_t>(r, 0);
    // Handled before the Ruby state check, so a quit request is recorded even when no Ruby state
    // exists.
    if (type == SDL_QUIT) {
        engine_runtime.controller_key_states[0][QUIT_REQUEST_SLOT] = 1;
        return;
    }
    if (!mrb)
        return;
    // The Ruby values made for one record are dropped from the GC arena at the end; without the
    // restore, the arena would grow with every event.
    int ai = mrb_gc_arena_save(mrb);
    mrb_value args[4];
    switch (type) {
    case SDL_WINDOWEVENT:
        window_event(ctx, r);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        uint16_t mod;
        // The key modifier is a 16-bit field at offset 24, copied out like read_at.
        memcpy(&mod, r + 24, 2);
        args[0] = int_value(read_at<int32_t>(r, 20));
        args[1] = int_value(mod);
        bridge_call(type == SDL_KEYDOWN ? "key_down_raw" : "key_up_raw", 2, args);
        break;
    }
    case SDL_TEXTINPUT: {
        // SDL terminates the text, but a record from anywhere else may not.
        const char *text = (const char *)r + TEXT_OFFSET;
        size_t n = 0;
        while (n < TEXT_BYTES && text[n])
            n++;
        args[0] = mrb_str_new(mrb, text, n);
        bridge_call("textinput", 1, args);
        break;
    }
    case SDL_MOUSEMOTION: {
        // Mouse events that SDL makes from touches are skipped, since the finger handlers already
        // drive the mouse.
        if (read_at<uint32_t>(r, 12) == SDL_TOUCH_MOUSEID)
            break;
        int32_t x, y;
        mouse_coords(ctx, read_at<int32_t>(r, 20), read_at<int32_t>(r, 24), &x, &y);
        args[0] = int_value(x);
        args[1] = int_value(y);
        // The relative motion is passed as it arrives, without the letterbox and scale conversion.
        args[2] = int_value(read_at<int32_t>(r, 28));
        args[3] = int_value(read_at<int32_t>(r, 32));
        bridge_call("mouse_move_relative", 4, args);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (read_at<uint32_t>(r, 12) == SDL_TOUCH_MOUSEID)
            break;
        args[0] = int_value(r[16]);
        bridge_call(type == SDL_MOUSEBUTTONDOWN ? "mouse_button_pressed" : "mouse_button_up", 1, args);
        break;
    case SDL_MOUSEWHEEL:
        if (read_at<uint32_t>(r, 12) == SDL_TOUCH_MOUSEID)
            break;
        args[0] = int_value(read_at<int32_t>(r, 16));
        args[1] = int_value(read_at<int32_t>(r, 20));
        // The third argument is true when the platform reports the wheel direction as flipped.
        args[2] = mrb_bool_value(read_at<uint32_t>(r, 24) == SDL_MOUSEWHEEL_FLIPPED);
        bridge_call("mouse_wheel", 3, args);
        break;
    case SDL_JOYAXISMOTION:
        args[0] = int_value(read_at<int32_t>(r, 8));
        // The axis index is the byte at 12; the signed 16-bit position is at 16.
        args[1] = int_value(r[12]);
        args[2] = int_value(read_at<int16_t>(r, 16));
        bridge_call("rawjoystick_axis", 3, args);
        break;
    case SDL_JOYHATMOTION:
        args[0] = int_value(read_at<int32_t>(r, 8));
        args[1] = int_value(r[12]);
        args[2] = int_value(r[13]);
        bridge_call("rawjoystick_hat", 3, args);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        args[0] = int_value(read_at<int32_t>(r, 8));
        args[1] = int_value(r[12]);
        args[2] = mrb_bool_value(r[13] == SDL_PRESSED);
        bridge_call("rawjoystick_button", 3, args);
        break;
    case SDL_JOYDEVICEADDED:
        joystick_added(read_at<int32_t>(r, 8));
        break;
    case SDL_JOYDEVICEREMOVED: {
        int32_t jid = read_at<int32_t>(r, 8);
        log_info("Engine", "Joystick jid %u disconnected.", (unsigned)jid);
        args[0] = int_value(jid);
        bridge_call("rawjoystick_disconnected", 1, args);
        break;
    }
    case SDL_CONTROLLERDEVICEADDED: {
        int32_t d = read_at<int32_t>(r, 8);
        log_info("Engine", "Game controller connect: idx=%d (%s)", (int)d, or_text(SDL_GameControllerNameForIndex(d), ""));
        // A positive config_ui leaves new controllers unconnected here, since joystick_added
        // handles them.
        if (controller_config_ui() <= 0)
            controller_connect(d);
        break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(read_at<int32_t>(r, 8));
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        // Touch events that SDL makes from the mouse are skipped, so a mouse click never creates a
        // finger.
        if (read_at<int64_t>(r, 8) == (int64_t)SDL_MOUSE_TOUCHID)
            break;
        if (type == SDL_FINGERDOWN)
            finger_down(ctx, r);
        else if (type == SDL_FINGERUP)
            finger_up(ctx, r);
        else
            finger_motion(ctx, r);
        break;
    default:
        break;
    }
    mrb_gc_arena_restore(mrb, ai);
}

void device_events_deliver_batch(render_context *ctx, threadstream *batch)
{
    uint64_t count = 0;
    // A batch starts with an 8-byte record count; a read position past the end or fewer than 8
    // bytes left marks the batch as bad, and no records are delivered.
    if (batch->read_pos > batch->length || batch->length - batch->read_pos < 8) {
        batch->error = 1;
    } else {
        memcpy(&count, batch->data + batch->read_pos, 8);
        batch->read_pos += 8;
    }
    // Every record is checked against the written length, whatever the
    // count claims.
    for (uint64_t i = 0; i < count && !batch->error; i++) {
        // A short last record stops the walk with the error set; the records before it have
        // already been delivered. Each record is copied to a local buffer before it is handled.
        if (batch->length - batch->read_pos < DEVICE_EVENT_SIZE) {
            batch->error = 1;
            break;
        }
        uint8_t record[DEVICE_EVENT_SIZE];
        memcpy(record, batch->data + batch->read_pos, DEVICE_EVENT_SIZE);
        batch->read_pos += DEVICE_EVENT_SIZE;
        device_events_handle(ctx, record);
    }
    // The batch is released whether or not it was read in full.
    threadstream_release(batch);
}

void device_events_drain(render_context *ctx)
{
    if (!ctx) return;
    // Pops and delivers batches until the queue is empty.
    while (threadstream *batch = threadstream_queue_pop(ctx->event_queue))
        device_events_deliver_batch(ctx, batch);
}

// Frees every finger without any Ruby call, so Ruby receives no finger_up or mouse_button_up for
// them.
void device_events_free_fingers(render_context *ctx)
{
    if (!ctx) return;
    touch_finger *f = ctx->fingers;
    while (f) {
        touch_finger *next = f->next;
        SDL_free(f);
        f = next;
    }
    ctx->fingers = nullptr;
    ctx->primary_finger = nullptr;
}
