// Controller polling and key reports on SDL's virtual game controllers: what
// the runtime hears, tick by tick, for sticks, buttons, d-pad and triggers.
#include "input/controller.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "ruby/ruby_call.h"

namespace {

// The script records every controller callback as a list. take returns the records since the last
// take as "kind player slot" joined by ", " and then empties the list. controller_key_down raises
// when slot equals $raise_on, which stays nil unless a test sets it. Each connected callback
// records only its player word.
const char *const RECORDER = R"RUBY(
class PadRecorder
  def initialize
    @calls = []
  end

  def take
    taken = @calls
    @calls = []
    taken.map { |c| c.join(" ") }.join(", ")
  end

  def controller_key_down(player, slot)
    @calls << ["down", player, slot]
    raise "no name for key #{slot}" if slot == $raise_on
  end

  def controller_key_held(player, slot)
    @calls << ["held", player, slot]
  end

  def controller_key_up(player, slot)
    @calls << ["up", player, slot]
  end

  %w[one two three four].each do |word|
    define_method(:"controller_#{word}_connected") { @calls << ["connected", word] }
  end
end
$pads = PadRecorder.new
)RUBY";

// Each test gets a fresh mruby state, and $pads serves as the runtime that reports go to, with key
// states and axes zeroed. The previous engine_runtime is saved here and restored in TearDown.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = engine_runtime;
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        mrb = mrb_open();
        mrb_load_string(mrb, RECORDER);
        // A script error would leave no $pads, so every later take would fail.
        ASSERT_EQ(mrb->exc, nullptr);
        engine_runtime.mrb = mrb;
        engine_runtime.runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$pads"));
        // Zeroing these means no key starts held from an earlier test; Step fires from these
        // states before the first poll.
        memset(engine_runtime.controller_key_states, 0, sizeof engine_runtime.controller_key_states);
        memset(engine_runtime.controller_axes, 0, sizeof engine_runtime.controller_axes);
    }

    void TearDown() override
    {
        // Every opened pad is closed and its slot emptied, so the next test's Connect fills from
        // player one again.
        for (SDL_GameController *&c : controller_slots) {
            if (c)
                SDL_GameControllerClose(c);
            c = nullptr;
        }
        // Detaching runs from the highest index down, because removing a device shifts the indexes
        // after it.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
            SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        mrb_close(mrb);
        // The saved record is put back only after mrb is closed, so the engine no longer points at
        // the freed state.
        engine_runtime = saved;
    }

    // A virtual pad SDL maps itself, connected to the next free player.
    SDL_Joystick *Connect()
    {
        // The 6 axes and 15 buttons cover every axis and button value these tests set, from A up
        // to DPAD_RIGHT.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        // The returned handle is looked up through the instance id, so tests can then drive the
        // virtual axes and buttons.
        controller_connect(index);
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        return SDL_JoystickFromInstanceID(id);
    }

    // One engine step's controller part: last poll's reports, then a poll.
    std::string Step()
    {
        // Reports from the previous poll fire before the new poll, so any change is reported one
        // Step later. Players run from 1 while the state array starts at index 0.
        for (int player = 1; player <= 4; player++)
            controller_fire_key_events(engine_runtime.controller_key_states[player - 1], player);
        // This pulls the virtual devices' new values into SDL, so controller_poll reads what the
        // test has just set.
        SDL_GameControllerUpdate();
        for (int player = 1; player <= 4; player++)
            controller_poll(player);
        return Calls();
    }

    std::string Calls()
    {
        mrb_value s = mrb_funcall(mrb, engine_runtime.runtime, "take", 0);
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    mrb_state *mrb = nullptr;
    engine_runtime_record saved;
};

TEST_F(ControllerTest, StickPastTheThresholdIsDownThenHeldThenUp)
{
    SDL_Joystick *pad = Connect();
    EXPECT_EQ(Calls(), "connected one");
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 25000);
    EXPECT_EQ(Step(), "") << "the poll sees it; the report comes a tick later";
    EXPECT_EQ(engine_runtime.controller_axes[0][0], 25000);
    EXPECT_EQ(Step(), "down 1 4");
    EXPECT_EQ(Step(), "held 1 4");
    EXPECT_EQ(Step(), "held 1 4");
    // A value of 20000 is at the threshold, not past it, so this poll sees a release. This Step
    // still fires the earlier held report, and the up comes one Step later.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    EXPECT_EQ(Step(), "held 1 4");
    EXPECT_EQ(engine_runtime.controller_axes[0][0], 20000);
    EXPECT_EQ(Step(), "up 1 4");
    EXPECT_EQ(Step(), "");
}

