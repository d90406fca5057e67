// Preloaded into the real executable (LD_PRELOAD) to play a script of device
// input: virtual game controllers and raw joysticks, their axes,
// buttons and hats, and key and text events pushed into SDL's queue.
//
// QUOVANT_INPUT_SCRIPT names the script file; one command a line:
//   <ms> pad                         attach a pad SDL maps itself
//   <ms> raw <name>                  attach a raw joystick (2 axes, 12 buttons, 1 hat)
//   <ms> axis|button|hat <j> <n> <v> set input n of the j-th attached device
//   <ms> detach <j>
//   <ms> key <sym> <1 down|0 up> [modifier mask]
//   <ms> keys <sym>:<1|0>[:<mask>] ...  several key events queued at once, so
//                                    the engine takes them in one step
//   <ms> buttons <button>:<1|0> ...  mouse buttons (1 left, 2 middle, 3 right), at once
//   <ms> wheel <x> <y>
//   <ms> move <x> <y>                the mouse to window pixel (x, y)
//   <ms> text <text to the line's end>
//   <ms> go <path>                   wait until the file exists
//   <ms> wait <path> <text>          wait until the file holds the text (to
//                                    the line's end), e.g. a line the game
//                                    printed into the run's .stdout
//   <ms> run <path>                  wait until the file exists, then play its commands (for a
//                                    game that works out where to click; it writes the file
//                                    whole, before the file that a "go" before it waits for)
//   <ms> write <path> <text>         write the text (to the line's end) into
//                                    the file, e.g. to tell the game the
//                                    script is done
//   <ms> quit                        push SDL's quit event, as closing the
//                                    window does
// Times count from the moment the game controller subsystem is up, or from
// the end of the last go, wait or run. With QUOVANT_INPUT_STAMPS set, each
// key command says on standard error when its events were queued
// ("input script: <its line> at <wall-clock seconds>"). A joystick change returns once SDL
// reported it (the main thread polled it), so the next change never hides
// it, however busy the machine. Stops early once the subsystem is gone.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// How long a wait may take before the script gives up on it and goes on:
// only a hang reaches it.
const Uint64 WAIT_LIMIT_MS = 60000;

struct device {
    int instance = -1;
    SDL_Joystick *joystick = nullptr;
};

using input_key = std::tuple<int, char, int>;

// Never freed: the script's thread may still wait in it while the process
// exits.
struct script_state {
    std::vector<device> devices;
    // What SDL last reported for each (instance, kind, index), from its
    // event watch on the thread that polls the joysticks.
    std::mutex reported_mutex;
    std::map<input_key, int> reported;
    // What the script last set; setting the same value again makes no event.
    std::map<input_key, int> last_set;
};
script_state &state = *new script_state;
std::vector<device> &devices = state.devices;

bool sdl_up()
{
    return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
}

int SDLCALL watch_joystick_events(void *, SDL_Event *e)
{
    input_key key;
    int value;
    switch (e->type) {
    case SDL_JOYAXISMOTION:
        key = input_key(e->jaxis.which, 'a', e->jaxis.axis);
        value = e->jaxis.value;
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        key = input_key(e->jbutton.which, 'b', e->jbutton.button);
        value = e->jbutton.state;
        break;
    case SDL_JOYHATMOTION:
        key = input_key(e->jhat.which, 'h', e->jhat.hat);
        value = e->jhat.value;
        break;
    default:
        return 1;
    }
    std::lock_guard<std::mutex> lock(state.reported_mutex);
    state.reported[key] = value;
    return 1;
}

void attach(bool raw, const char *name)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    if (raw) {
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 2;
        desc.nbuttons = 12;
        desc.nhats = 1;
        desc.vendor_id = 0x1234;
        desc.product_id = 0x5678;
    } else {
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 15;
    }
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    device d;
    if (index >= 0) {
        d.instance = SDL_JoystickGetDeviceInstanceID(index);
        d.joystick = SDL_JoystickOpen(index);
    }
    if (!d.joystick)
        fprintf(stderr, "input script: attach failed: %s\n", SDL_GetError());
    devices.push_back(d);
}

