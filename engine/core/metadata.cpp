/*
 * Holds the game_metadata.* cvar table and loads the metadata file into it. Registration binds
 * each row's variable to a cvar and locks it. A load unlocks every row, resets it to its default,
 * and applies each recognised key=value line, matching keys case-insensitively. It then fills in
 * packageid when empty, forces vrmode to 0 and locks everything again. Lines that hold a NUL byte
 * are found by reading the raw file a second time, since the split lines would stop at that byte.
 */
#include "core/metadata.h"

#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"

#include <SDL_stdinc.h>

#include <vector>

game_metadata_values game_metadata = {};

namespace {

// These defaults are also what metadata_load resets every field to before it reads the file, so a
// key missing from the file takes its default rather than the value from an earlier load.
const cvar_spec metadata_specs[METADATA_CVAR_COUNT] = {
    {"game_metadata.devid", CVAR_STRING, "Developer ID (simple identifier)", &game_metadata.devid, "quovant"},
    {"game_metadata.devtitle", CVAR_STRING, "Actual developer name", &game_metadata.devtitle, "Quovant LLC"},
    {"game_metadata.gameid", CVAR_STRING, "Game ID (simple identifier)", &game_metadata.gameid, "hello-SDL"},
    {"game_metadata.gametitle", CVAR_STRING, "Actual game name", &game_metadata.gametitle,
     "Update metadata/game_metadata.txt in your mygame directory to change this title."},
    {"game_metadata.version", CVAR_STRING, "Game's version number", &game_metadata.version, "1.0"},
    {"game_metadata.icon", CVAR_STRING, "Game's icon filename", &game_metadata.icon, "metadata/icon.png"},
    {"game_metadata.readme", CVAR_STRING, "Game's README filename", &game_metadata.readme, ""},
    {"game_metadata.deployment", CVAR_BOOL, "True if this is a production build", &game_metadata.deployment,
     "false"},
    {"game_metadata.compile_ruby", CVAR_BOOL, "True if production builds cook Ruby source code",
     &game_metadata.compile_ruby, "false"},
    {"game_metadata.packageid", CVAR_STRING, "Package ID in reverse-domain format", &game_metadata.packageid, ""},
    {"game_metadata.vrmode", CVAR_INT, "VR mode", &game_metadata.vrmode, "0"},
    {"game_metadata.hd", CVAR_BOOL, "True if hd rendering should be used.", &game_metadata.hd, "false"},
    {"game_metadata.allscreen", CVAR_BOOL,
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must "
     "be set for allscreen to be respected.",
     &game_metadata.allscreen, "false"},
    {"game_metadata.allscreen_max_scale", CVAR_INT, "Provides the maximum scale allowed 16:9 safe area for game.",
     &game_metadata.allscreen_max_scale, "100"},
    {"game_metadata.scale_quality", CVAR_INT,
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, "
     "scalequality=1 is linear, scalequality=2 is antialiased.",
     &game_metadata.scale_quality, "0"},
    {"game_metadata.highdpi", CVAR_BOOL, "If set to true, game will be rendered with High DPI.",
     &game_metadata.highdpi, "false"},
    {"game_metadata.orientation", CVAR_STRING, "Valid values are landscape and portrait",
     &game_metadata.orientation, "landscape"},
    {"game_metadata.sprites_directory", CVAR_STRING,
     "The directory that will recursively searched for texture atlases.", &game_metadata.sprites_directory,
     "sprites"},
    {"game_metadata.remote_hotload", CVAR_BOOL, "True if remote hotloading should be enabled in build.",
     &game_metadata.remote_hotload, "false"},
};

// Keys of the metadata file; deployment and remote_hotload are decided by
// start-up, never by the file.
struct metadata_key {
    // Compared case-insensitively with the key of each file line.
    const char *key;
    const char *cvar_name;
    bool required;
};

// Looked up by a linear scan; a key that appears twice in the file is set twice, so its last
// occurrence wins.
const metadata_key metadata_keys[] = {
    {"devid", "game_metadata.devid", true},
    {"devtitle", "game_metadata.devtitle", true},
    {"gameid", "game_metadata.gameid", true},
    {"gametitle", "game_metadata.gametitle", true},
    {"version", "game_metadata.version", true},
    {"icon", "game_metadata.icon", false},
    {"readme", "game_metadata.readme", false},
    {"compile_ruby", "game_metadata.compile_ruby", false},
    {"packageid", "game_metadata.packageid", false},
    {"vrmode", "game_metadata.vrmode", false},
    {"hd", "game_metadata.hd", false},
    {"allscreen", "game_metadata.allscreen", false},
    {"allscreen_max_scale", "game_metadata.allscreen_max_scale", false},
    {"scale_quality", "game_metadata.scale_quality", false},
    {"highdpi", "game_metadata.highdpi", false},
    {"orientation", "game_metadata.orientation", false},
    {"sprites_directory", "game_metadata.sprites_directory", false},
};
constexpr int METADATA_KEY_COUNT = sizeof(metadata_keys) / sizeof(metadata_keys[0]);
// The required rows must be the first five entries of metadata_keys, since the check after loading
// only tests indices 0 to 4.
constexpr int METADATA_REQUIRED_COUNT = 5;

// Which of the file's lines (split as vfs_read_lines splits them) hold a
// NUL byte; count entries, all false when the file cannot be read again.
std::vector<bool> lines_with_nul(const char *path, size_t count) {
    // One flag per line that vfs_read_lines returned; if the second read fails, every flag stays
    // false and no line is rejected for a NUL byte.
    std::vector<bool> cut(count, false);
    size_t length = 0;
    char *bytes = vfs_read_file(path, &length);
    if (!bytes) return cut;
    size_t line = 0;
    // Stopping once line reaches count keeps a break after the last counted line from indexing
    // past cut.
    for (size_t i = 0; i < length && line < count; i++) {
        if (bytes[i] == '\n') {
            line++;
        } else if (bytes[i] == '\r') {
            if (i + 1 < length && bytes[i + 1] == '\n') i++;
            line++;
        } else if (bytes[i] == '\0') {
            cut[line] = true;
        }
    }
    SDL_free(bytes);
    return cut;
}

// Whether value, set on an integer field, lies outside its 32-bit range
// (the field then takes the nearest end).
bool metadata_int_out_of_range(const char *cvar_name, const char *value) {
    if (!value) return false;
    for (const cvar_spec &spec : metadata_specs) {
        if (SDL_strcmp(spec.name, cvar_name) != 0) continue;
        // Only CVAR_INT rows are checked; boolean and string fields are never out of range.
        if (spec.type != CVAR_INT) return false;
        // Parses base 10 and ignores trailing text: "3000000000" is above INT32_MAX and yields
        // true.
        Sint64 number = SDL_strtoll(value, nullptr, 10);
        return number > INT32_MAX || number < INT32_MIN;
    }
    return false;
}

}  // namespace

