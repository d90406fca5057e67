// Device events: SDL event images in batches, decoded on the simulation
// thread into calls on the runtime object. A recording stand-in for the
// runtime shows the calls; the real framework shows what they do to
// args.inputs.
#include "core/device_events.h"

#include <gtest/gtest.h>
#include <math.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/engine.h"
#include "core/threadstream.h"
#include "input/controller.h"
#include "render/render_context.h"
#include "ruby/framework.h"
#include "ruby/ruby_call.h"

namespace {

// Ruby source that Load evaluates into the recorder fixture. Every listed bridge name is defined
// to append [name, *args] to @calls and return nil. take returns the inspected list and empties
// it, so each Calls() shows only the calls made since the previous one.
const char *const RECORDER = R"RUBY(
class CallRecorder
  def initialize
    @calls = []
  end

  def take
    taken = @calls
    @calls = []
    taken.inspect
  end

  # Explicit methods: a method_missing reached from a native call does not
  # see its arguments reliably in this interpreter.
  %w[key_down_raw key_up_raw textinput mouse_move_relative mouse_move mouse_button_pressed mouse_button_up
     mouse_wheel window_mouse_focus_changed window_keyboard_focus_changed finger_down finger_up finger_move
     rawjoystick_axis rawjoystick_hat rawjoystick_button rawjoystick_connected rawjoystick_disconnected
     controller_one_connected controller_two_connected controller_three_connected controller_four_connected
     controller_one_disconnected controller_two_disconnected controller_three_disconnected
     controller_four_disconnected].each do |name|
    define_method(name) do |*args|
      @calls << [name.to_sym, *args]
      nil
    end
  end
end
$recorder = CallRecorder.new
)RUBY";

// Just enough of the runtime for the bridge: its args with real inputs and
// the game's logical size. No grid: the origin is the bottom left.
const char *const BRIDGE_HOST = R"RUBY(
class BridgeHost
  include ZUB::Runtime::CBridge

  class HostArgs
    attr_reader :inputs

    def initialize
      @inputs = ZUB::Inputs.new
    end
  end

  attr_reader :args, :logical_width, :logical_height

  def initialize
    @args = HostArgs.new
    @logical_width = 1280
    @logical_height = 720
  end
end
$host = BridgeHost.new
)RUBY";

// Storage behind the controller.config_ui cvar. Its address is handed to cvar_register_int, so the
// cvar reads and writes this variable.
int32_t test_config_ui = 0;

void set_config_ui(int value)
{
    // With null outputs, cvar_get serves only as an existence check. The int cvar is therefore
    // registered once, on the first call, and later calls only set it.
    if (!cvar_get("controller.config_ui", nullptr, nullptr))
        cvar_register_int("controller.config_ui", "joysticks the configuration screen sees", &test_config_ui, 0);
    // cvar_set takes text, so the number goes through its decimal string. For example, -1 is
    // passed as "-1".
    cvar_set("controller.config_ui", std::to_string(value).c_str());
}

// The render context keeps its scale as the raw bit pattern of a float inside an SDL atomic int.
// This writes 2.0f, 0.0f and the like the way the main thread would.
void set_scale(render_context *ctx, float scale)
{
    int bits;
    // memcpy copies the float's bytes into an int without a cast. A cast would convert the value
    // (2.0f to 2) instead of keeping its bits.
    memcpy(&bits, &scale, sizeof bits);
    SDL_AtomicSet(&ctx->scale_bits, bits);
}

// A batch as the main thread writes it: the count word, then the images.
// claimed overrides the count; cut drops bytes from the end.
threadstream *make_batch(const std::vector<SDL_Event> &events, int64_t claimed = -1, size_t cut = 0)
{
    // The buffer comes from the pool that SetUp initialises with threadstream_pool_init and
    // TearDown shuts down.
    threadstream *batch = threadstream_get();
    // A negative claimed means "use the real count". Any other value is written as the count word
    // even when fewer records follow, e.g. 3 with two events.
    uint64_t count = claimed < 0 ? events.size() : (uint64_t)claimed;
    // The layout is an 8-byte count followed by DEVICE_EVENT_SIZE bytes per event. Two events take
    // 8 + 2 * DEVICE_EVENT_SIZE bytes.
    size_t total = 8 + events.size() * DEVICE_EVENT_SIZE;
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // pointer.
    EXPECT_TRUE(threadstream_reserve(batch, total));
    memcpy(batch->data, &count, 8);
    for (size_t i = 0; i < events.size(); i++)
        memcpy(batch->data + 8 + i * DEVICE_EVENT_SIZE, &events[i], DEVICE_EVENT_SIZE);
    // Only length shrinks; the bytes stay written. With cut 1 the second record ends one byte
    // short, and with cut 2 * DEVICE_EVENT_SIZE + 1 only 7 bytes remain, which is less than the
    // count word.
    batch->length = total - cut;
    return batch;
}

// The event is zero-initialised, so repeat is 0 and every other key field is zero unless a test
// sets it.
SDL_Event key(uint32_t type, int32_t sym, uint16_t mod)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// which tells a real mouse (0 here) from SDL_TOUCH_MOUSEID, the motion SDL makes up from touches,
// which the decoder drops.
SDL_Event motion(uint32_t which, int32_t x, int32_t y, int32_t xrel, int32_t yrel)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.which = which;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    return e;
}

