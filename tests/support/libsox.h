// libsox as the engine sets it up (format plugins, the libav handler, libsox's message handler),
// once per test program, by an engine object that lives until the program ends.
#pragma once

#include "engine/task_manager.h"

inline void libsox_ready() {
    static TaskManager engine{JobFactory{}};
    (void)engine;
}
