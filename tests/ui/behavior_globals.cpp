// The behavior objects that the pages of this test program's tests attach, defined among its own
// sources as the program defines its own: constructed before main, each linking itself into the
// behavior list. (The program's own list is checked through a probe built from its globals.)
#include "ui/list_behaviors.h"
#include "ui/time_slider.h"

namespace {

htmlayout::expandable_list expandable_list_behavior;
htmlayout::collapsible_list collapsible_list_behavior;
htmlayout::kv_progress time_slider_behavior;

}  // namespace