SDL_Event button(uint32_t type, uint32_t which, uint8_t b)
{
    SDL_Event e{};
    e.type = type;
    e.button.which = which;
    e.button.button = b;
    return e;
}

SDL_Event wheel(int32_t x, int32_t y, uint32_t direction)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

// The decoder compares windowID with ctx.window_id, which SetUp sets to 7. Tests use 8 for a
// window that is not the game's.
SDL_Event window(uint32_t id, uint8_t kind)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = kind;
    return e;
}

SDL_Event text(const char *s)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // A shorter string is padded with NULs to fill the 32-byte field. A string of 32 or more bytes
    // would leave no terminator, which is the case the batch test builds by hand with memset.
    strncpy(e.text.text, s, sizeof e.text.text);
    return e;
}

// x and y are fractions of the output size. With 1280 x 720 at scale 1, (0.25, 0.5) becomes (320,
// 360).
SDL_Event finger(uint32_t type, int64_t touch, int64_t id, float x, float y)
{
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = touch;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// Only type and jdevice.which are set. This also builds events whose other fields do not matter,
// such as SDL_QUIT or SDL_USEREVENT.
SDL_Event device(uint32_t type, int32_t which)
{
    SDL_Event e{};
    e.type = type;
    e.jdevice.which = which;
    return e;
}

class DeviceEventsTest : public ::testing::Test {
protected:
    // engine_runtime is a global, so it is saved here and restored in TearDown. The focus flags
    // start at 1 so that a lost-focus event shows up as 0.
    void SetUp() override
    {
        ASSERT_TRUE(threadstream_pool_init());
        saved = engine_runtime;
        mrb = mrb_open();
        // Load and Receiver are virtual, so the framework fixture swaps the recorder for the real
        // bridge without changing this setup.
        Load(mrb);
        ASSERT_EQ(mrb->exc, nullptr);
        engine_runtime.mrb = mrb;
        engine_runtime.runtime = Receiver();
        // The quit slot is cleared so QuitSetsTheFlagWithoutACall can see the decoder set it to 1.
        engine_runtime.controller_key_states[0][QUIT_REQUEST_SLOT] = 0;
        ctx.window_id = 7;
        // Scale 1 with a 1280 x 720 output and no letterbox makes window and game coordinates
        // equal unless a test changes them.
        set_scale(&ctx, 1.0f);
        SDL_AtomicSet(&ctx.output_width, 1280);
        SDL_AtomicSet(&ctx.output_height, 720);
        SDL_AtomicSet(&ctx.keyboard_focus, 1);
        SDL_AtomicSet(&ctx.mouse_focus, 1);
    }

    void TearDown() override
    {
        // Tests can end with fingers still down, such as the one held by touch 3 in
        // UnknownFingersAndMouseMadeTouchesAreIgnored. This releases that list before the
        // interpreter and pool are shut down.
        device_events_free_fingers(&ctx);
        engine_runtime = saved;
        mrb_close(mrb);
        threadstream_pool_quit();
    }

    virtual void Load(mrb_state *m) { mrb_load_string(m, RECORDER); }
    virtual mrb_value Receiver() { return Eval("$recorder"); }

    mrb_value Eval(const char *code)
    {
        mrb_value v = mrb_load_string(mrb, code);
        if (mrb->exc) {
            // A pending exception is reported with the code that raised it and then cleared, so
            // later Eval calls and deliveries start clean.
            ADD_FAILURE() << code << ": " << ruby_inspect_cstr(mrb, mrb_obj_value(mrb->exc));
            mrb->exc = nullptr;
        }
        return v;
    }

    std::string Inspect(const char *code) { return ruby_inspect_cstr(mrb, Eval(code)); }

    // The calls made since the last look, as Ruby shows them.
    std::string Calls() { return mrb_str_to_cstr(mrb, Eval("$recorder.take")); }

    // The batch goes straight to the decoder, skipping the queue that
    // DrainingTakesEveryQueuedBatchOldestFirst exercises.
    void Deliver(const std::vector<SDL_Event> &events) { device_events_deliver_batch(&ctx, make_batch(events)); }

    engine_runtime_record saved;
    mrb_state *mrb = nullptr;
    render_context ctx{};
};

TEST_F(DeviceEventsTest, EachEventBecomesItsBridgeCall)
{
    struct row {
        SDL_Event event;
        const char *calls;
    };
    // Each row is delivered alone and checked at once. Modifiers pass through as SDL bits:
    // KMOD_LCTRL (64) | KMOD_NUM (4096) gives 4160. Buttons pass through as SDL numbers (right 3,
    // X2 5). SDL_TOUCH_MOUSEID motion and buttons, window 8, size changes, ball motion, removal of
    // an unknown controller and user events make no call.
    const row rows[] = {
        {key(SDL_KEYDOWN, 97, KMOD_LSHIFT), "[[:key_down_raw, 97, 1]]"},
        {key(SDL_KEYUP, 1073741904, KMOD_LCTRL | KMOD_NUM), "[[:key_up_raw, 1073741904, 4160]]"},
        {text("h\xC3\xA9"), "[[:textinput, \"h\\xc3\\xa9\"]]"},
        {motion(0, 300, 50, 3, -4), "[[:mouse_move_relative, 300, 50, 3, -4]]"},
        {motion(SDL_TOUCH_MOUSEID, 300, 50, 3, -4), "[]"},
        {button(SDL_MOUSEBUTTONDOWN, 0, SDL_BUTTON_RIGHT), "[[:mouse_button_pressed, 3]]"},
        {button(SDL_MOUSEBUTTONUP, 0, SDL_BUTTON_X2), "[[:mouse_button_up, 5]]"},
        {button(SDL_MOUSEBUTTONDOWN, SDL_TOUCH_MOUSEID, SDL_BUTTON_LEFT), "[]"},
        {wheel(0, -2, SDL_MOUSEWHEEL_FLIPPED), "[[:mouse_wheel, 0, -2, true]]"},
        {wheel(1, 0, SDL_MOUSEWHEEL_NORMAL), "[[:mouse_wheel, 1, 0, false]]"},
        {window(7, SDL_WINDOWEVENT_ENTER), "[[:window_mouse_focus_changed, true]]"},
        {window(7, SDL_WINDOWEVENT_LEAVE), "[[:window_mouse_focus_changed, false]]"},
        {window(7, SDL_WINDOWEVENT_FOCUS_GAINED), "[[:window_keyboard_focus_changed, true]]"},
        {window(7, SDL_WINDOWEVENT_FOCUS_LOST), "[[:window_keyboard_focus_changed, false]]"},
        {window(8, SDL_WINDOWEVENT_FOCUS_LOST), "[]"},
        {window(7, SDL_WINDOWEVENT_SIZE_CHANGED), "[]"},
        {device(SDL_JOYDEVICEREMOVED, 9), "[[:rawjoystick_disconnected, 9]]"},
        {device(SDL_JOYBALLMOTION, 9), "[]"},
        {device(SDL_CONTROLLERDEVICEREMOVED, 12345), "[]"},
        {device(SDL_USEREVENT, 1), "[]"},
    };
    for (const row &r : rows) {
        Deliver({r.event});
        // The hex type in the failure message shows which row failed.
        EXPECT_EQ(Calls(), r.calls) << "event type 0x" << std::hex << r.event.type;
    }

    // Four joystick events in one batch keep their order. SDL_HAT_LEFTUP is LEFT (8) | UP (1) = 9,
    // and the button state becomes true or false.
    SDL_Event axis{};
    axis.type = SDL_JOYAXISMOTION;
    axis.jaxis.which = 4;
    axis.jaxis.axis = 2;
    axis.jaxis.value = -1234;
    SDL_Event hat{};
    hat.type = SDL_JOYHATMOTION;
    hat.jhat.which = 4;
    hat.jhat.hat = 1;
    hat.jhat.value = SDL_HAT_LEFTUP;
    SDL_Event down{};
    down.type = SDL_JOYBUTTONDOWN;
    down.jbutton.which = 4;
    down.jbutton.button = 6;
    down.jbutton.state = SDL_PRESSED;
    SDL_Event up = down;
    up.type = SDL_JOYBUTTONUP;
    up.jbutton.state = SDL_RELEASED;
    Deliver({axis, hat, down, up});
    EXPECT_EQ(Calls(), "[[:rawjoystick_axis, 4, 2, -1234], [:rawjoystick_hat, 4, 1, 9], "
                       "[:rawjoystick_button, 4, 6, true], [:rawjoystick_button, 4, 6, false]]");
}

TEST_F(DeviceEventsTest, FocusFlagsFollowTheWindowAndRepeatsAreNotDropped)
{
    // ENTER on window 8 comes after LEAVE on window 7, yet mouse focus stays 0 because only window
    // 7 counts.
    Deliver({window(7, SDL_WINDOWEVENT_FOCUS_LOST), window(7, SDL_WINDOWEVENT_LEAVE), window(8, SDL_WINDOWEVENT_ENTER)});
    EXPECT_EQ(SDL_AtomicGet(&ctx.keyboard_focus), 0);
    EXPECT_EQ(SDL_AtomicGet(&ctx.mouse_focus), 0);
    Deliver({window(7, SDL_WINDOWEVENT_FOCUS_GAINED), window(7, SDL_WINDOWEVENT_ENTER)});
    EXPECT_EQ(SDL_AtomicGet(&ctx.keyboard_focus), 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx.mouse_focus), 1);
    // Discards the focus calls so the next check sees only the key events.
    Calls();

    SDL_Event repeat = key(SDL_KEYDOWN, 97, 0);
    repeat.key.repeat = 1;
    // Events with repeat set are not filtered, so one first press and two repeats make three
    // identical key_down_raw calls.
    Deliver({key(SDL_KEYDOWN, 97, 0), repeat, repeat});
    EXPECT_EQ(Calls(), "[[:key_down_raw, 97, 0], [:key_down_raw, 97, 0], [:key_down_raw, 97, 0]]");
}

