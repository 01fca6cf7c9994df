// Takes the playback library's entry points by name from a library loaded at run time. One list
// (BASS_ENTRY_POINTS) drives the table's declarations and its lookups.
//
// Header only: for the player and the library's own tests; the library does not use it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "platform/bass/bass.h"

struct bass_functions {
#define BASS_DECLARE_SLOT(name) decltype(&::name) name = nullptr;
    BASS_ENTRY_POINTS(BASS_DECLARE_SLOT)
    DORVEX_BASS_EXTENSIONS(BASS_DECLARE_SLOT)
#undef BASS_DECLARE_SLOT
};

// Opens the library at `path` and fills `table`. False, with the library closed again, when it
// cannot be opened or lacks any of the entry points: a table with a gap would be called through a
// null pointer. The extensions are taken when they are there and stay null otherwise. A library
// that loads stays loaded for the life of the process.
inline bool load_bass_functions(const std::string& path, bass_functions& table) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bass_functions found;
    bool complete = true;
#define BASS_TAKE_SLOT(name)                                                     \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, #name)); \
    if (found.name == nullptr) complete = false;
    BASS_ENTRY_POINTS(BASS_TAKE_SLOT)
#undef BASS_TAKE_SLOT
    if (!complete) {
        dlclose(library);
        return false;
    }
#define BASS_TAKE_EXTENSION(name) found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, #name));
    DORVEX_BASS_EXTENSIONS(BASS_TAKE_EXTENSION)
#undef BASS_TAKE_EXTENSION
    table = found;
    return true;
}
