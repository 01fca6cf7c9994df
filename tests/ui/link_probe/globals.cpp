// Behavior objects defined the way the program defines its own: static objects that nothing
// refers to by name, each linking itself into the behavior list before main.
#include "ui/list_behaviors.h"

namespace {

htmlayout::expandable_list expandable_list_behavior;
htmlayout::collapsible_list collapsible_list_behavior;

}  // namespace