TEST_F(DeviceEventsTest, QuitSetsTheFlagWithoutACall)
{
    Deliver({device(SDL_QUIT, 0)});
    EXPECT_EQ(engine_runtime.controller_key_states[0][QUIT_REQUEST_SLOT], 1);
    EXPECT_EQ(Calls(), "[]");
}

TEST_F(DeviceEventsTest, CoordinatesUseScaleAndLetterbox)
{
    struct row {
        int32_t window, letterbox;
        float scale;
        int32_t game;
    };
    // Each row is window, letterbox, scale, game. (300 - 100) / 2 = 100, and 301 / 2 = 150.5
    // truncates to 150. A scale of zero, a negative, NaN or infinity counts as 1, so (300 - 100) /
    // 1 = 200. INT32_MAX / 0.001 is far beyond int32 range and clamps to INT32_MAX.
    const row rows[] = {
        {300, 100, 2.0f, 100},
        {300, 0, 1.0f, 300},
        {301, 0, 2.0f, 150},   // truncated
        {-3, 0, 2.0f, -1},     // toward zero
        {300, 100, 0.0f, 200},  // minimised or headless: counts as 1
        {300, 100, -2.0f, 200},
        {300, 100, NAN, 200},
        {300, 100, INFINITY, 200},
        {INT32_MAX, 0, 0.001f, INT32_MAX},  // clamped, not an undefined cast
        {INT32_MIN, 0, 0.001f, INT32_MIN},
    };
    for (const row &r : rows)
        EXPECT_EQ(device_events_game_coord(r.window, r.letterbox, r.scale), r.game)
            << r.window << " " << r.letterbox << " " << r.scale;

    // Touch maps as (fraction * output - letterbox) / scale: 0.5 * 1000 = 500, minus 100 is 400,
    // halved is 200. With scale 0 the division is by 1, giving 400. A non-finite fraction gives 0.
    EXPECT_EQ(device_events_touch_coord(0.5f, 1000, 100, 2.0f), 200);
    EXPECT_EQ(device_events_touch_coord(0.5f, 1000, 100, 0.0f), 400);
    EXPECT_EQ(device_events_touch_coord(NAN, 1000, 0, 1.0f), 0);
    EXPECT_EQ(device_events_touch_coord(INFINITY, 1000, 0, 1.0f), 0);

    set_scale(&ctx, 2.0f);
    SDL_AtomicSet(&ctx.letterbox_x, 100);
    SDL_AtomicSet(&ctx.letterbox_y, 10);
    SDL_AtomicSet(&ctx.output_width, 1000);
    SDL_AtomicSet(&ctx.output_height, 500);
    // Mouse: (300 - 100) / 2 = 100 and (50 - 10) / 2 = 20, with the relative 7 and 8 unscaled.
    // Finger: (0.5 * 1000 - 100) / 2 = 200 and (0.5 * 500 - 10) / 2 = 120. Being the first finger,
    // it also moves and presses the mouse.
    Deliver({motion(0, 300, 50, 7, 8), finger(SDL_FINGERDOWN, 1, 1, 0.5f, 0.5f)});
    EXPECT_EQ(Calls(), "[[:mouse_move_relative, 100, 20, 7, 8], [:finger_down, 1, 200, 120], "
                       "[:mouse_move, 200, 120], [:mouse_button_pressed, 1]]");
    set_scale(&ctx, 0.0f);
    // With scale 0 treated as 1, the same motion gives 300 - 100 = 200 and 50 - 10 = 40.
    Deliver({motion(0, 300, 50, 7, 8)});
    EXPECT_EQ(Calls(), "[[:mouse_move_relative, 200, 40, 7, 8]]");
}