void detach(size_t j)
{
    if (j >= devices.size() || !devices[j].joystick)
        return;
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == devices[j].instance) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    devices[j].joystick = nullptr;
}

// Sets one input of a device and waits until SDL reported the new value.
void set_input(const device &d, char kind, int n, int v)
{
    input_key key(d.instance, kind, n);
    auto last = state.last_set.find(key);
    bool changes = last == state.last_set.end() ? v != 0 : last->second != v;
    state.last_set[key] = v;
    if (kind == 'a')
        SDL_JoystickSetVirtualAxis(d.joystick, n, (Sint16)v);
    else if (kind == 'b')
        SDL_JoystickSetVirtualButton(d.joystick, n, (Uint8)v);
    else
        SDL_JoystickSetVirtualHat(d.joystick, n, (Uint8)v);
    if (!changes)
        return;
    Uint64 start = SDL_GetTicks64();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state.reported_mutex);
            auto it = state.reported.find(key);
            if (it != state.reported.end() && it->second == v)
                return;
        }
        if (!sdl_up())
            return;
        if (SDL_GetTicks64() - start > WAIT_LIMIT_MS) {
            fprintf(stderr, "input script: SDL never reported %c%d=%d of device %d\n", kind, n, v, d.instance);
            return;
        }
        SDL_Delay(1);
    }
}

SDL_Event key_event(int sym, bool down, int mod)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = (Uint16)mod;
    return e;
}

SDL_Event button_event(int button, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.button = (Uint8)button;
    e.button.clicks = 1;
    return e;
}

// One call, one lock of SDL's queue: the main thread's frame takes all of
// them or none, so they reach the same simulation step.
void push_events(std::vector<SDL_Event> &events)
{
    if (!events.empty() && SDL_PeepEvents(events.data(), (int)events.size(), SDL_ADDEVENT, 0, 0) < 0)
        fprintf(stderr, "input script: queueing events failed: %s\n", SDL_GetError());
}

void push_event(const SDL_Event &e)
{
    std::vector<SDL_Event> one{e};
    push_events(one);
}

void stamp(const char *what)
{
    static const bool stamping = getenv("QUOVANT_INPUT_STAMPS") != nullptr;
    if (!stamping)
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(stderr, "input script: %s at %.3f\n", what, (double)now.tv_sec + (double)now.tv_nsec / 1e9);
}

// "32:1 32:0:64 ..." -> events made by make(first, second, third).
template <typename Make>
std::vector<SDL_Event> event_list(const char *rest, Make make)
{
    std::vector<SDL_Event> events;
    int a = 0, b = 0, c = 0, used = 0;
    while (*rest) {
        c = 0;
        if (sscanf(rest, "%d:%d%n", &a, &b, &used) < 2)
            break;
        rest += used;
        if (*rest == ':' && sscanf(rest, ":%d%n", &c, &used) == 1)
            rest += used;
        events.push_back(make(a, b != 0, c));
        while (*rest == ' ')
            rest++;
    }
    return events;
}

void push_text(const char *text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strlen(buf);
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
            buf[--n] = 0;
        if (n)
            lines.push_back(buf);
    }
    fclose(f);
    return lines;
}

