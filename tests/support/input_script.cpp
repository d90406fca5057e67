// Preloaded into the real executable (LD_PRELOAD) to play a timed script of
// device input: virtual game controllers and raw joysticks, their axes,
// buttons and hats, and key and text events pushed into SDL's queue.
//
// QUOVANT_INPUT_SCRIPT names the script file; one command a line:
//   <ms> pad                         attach a pad SDL maps itself
//   <ms> raw <name>                  attach a raw joystick (2 axes, 12 buttons, 1 hat)
//   <ms> axis|button|hat <j> <n> <v> set input n of the j-th attached device
//   <ms> detach <j>
//   <ms> key <sym> <1 down|0 up>
//   <ms> text <text to the line's end>
//   <ms> go <path>                   wait until the file exists; later times count from then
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

void push_key(int sym, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

void push_text(const char *text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

void run(std::string path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return;
    std::vector<std::string> lines;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strlen(buf);
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
            buf[--n] = 0;
        if (n)
            lines.push_back(buf);
    }
    fclose(f);
    while (!sdl_up())
        SDL_Delay(2);
    Uint64 start = SDL_GetTicks64();
    for (const std::string &line : lines) {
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
            push_key(n, v != 0);
        } else if (!strcmp(command, "text")) {
            push_text(rest);
        } else if (!strcmp(command, "go")) {
            struct stat st;
            while (stat(rest, &st) != 0) {
                if (!sdl_up())
                    return;
                SDL_Delay(2);
            }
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