TEST_F(DeviceEventsTest, TheFirstFingerIsTheMouseAndIdsCountUp)
{
    Deliver({
        finger(SDL_FINGERDOWN, 3, 100, 0.25f, 0.5f),   // A: id 1, the mouse
        finger(SDL_FINGERDOWN, 3, 200, 0.75f, 0.5f),   // B: id 2
        finger(SDL_FINGERMOTION, 3, 100, 0.5f, 0.5f),  // A moves the mouse
        finger(SDL_FINGERMOTION, 3, 200, 0.5f, 0.25f),
        finger(SDL_FINGERUP, 3, 100, 0.5f, 0.5f),      // A lifted
        finger(SDL_FINGERMOTION, 3, 200, 1.0f, 1.0f),  // B never becomes the mouse
        finger(SDL_FINGERDOWN, 3, 100, 0.0f, 0.0f),    // same SDL finger again: id 3, the mouse
        finger(SDL_FINGERUP, 3, 200, 0.0f, 0.0f),
        finger(SDL_FINGERUP, 3, 100, 0.0f, 0.0f),
    });
    // Only finger A (id 1, then id 3) produces mouse_move and mouse button calls. Each mouse move
    // is reported before its finger_move. On release, the mouse button goes up before finger_up. B
    // keeps id 2 and never drives the mouse, even after A is lifted.
    EXPECT_EQ(Calls(),
              "[[:finger_down, 1, 320, 360], [:mouse_move, 320, 360], [:mouse_button_pressed, 1], "
              "[:finger_down, 2, 960, 360], "
              "[:mouse_move, 640, 360], [:finger_move, 1, 640, 360], "
              "[:finger_move, 2, 640, 180], "
              "[:mouse_button_up, 1], [:finger_up, 1], "
              "[:finger_move, 2, 1280, 720], "
              "[:finger_down, 3, 0, 0], [:mouse_move, 0, 0], [:mouse_button_pressed, 1], "
              "[:finger_up, 2], "
              "[:mouse_button_up, 1], [:finger_up, 3]]");
    // All fingers are up, so the list and the primary pointer are empty. next_finger_id keeps the
    // last id handed out, 3.
    EXPECT_EQ(ctx.fingers, nullptr);
    EXPECT_EQ(ctx.primary_finger, nullptr);
    EXPECT_EQ(ctx.next_finger_id, 3);
}