bool file_holds(const std::string &path, const std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    if (text.empty())
        return true;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Waits until the file holds the text (exists, for an empty text); false
// when SDL went down while waiting.
bool wait_for_file(const std::string &path, const std::string &text = "")
{
    Uint64 start = SDL_GetTicks64();
    while (!file_holds(path, text)) {
        if (!sdl_up())
            return false;
        if (SDL_GetTicks64() - start > WAIT_LIMIT_MS) {
            fprintf(stderr, "input script: %s never held \"%s\"\n", path.c_str(), text.c_str());
            return true;
        }
        SDL_Delay(2);
    }
    return true;
}

// "<path> <text>": the text is the rest after the first blank.
void split_path_text(std::string *path, std::string *text)
{
    size_t space = path->find(' ');
    *text = space == std::string::npos ? "" : path->substr(space + 1);
    path->resize(std::min(space, path->size()));
}

void run(std::string path)
{
    std::vector<std::string> lines = read_lines(path);
    if (lines.empty())
        return;
    while (!sdl_up())
        SDL_Delay(2);
    SDL_AddEventWatch(watch_joystick_events, nullptr);
    Uint64 start = SDL_GetTicks64();
    for (size_t at = 0; at < lines.size(); at++) {
        const std::string line = lines[at];
        unsigned ms = 0;
        char command[32] = {0};
        int used = 0;
        if (sscanf(line.c_str(), "%u %31s %n", &ms, command, &used) < 2)
            continue;
        const char *rest = line.c_str() + used;
        while (SDL_GetTicks64() < start + ms)
            SDL_Delay(1);
        if (!sdl_up())
            return;
        int j = 0, n = 0, v = 0;
        if (!strcmp(command, "pad")) {
            attach(false, "Script Pad");
        } else if (!strcmp(command, "raw")) {
            attach(true, rest);
        } else if (!strcmp(command, "detach") && sscanf(rest, "%d", &j) == 1) {
            detach((size_t)j);
        } else if (!strcmp(command, "key") && sscanf(rest, "%d %d", &n, &v) == 2) {
            int mod = 0;
            sscanf(rest, "%*d %*d %d", &mod);
            push_event(key_event(n, v != 0, mod));
            stamp(line.c_str());
        } else if (!strcmp(command, "keys")) {
            std::vector<SDL_Event> events = event_list(rest, key_event);
            push_events(events);
            stamp(line.c_str());
        } else if (!strcmp(command, "buttons")) {
            std::vector<SDL_Event> events =
                event_list(rest, [](int button, bool down, int) { return button_event(button, down); });
            push_events(events);
        } else if (!strcmp(command, "wheel") && sscanf(rest, "%d %d", &n, &v) == 2) {
            SDL_Event e{};
            e.type = SDL_MOUSEWHEEL;
            e.wheel.x = n;
            e.wheel.y = v;
            e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
            push_event(e);
        } else if (!strcmp(command, "move") && sscanf(rest, "%d %d", &n, &v) == 2) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.x = n;
            e.motion.y = v;
            push_event(e);
        } else if (!strcmp(command, "text")) {
            push_text(rest);
        } else if (!strcmp(command, "go") || !strcmp(command, "wait")) {
            std::string target = rest, text;
            if (!strcmp(command, "wait"))
                split_path_text(&target, &text);
            if (!wait_for_file(target, text))
                return;
            start = SDL_GetTicks64();
        } else if (!strcmp(command, "write")) {
            std::string target = rest, text;
            split_path_text(&target, &text);
            FILE *out = fopen(target.c_str(), "w");
            if (out) {
                fputs(text.c_str(), out);
                fclose(out);
            }
        } else if (!strcmp(command, "quit")) {
            // Pushed as SDL sends it when the window closes: through the
            // event watches.
            SDL_Event e{};
            e.type = SDL_QUIT;
            if (SDL_PushEvent(&e) < 0)
                fprintf(stderr, "input script: queueing the quit failed: %s\n", SDL_GetError());
        } else if (!strcmp(command, "run")) {
            if (!wait_for_file(rest))
                return;
            std::vector<std::string> more = read_lines(rest);
            lines.insert(lines.begin() + (long)at + 1, more.begin(), more.end());
            start = SDL_GetTicks64();
        } else if (sscanf(rest, "%d %d %d", &j, &n, &v) == 3 && j >= 0 && (size_t)j < devices.size() &&
                   devices[j].joystick) {
            if (!strcmp(command, "axis"))
                set_input(devices[j], 'a', n, v);
            else if (!strcmp(command, "button"))
                set_input(devices[j], 'b', n, v);
            else if (!strcmp(command, "hat"))
                set_input(devices[j], 'h', n, v);
        }
    }
}

__attribute__((constructor)) void input_script_start()
{
    const char *path = getenv("QUOVANT_INPUT_SCRIPT");
    if (!path || !*path)
        return;
    std::thread(run, std::string(path)).detach();
}

}  // namespace
