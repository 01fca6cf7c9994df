// A header of the window layer that reaches up into the display above it: the include check must
// refuse it (tests/cmake/layer_check_test.cmake).
#pragma once

#include "platform/gtk/gtk_host.h"
#include "platform/win32/window.h"