TEST_F(DeviceEventsTest, UnknownFingersAndMouseMadeTouchesAreIgnored)
{
    // A finger_up and a finger_move for a finger never put down, and a finger_down from
    // SDL_MOUSE_TOUCHID, make no call. An up from touch device 4 does not match finger 100 of
    // device 3.
    Deliver({
        finger(SDL_FINGERUP, 3, 100, 0.5f, 0.5f),
        finger(SDL_FINGERMOTION, 3, 100, 0.5f, 0.5f),
        finger(SDL_FINGERDOWN, (int64_t)SDL_MOUSE_TOUCHID, 1, 0.5f, 0.5f),
        finger(SDL_FINGERDOWN, 3, 100, 0.5f, 0.5f),
        finger(SDL_FINGERUP, 4, 100, 0.5f, 0.5f),  // other device, same finger number
    });
    EXPECT_EQ(Calls(), "[[:finger_down, 1, 640, 360], [:mouse_move, 640, 360], [:mouse_button_pressed, 1]]");
    ASSERT_NE(ctx.fingers, nullptr);
    // The one finger held is the one from touch device 3, and it stays held into the next step.
    EXPECT_EQ(ctx.fingers->touch_id, 3);

    // The counter wraps to 1 rather than past the largest id.
    ctx.next_finger_id = INT32_MAX;
    // The new finger gets id 1 after the counter passes INT32_MAX. It makes no mouse calls because
    // the finger from touch 3 is still the primary one.
    Deliver({finger(SDL_FINGERDOWN, 3, 101, 0.0f, 0.0f)});
    EXPECT_EQ(Calls(), "[[:finger_down, 1, 0, 0]]");
}

TEST_F(DeviceEventsTest, BatchesAreReadWithinTheirLength)
{
    const std::vector<SDL_Event> two = {key(SDL_KEYDOWN, 1, 0), key(SDL_KEYDOWN, 2, 0)};
    struct row {
        int64_t claimed;
        size_t cut;
        const char *calls;
    };
    // Each row is claimed count, bytes cut and expected calls. The decoder reads the smaller of
    // the claimed count and the whole records that fit in length, and it reads nothing if the
    // count word itself is incomplete.
    const row rows[] = {
        {0, 0, "[]"},
        {2, 0, "[[:key_down_raw, 1, 0], [:key_down_raw, 2, 0]]"},
        {1, 0, "[[:key_down_raw, 1, 0]]"},
        {3, 0, "[[:key_down_raw, 1, 0], [:key_down_raw, 2, 0]]"},   // count says more than there is
        {INT64_MAX, 0, "[[:key_down_raw, 1, 0], [:key_down_raw, 2, 0]]"},
        {2, 1, "[[:key_down_raw, 1, 0]]"},                          // second record cut short
        {2, 2 * DEVICE_EVENT_SIZE + 1, "[]"},                      // not even the count word
    };
    for (const row &r : rows) {
        device_events_deliver_batch(&ctx, make_batch(two, r.claimed, r.cut));
        EXPECT_EQ(Calls(), r.calls) << r.claimed << " " << r.cut;
    }

    // Unterminated text stops at the field's 32 bytes.
    SDL_Event full{};
    full.type = SDL_TEXTINPUT;
    memset(full.text.text, 'x', sizeof full.text.text);
    // Bytes from offset 44 to the end of the image are 'y'. Since only 32 'x' come through, the
    // text stops at the field's end.
    memset((uint8_t *)&full + 44, 'y', DEVICE_EVENT_SIZE - 44);
    Deliver({full});
    EXPECT_EQ(Calls(), "[[:textinput, \"" + std::string(32, 'x') + "\"]]");
}

TEST_F(DeviceEventsTest, DrainingTakesEveryQueuedBatchOldestFirst)
{
    ctx.event_queue = threadstream_queue_create();
    ASSERT_NE(ctx.event_queue, nullptr);
    threadstream_queue_push(ctx.event_queue, make_batch({key(SDL_KEYDOWN, 1, 0)}));
    // An empty batch between two others contributes nothing and does not stop the drain.
    threadstream_queue_push(ctx.event_queue, make_batch({}));
    threadstream_queue_push(ctx.event_queue, make_batch({key(SDL_KEYUP, 1, 0), text("a")}));
    // The drain takes the batches in push order and leaves the queue empty. The queue is created
    // and destroyed here because the fixture sets none up.
    device_events_drain(&ctx);
    EXPECT_EQ(Calls(), "[[:key_down_raw, 1, 0], [:key_up_raw, 1, 0], [:textinput, \"a\"]]");
    EXPECT_EQ(threadstream_queue_count(ctx.event_queue), 0);
    threadstream_queue_destroy(ctx.event_queue);
}

