// Preloaded into the real executable (LD_PRELOAD) to play a timed script of
// device input: virtual game controllers and raw joysticks, their axes,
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
//   <ms> go <path>                   wait until the file exists; later times count from then
//   <ms> run <path>                  wait until the file exists, then play its commands (for a
//                                    game that works out where to click; it writes the file
//                                    whole, before the file that a "go" before it waits for)
// Times count from the moment the game controller subsystem is up (or the
// last "go"). Stops early once the subsystem is gone.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct device {
    int instance = -1;
    SDL_Joystick *joystick = nullptr;
};

std::vector<device> devices;

bool sdl_up()
{
    return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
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

// False when SDL went down while waiting.
bool wait_for_file(const char *path)
{
    struct stat st;
    while (stat(path, &st) != 0) {
        if (!sdl_up())
            return false;
        SDL_Delay(2);
    }
    return true;
}

void run(std::string path)
{
    std::vector<std::string> lines = read_lines(path);
    if (lines.empty())
        return;
    while (!sdl_up())
        SDL_Delay(2);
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
        } else if (!strcmp(command, "keys")) {
            std::vector<SDL_Event> events = event_list(rest, key_event);
            push_events(events);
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
        } else if (!strcmp(command, "go")) {
            if (!wait_for_file(rest))
                return;
            start = SDL_GetTicks64();
        } else if (!strcmp(command, "run")) {
            if (!wait_for_file(rest))
                return;
            std::vector<std::string> more = read_lines(rest);
            lines.insert(lines.begin() + (long)at + 1, more.begin(), more.end());
            start = SDL_GetTicks64();
        } else if (sscanf(rest, "%d %d %d", &j, &n, &v) == 3 && j >= 0 && (size_t)j < devices.size() &&
                   devices[j].joystick) {
            SDL_Joystick *js = devices[j].joystick;
            if (!strcmp(command, "axis"))
                SDL_JoystickSetVirtualAxis(js, n, (Sint16)v);
            else if (!strcmp(command, "button"))
                SDL_JoystickSetVirtualButton(js, n, (Uint8)v);
            else if (!strcmp(command, "hat"))
                SDL_JoystickSetVirtualHat(js, n, (Uint8)v);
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
