// The program's own global objects, built before main in this order and destroyed after it in the
// reverse order. The product's name and the support page's address, which the first of them
// read, are constants (common/conversions.h, ui/app_view.h): they are there before any of these.
#include "ui/app_view.h"
#include "ui/level_meter.h"
#include "ui/list_behaviors.h"
#include "ui/time_slider.h"

namespace {

CAppViewApp theApp;

// The behaviors that pages attach by name; each links itself into the behavior list.
htmlayout::expandable_list expandable_list_behavior;
htmlayout::collapsible_list collapsible_list_behavior;
htmlayout::kv_progress time_slider_behavior;
htmlayout::peakvolume peakvolume_behavior;

}  // namespace