TEST_F(DeviceEventsTest, AnExceptionInOneCallDoesNotStopTheBatch)
{
    // Reopening the class replaces only key_down_raw, so the other recorded methods keep working.
    Eval("class CallRecorder; def key_down_raw(*) raise 'boom' end; end");
    Deliver({key(SDL_KEYDOWN, 1, 0), key(SDL_KEYUP, 1, 0)});
    // The raised error is cleared by delivery itself. key_up_raw is still called, and the failed
    // call leaves no record because it raised before appending.
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(Calls(), "[[:key_up_raw, 1, 0]]");
}

// Joysticks and controllers on SDL's virtual joystick driver.
class DeviceEventsJoystickTest : public DeviceEventsTest {
protected:
    void SetUp() override
    {
        DeviceEventsTest::SetUp();
        // The joystick and controller subsystems are brought up after the base setup and shut down
        // before the base teardown runs.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }

    void TearDown() override
    {
        // Closes whatever the decoder put into the global player slots and empties them, so the
        // next test starts with free slots.
        for (SDL_GameController *&c : controller_slots) {
            if (c) SDL_GameControllerClose(c);
            c = nullptr;
        }
        for (SDL_Joystick *j : opened)
            SDL_JoystickClose(j);
        // Detaches from the highest index down, so removing one device does not shift the indices
        // still to be detached.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
            SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        // Puts the cvar back to 0 for later tests, since its storage is a global.
        set_config_ui(0);
        DeviceEventsTest::TearDown();
    }

    int Attach(SDL_JoystickType type, Uint16 vendor = 0, Uint16 product = 0)
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = (Uint16)type;
        // Six axes and fifteen buttons. With the game-controller type, SDL_IsGameController
        // accepts the device, as ConfigUiDecidesWhichJoysticksOpenRaw asserts.
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER ? "Pad" : "Stick";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }

    std::vector<SDL_Joystick *> opened;
};

TEST_F(DeviceEventsJoystickTest, ConfigUiDecidesWhichJoysticksOpenRaw)
{
    int pad = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    int stick = Attach(SDL_JOYSTICK_TYPE_UNKNOWN);
    ASSERT_TRUE(SDL_IsGameController(pad));
    ASSERT_FALSE(SDL_IsGameController(stick));

    struct row {
        int config_ui;
        int index;
        bool raw;
    };
    // With config_ui -1 nothing opens raw. With 0 only the joystick that is not a controller opens
    // raw. With 1 both do.
    const row rows[] = {
        {-1, pad, false}, {-1, stick, false}, {0, pad, false}, {0, stick, true}, {1, pad, true}, {1, stick, true},
    };
    for (const row &r : rows) {
        set_config_ui(r.config_ui);
        Deliver({device(SDL_JOYDEVICEADDED, r.index)});
        std::string calls = Calls();
        if (!r.raw) {
            EXPECT_EQ(calls, "[]") << r.config_ui << " " << r.index;
            continue;
        }
        // A raw open leaves the joystick open, so its instance can be looked up. It is recorded
        // for TearDown to close.
        SDL_Joystick *j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(r.index));
        ASSERT_NE(j, nullptr) << "the joystick stays open";
        opened.push_back(j);
        // 33 bytes hold the GUID string and its terminating NUL.
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
        // The connect call carries the instance id (not the device index), the name and the GUID
        // string.
        std::string expected = "[[:rawjoystick_connected, " + std::to_string(SDL_JoystickInstanceID(j)) + ", \"" +
                               SDL_JoystickName(j) + "\", \"" + guid + "\"]]";
        EXPECT_EQ(calls, expected) << r.config_ui << " " << r.index;
    }

    // The controller event of the same device opens it as a controller only
    // when the configuration screen is not taking every joystick.
    set_config_ui(1);
    // With config_ui 1 the controller-added event makes no call and fills no slot. With 0 the same
    // event takes player slot one.
    Deliver({device(SDL_CONTROLLERDEVICEADDED, pad)});
    EXPECT_EQ(Calls(), "[]");
    EXPECT_EQ(controller_slots[0], nullptr);
    set_config_ui(0);
    Deliver({device(SDL_CONTROLLERDEVICEADDED, pad)});
    EXPECT_EQ(Calls(), "[[:controller_one_connected]]");
    EXPECT_NE(controller_slots[0], nullptr);
}

TEST_F(DeviceEventsJoystickTest, TheUnifyingReceiverIsNeverOpened)
{
    int receiver = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x046D, 0xC626);
    int other = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x046D, 0xC627);
    // config_ui 1 would open any joystick raw, so the only difference between the two devices is
    // their vendor and product pair.
    set_config_ui(1);
    Deliver({device(SDL_JOYDEVICEADDED, receiver)});
    EXPECT_EQ(Calls(), "[]");
    // The first device is not even opened, so no instance exists for its id.
    EXPECT_EQ(SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(receiver)), nullptr);
    Deliver({device(SDL_JOYDEVICEADDED, other)});
    EXPECT_NE(Calls(), "[]");
    // The second device was opened, so TearDown must close it.
    opened.push_back(SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(other)));
}

