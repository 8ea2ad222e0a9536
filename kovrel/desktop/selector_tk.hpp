#pragma once

// The Tk view of the rig selector (Linux). Exposed apart from show_rig_selector so that tests can
// look at the live window through Tcl while it is shown.

#include <functional>
#include <stdexcept>
#include <string>

#include "kovrel/desktop/selector.hpp"

namespace kovrel::desktop {

// No window can be opened: Tcl/Tk could not start or no display could be reached.
class WindowUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Evaluates a Tcl script in the dialog's interpreter and returns its result; throws on a Tcl error.
using TclEval = std::function<std::string(const std::string& script)>;

// Builds the dialog from `model`, shows it, and runs its modal loop on the calling thread until the
// window is destroyed; the result is then `model.selected_rig_name()`. `on_shown`, when given, runs
// once on the calling thread when the window is first on screen, before the loop takes events.
void run_tk_selector(SelectorModel& model, const std::function<void(const TclEval&)>& on_shown = {});

}  // namespace kovrel::desktop
