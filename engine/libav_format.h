// libsox's format handler for the containers that libav reads and writes.
#pragma once

#include <sox.h>

const sox_format_handler_t* libav_format_fn(void);