TEST_F(DeviceEventsJoystickTest, RemovedControllersLeaveTheirPlayerSlots)
{
    int first = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    int second = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    int third = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    Deliver({device(SDL_CONTROLLERDEVICEADDED, first), device(SDL_CONTROLLERDEVICEADDED, second)});
    EXPECT_EQ(Calls(), "[[:controller_one_connected], [:controller_two_connected]]");
    // The removal event names the joystick instance id, taken here from slot two's controller.
    SDL_JoystickID second_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller_slots[1]));

    // Removal frees only its own slot: slot two empties while slot one stays.
    Deliver({device(SDL_CONTROLLERDEVICEREMOVED, second_id)});
    EXPECT_EQ(Calls(), "[[:controller_two_disconnected]]");
    EXPECT_EQ(controller_slots[1], nullptr);
    EXPECT_NE(controller_slots[0], nullptr);

    // The freed slot is the next one taken.
    Deliver({device(SDL_CONTROLLERDEVICEADDED, third)});
    // The third controller takes the freed second slot rather than a third one.
    EXPECT_EQ(Calls(), "[[:controller_two_connected]]");

    // A controller in no slot: nothing is called.
    SDL_GameController *loose = SDL_GameControllerOpen(second);
    ASSERT_NE(loose, nullptr);
    // A controller opened outside the decoder is in no slot, so its removal makes no call and both
    // slots stay filled.
    Deliver({device(SDL_CONTROLLERDEVICEREMOVED, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(loose)))});
    EXPECT_EQ(Calls(), "[]");
    EXPECT_NE(controller_slots[0], nullptr);
    EXPECT_NE(controller_slots[1], nullptr);
}

// The real framework behind the bridge.
class DeviceEventsFrameworkTest : public DeviceEventsTest {
protected:
    void Load(mrb_state *m) override
    {
        // framework_load must return null here. BRIDGE_HOST is then loaded on top, so the host can
        // include the framework's bridge module.
        ASSERT_EQ(framework_load(m), nullptr);
        mrb_load_string(m, BRIDGE_HOST);
    }
    mrb_value Receiver() override { return Eval("$host"); }
};

TEST_F(DeviceEventsFrameworkTest, EventsReachArgsInputs)
{
    // Scale 2 with a 100-pixel horizontal letterbox, used for the mouse checks below.
    set_scale(&ctx, 2.0f);
    SDL_AtomicSet(&ctx.letterbox_x, 100);
    Deliver({
        key(SDL_KEYDOWN, '1', KMOD_LSHIFT | KMOD_NUM),
        text("!"),
        motion(0, 300, 50, 0, 0),
        button(SDL_MOUSEBUTTONDOWN, 0, SDL_BUTTON_RIGHT),
        wheel(0, 3, SDL_MOUSEWHEEL_FLIPPED),
        window(7, SDL_WINDOWEVENT_FOCUS_GAINED),
    });
    // Shift with '1' reaches the framework as :exclamation_point plus :shift, all in down and none
    // in held or up.
    EXPECT_EQ(Inspect("k = $host.args.inputs.keyboard.key; [k[:down].sort, k[:held], k[:up]]"),
              "[[:exclamation_point, :shift], [], []]");
    // raw_key keeps the SDL key code, 49 for '1', while char shows the shifted "!".
    EXPECT_EQ(Inspect("d = $host.args.inputs.keyboard.key_down; [d.char, d.raw_key]"), "[\"!\", 49]");
    EXPECT_EQ(Inspect("$host.args.inputs.text"), "[\"!\"]");
    // Window (300, 50) at scale 2 with a 100-pixel letterbox; y up from the bottom.
    EXPECT_EQ(Inspect("m = $host.args.inputs.mouse; [m.x, m.y, m.button_bits, m.button_right, m.click.x, m.click.y]"),
              "[100, 695, 4, true, 100, 695]");
    // The wheel event's y and its flipped direction reach the framework as y 3 and inverted true.
    EXPECT_EQ(Inspect("w = $host.args.inputs.mouse.wheel; [w[:y], w[:inverted]]"), "[3, true]");
    EXPECT_EQ(Inspect("$host.args.inputs.keyboard.has_focus"), "true");

    // Back to scale 1 with no letterbox, so a touch at (0.25, 0.5) maps to (320, 360).
    set_scale(&ctx, 1.0f);
    SDL_AtomicSet(&ctx.letterbox_x, 0);
    Deliver({finger(SDL_FINGERDOWN, 1, 1, 0.25f, 0.5f)});
    // The first finger appears in touch under id 1 and as finger_one and finger_left, a one-pixel
    // rectangle. It also moves the mouse and holds its left button.
    EXPECT_EQ(Inspect("i = $host.args.inputs; [i.touch.keys, i.finger_one.x, i.finger_one.y, i.finger_left, "
                      "i.mouse.x, i.mouse.button_left]"),
              "[[1], 320, 360, {:x=>320, :y=>360, :w=>1, :h=>1}, 320, true]");
    Deliver({finger(SDL_FINGERUP, 1, 1, 0.25f, 0.5f)});
    // Lifting the finger empties touch, clears finger_one and finger_left, and releases the
    // mouse's left button.
    EXPECT_EQ(Inspect("i = $host.args.inputs; [i.touch.size, i.finger_one, i.finger_left, i.mouse.button_left]"),
              "[0, nil, nil, false]");
}

} // namespace

