/*
 * Shows the selector through Tk outside Windows. When no window can be opened but standard input
 * is a terminal, it falls back to the numbered terminal prompt; without a terminal it throws.
 */
#if defined(_WIN32)
#error "The Tk selector view is not built for Windows"
#endif

#include "kovrel/desktop/selector.hpp"

#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include <fmt/format.h>

#include "kovrel/desktop/selector_tk.hpp"

namespace kovrel::desktop {

std::optional<std::string> show_rig_selector(const std::optional<std::string>& current_rig) {
    SelectorModel model(current_rig);
    try {
        run_tk_selector(model);
        return model.selected_rig_name();
    } catch (const WindowUnavailable& e) {
        if (!::isatty(STDIN_FILENO)) throw std::runtime_error(fmt::format("rig selector: no window ({})", e.what()));
    }
    // Reached only after WindowUnavailable with a terminal. Other errors from the Tk run
    // propagate.
    return choose_rig_in_terminal(current_rig, std::cin, std::cout);
}

}  // namespace kovrel::desktop