const cvar_spec *metadata_cvar_specs() {
    return metadata_specs;
}

// Each row is locked right after it is registered; a failure stops the loop and leaves the earlier
// rows registered and locked.
bool metadata_register_cvars() {
    for (const cvar_spec &spec : metadata_specs) {
        if (!cvar_register(spec.name, spec.type, spec.help, spec.variable, spec.default_text)) {
            return false;
        }
        cvar_lock(spec.name);
    }
    return true;
}

bool metadata_load(const char *path) {
    if (!path) {
        return false;
    }
    size_t count = 0;
    // A missing or unreadable file returns false before any cvar is touched.
    char **lines = vfs_read_lines(path, &count);
    if (!lines) {
        return false;
    }

    // Rows are locked at registration and after every load, so they must be unlocked before
    // cvar_set can reset them.
    for (const cvar_spec &spec : metadata_specs) {
        cvar_unlock(spec.name);
        cvar_set(spec.name, spec.default_text);
    }

    std::vector<bool> cut = lines_with_nul(path, count);
    bool seen[METADATA_KEY_COUNT] = {};
    for (size_t index = 0; index < count; ++index) {
        char *key = nullptr;
        char *value = nullptr;
        // A NUL byte would silently end the value there.
        if (cut[index] || !config_split_line(lines[index], &key, &value)) {
            log_warn("Engine", "Invalid metadata on line %u, ignored", static_cast<unsigned>(index + 1));
            continue;
        }
        // A line that splits without producing a key is skipped without a warning.
        if (!key) {
            continue;
        }
        int found = -1;
        for (int k = 0; k < METADATA_KEY_COUNT; ++k) {
            if (SDL_strcasecmp(key, metadata_keys[k].key) == 0) {
                found = k;
                break;
            }
        }
        if (found < 0) {
            log_warn("Engine", "Unknown game metadata key '%s', ignoring", key);
            continue;
        }
        // The value is still set below; the warning names the end it falls to by its leading minus
        // sign, so "-5000000000" reports -2147483648.
        if (metadata_int_out_of_range(metadata_keys[found].cvar_name, value)) {
            log_warn("Engine", "Game metadata '%s' on line %u is out of range; using %s", key,
                     static_cast<unsigned>(index + 1), value && value[0] == '-' ? "-2147483648" : "2147483647");
        }
        cvar_set(metadata_keys[found].cvar_name, value);
        seen[found] = true;
    }
    lines_free(lines);

    bool result = true;
    // Breaks at the first missing key, so the error is logged once however many required keys are
    // absent.
    for (int k = 0; k < METADATA_REQUIRED_COUNT; ++k) {
        if (!seen[k]) {
            log_error("Engine", "Metadata file does not have all required fields!");
            result = false;
            break;
        }
    }

    // For example, devid "acme" and gameid "maze" give "org.acme.maze". If formatting or cvar_set
    // fails, the load returns false but still finishes the steps below.
    if (!game_metadata.packageid || game_metadata.packageid[0] == '\0') {
        char *packageid = nullptr;
        if (game_metadata.devid && game_metadata.gameid) {
            packageid = str_format("org.%s.%s", game_metadata.devid, game_metadata.gameid);
        }
        if (!packageid || !cvar_set("game_metadata.packageid", packageid)) {
            result = false;
        }
        SDL_free(packageid);
    }

    // No VR support: the file may ask, but the runtime always gets 0.
    cvar_set("game_metadata.vrmode", "0");

    // Runs whether or not the load succeeded, so the rows are never left unlocked.
    for (const cvar_spec &spec : metadata_specs) {
        cvar_lock(spec.name);
    }
    return result;
}