namespace {

// The bridge's methods and their parameters, as "name(req, opt=)". This
// interpreter does not hide private methods, so the helpers are left out by
// name: the "__" ones, the touch numbering, and the frame-rate readers.
const char *const BRIDGE_SIGNATURES = R"RUBY(
bridge = ZUB::Runtime::CBridge
helpers = [:current_framerate_calc, :current_framerate_render, :increase_touch_count, :reset_touch_count]
names = bridge.instance_methods(false).reject { |m| m.to_s.start_with?("__") } - helpers
names.sort.map do |m|
  params = bridge.instance_method(m).parameters.map { |kind, name| kind == :opt ? "#{name}=" : name.to_s }
  "#{m}(#{params.join(', ')})"
end
)RUBY";

} // namespace

TEST_F(DeviceEventsFrameworkTest, TheBridgeHasItsSeventyFiveMethodsWithTheirArguments)
{
    // Each entry is "name(params)", with optional parameters marked by "=". The list is sorted
    // before comparing, so its order here does not matter.
    std::vector<std::string> expected = {
        "current_fps(simulation_fps, rendering_fps)",
        "new_log_entry(level, ticks, subsystem, str)",
        "background_color()",
        "device_and_render_sizes(allscreen_left, allscreen_right, allscreen_top, allscreen_bottom, allscreen_width, "
        "allscreen_height, allscreen_offset_x, allscreen_offset_y, native_width, native_height, native_scale, "
        "native_scale_enum)",
        "set_resize_occurred(value)",
        "left_controller_position(x, y, z, orientation_x, orientation_y, orientation_z)",
        "right_controller_position(x, y, z, orientation_x, orientation_y, orientation_z)",
        "headset_position(x, y, z, orientation_x, orientation_y, orientation_z)",
        "finger_down(touchid, touchx, touchy, sender=)",
        "finger_move(touchid, touchx, touchy, sender=)",
        "finger_up(touchid, sender=)",
        "mouse_move_relative(mousex, mousey, relative_x, relative_y, sender=)",
        "mouse_move(mousex, mousey, sender=)",
        "update_mouse_buttons(newbuttons)",
        "mouse_button_pressed(button, sender=)",
        "mouse_button_up(button, sender=)",
        "mouse_pressed(mousex, mousey, sender=)",
        "mouse_up(mousex, mousey, sender=)",
        "mouse_wheel(x, y, inverted=, sender=)",
        "print_help_when_mouse_clicked()",
        "untransform_mouse_x(x)",
        "untransform_mouse_y(y)",
        "textinput(str, sender=)",
        "key_down_raw(raw_key, modifier, sender=)",
        "key_up_raw(raw_key, modifier, sender=)",
        "key_down_in_game(raw_key, modifier)",
        "key_up_in_game(raw_key, modifier, sender=)",
        "window_keyboard_focus_changed(gained)",
        "window_mouse_focus_changed(gained)",
        "controller_key_event(player_num, raw_key, event, sender=)",
        "controller_key_down(player_num, raw_key, sender=)",
        "controller_key_held(player_num, raw_key, sender=)",
        "controller_key_up(player_num, raw_key, sender=)",
        "analog_to_perc(value)",
        "rawjoystick_connected(jid, joystickname, guid)",
        "rawjoystick_disconnected(jid)",
        "rawjoystick_axis(jid, axis, value)",
        "rawjoystick_hat(jid, hat, value)",
        "rawjoystick_button(jid, button, pressed)",
    };
    // Four players times three key events plus connect and disconnect give 20 entries. The four
    // analog axes for four players give 16 more.
    for (const char *word : {"one", "two", "three", "four"}) {
        for (const char *event : {"key_down", "key_held", "key_up"})
            expected.push_back(std::string(event) + "_player_" + word + "(raw_key, sender=)");
        expected.push_back(std::string("controller_") + word + "_connected()");
        expected.push_back(std::string("controller_") + word + "_disconnected()");
    }
    for (const char *player : {"1", "2", "3", "4"})
        for (const char *axis : {"left_analog_x", "left_analog_y", "right_analog_x", "right_analog_y"})
            expected.push_back(std::string(axis) + "_player_" + player + "(value, sender=)");
    // The 39 listed entries plus 20 plus 16 make 75.
    ASSERT_EQ(expected.size(), 75u);
    // Ruby sorts the names before adding parameters, while this sorts whole strings. The results
    // agree because '(' sorts below '_' and letters, so "mouse_move(" comes before
    // "mouse_move_relative(" on both sides.
    std::sort(expected.begin(), expected.end());

    std::string want = "[";
    for (size_t i = 0; i < expected.size(); i++)
        want += (i ? ", \"" : "\"") + expected[i] + "\"";
    want += "]";
    // The Ruby array of strings, inspected, must equal the quoted list built here.
    EXPECT_EQ(Inspect(BRIDGE_SIGNATURES), want);
}