TEST_F(ControllerTest, ThresholdsAreStrict)
{
    SDL_Joystick *pad = Connect();
    Calls();
    struct row {
        int axis;
        int16_t value;
        const char *down;  // the report a tick after the poll, "" for none
    };
    // Negative Y is slot 1, positive Y slot 2, negative X slot 3 and positive X slot 4, for both
    // sticks; the left and right triggers are slots 22 and 23.
    const row rows[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 20000, ""},
        {SDL_CONTROLLER_AXIS_LEFTX, 20001, "down 1 4"},
        {SDL_CONTROLLER_AXIS_LEFTX, -20000, ""},
        {SDL_CONTROLLER_AXIS_LEFTX, -20001, "down 1 3"},
        {SDL_CONTROLLER_AXIS_LEFTY, -20001, "down 1 1"},
        {SDL_CONTROLLER_AXIS_LEFTY, 20001, "down 1 2"},
        {SDL_CONTROLLER_AXIS_RIGHTX, -30000, "down 1 3"},
        {SDL_CONTROLLER_AXIS_RIGHTY, 32767, "down 1 2"},
        // Raw trigger values that SDL reads as 20000 and 20001.
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 7233, ""},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 7235, "down 1 22"},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 7235, "down 1 23"},
    };
    for (const row &r : rows) {
        SDL_JoystickSetVirtualAxis(pad, r.axis, r.value);
        // The first Step polls the new value, and the second fires its report, which is the one
        // compared.
        Step();
        EXPECT_EQ(Step(), r.down) << r.axis << " at " << r.value;
        // Back to rest; let the up report pass.
        SDL_JoystickSetVirtualAxis(pad, r.axis, r.axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
        // One Step polls the rest value and the next fires the up report; Calls then drops that
        // report so each row starts clean.
        Step();
        Step();
        Calls();
    }
}

TEST_F(ControllerTest, ButtonsPressTheirSlots)
{
    SDL_Joystick *pad = Connect();
    Calls();
    struct row {
        SDL_GameControllerButton button;
        const char *down;
    };
    // Each d-pad button presses both a direction slot from 1 to 4, the same slots the sticks use,
    // and its own slot from 24 to 27.
    const row rows[] = {
        {SDL_CONTROLLER_BUTTON_START, "down 1 13"},
        {SDL_CONTROLLER_BUTTON_B, "down 1 14"},
        {SDL_CONTROLLER_BUTTON_A, "down 1 15"},
        {SDL_CONTROLLER_BUTTON_X, "down 1 16"},
        {SDL_CONTROLLER_BUTTON_Y, "down 1 17"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "down 1 18"},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "down 1 19"},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, "down 1 20"},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "down 1 21"},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, "down 1 1, down 1 24"},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "down 1 2, down 1 25"},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "down 1 3, down 1 26"},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "down 1 4, down 1 27"},
        {SDL_CONTROLLER_BUTTON_BACK, "down 1 28"},
        {SDL_CONTROLLER_BUTTON_GUIDE, "down 1 29"},
    };
    for (const row &r : rows) {
        SDL_JoystickSetVirtualButton(pad, r.button, 1);
        Step();
        EXPECT_EQ(Step(), r.down) << r.button;
        SDL_JoystickSetVirtualButton(pad, r.button, 0);
        Step();
        Step();
        Calls();
    }
}

TEST_F(ControllerTest, DpadAndStickTogetherPressOnce)
{
    SDL_Joystick *pad = Connect();
    Calls();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    Step();
    EXPECT_EQ(Step(), "down 1 3, down 1 26");
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
    // This Step fires the held reports polled the Step before, and the release is only seen by
    // this poll.
    EXPECT_EQ(Step(), "held 1 3, held 1 26");
    // Slot 3 is pressed by both the d-pad and the stick, so it was reported down once and stays
    // held while the stick remains left; only slot 26 goes up.
    EXPECT_EQ(Step(), "held 1 3, up 1 26") << "the stick keeps left held";
}

TEST_F(ControllerTest, PlayerSlotsFillLowestFirstAndAFifthIsRefused)
{
    Connect();
    SDL_Joystick *second = Connect();
    Connect();
    EXPECT_EQ(Calls(), "connected one, connected two, connected three");
    // Player two holds A, then the pad is removed as the device events do.
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 1);
    Step();
    EXPECT_EQ(Step(), "down 2 15");
    // Player two's pad sits at index 1, and emptying the slot makes the next poll see no pad for
    // that player.
    SDL_GameControllerClose(controller_slots[1]);
    controller_slots[1] = nullptr;
    EXPECT_EQ(Step(), "held 2 15");
    EXPECT_EQ(Step(), "up 2 15") << "a removed pad lets go of what it held";
    // A player without a pad has its axes zeroed.
    EXPECT_EQ(engine_runtime.controller_axes[1][0], 0);

    Connect();
    EXPECT_EQ(Calls(), "connected two");
    Connect();
    EXPECT_EQ(Calls(), "connected four");
    // This snapshots all four slots, so the check after a fifth Connect can show that it changed
    // none of them.
    SDL_GameController *before[4];
    memcpy(before, controller_slots, sizeof before);
    Connect();
    EXPECT_EQ(Calls(), "") << "a fifth pad gets no player";
    EXPECT_EQ(memcmp(before, controller_slots, sizeof before), 0);
}

TEST_F(ControllerTest, AReportThatRaisesDoesNotStopTheWalk)
{
    SDL_Joystick *pad = Connect();
    Calls();
    // This makes the START report, slot 13, raise, while the A report, slot 15, still follows in
    // the same walk.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$raise_on"), mrb_fixnum_value(13));
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Step();
    EXPECT_EQ(Step(), "down 1 13, down 1 15");
    EXPECT_EQ(mrb->exc, nullptr) << "reported and cleared";
    EXPECT_EQ(Step(), "held 1 13, held 1 15") << "the state moved on all the same";
}

}  // namespace
