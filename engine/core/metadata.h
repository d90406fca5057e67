// The game's self-description from "metadata/game_metadata.txt", kept in
// plain variables behind 19 locked game_metadata.* cvars so that Ruby and the
// logs can see the values but only the loader and start-up change them.
#pragma once

#include "core/cvar.h"

#include <cstdint>

// Each field is the value of the cvar game_metadata.<field>. Texts are owned
// by the cvar registry (nullptr before registration and after cvar_quit);
// booleans are 0 or 1.
struct game_metadata_values {
    char *devid;
    char *devtitle;
    char *gameid;
    char *gametitle;
    char *version;
    char *icon;
    char *readme;
    int32_t deployment;
    int32_t compile_ruby;
    char *packageid;
    int32_t vrmode;
    int32_t hd;
    int32_t allscreen;
    int32_t allscreen_max_scale;
    int32_t scale_quality;
    int32_t highdpi;
    char *orientation;
    char *sprites_directory;
    int32_t remote_hotload;
};

extern game_metadata_values game_metadata;

// One row of a cvar table: what cvar_register takes.
struct cvar_spec {
    const char *name;
    cvar_type type;
    const char *help;
    void *variable;
    const char *default_text;
};

constexpr int METADATA_CVAR_COUNT = 19;

// The game_metadata.* rows in registration order.
const cvar_spec *metadata_cvar_specs();

// Registers and locks every game_metadata.* cvar in table order; false at
// the first failed registration (SDL's error set).
bool metadata_register_cvars();

// Loads a metadata file through the virtual file system. False when the file
// is missing (nothing changes then), lacks a required key (devid, devtitle,
// gameid, gametitle, version) or the package id cannot be defaulted.
// Every game_metadata.* cvar is locked again afterwards.
bool metadata_load(const char *path);
