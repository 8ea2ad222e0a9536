#if defined(_WIN32)
#error "POSIX browser code must not be built for Windows"
#endif

#include "kovrel/platform/browser.hpp"

#include <system_error>

#include "kovrel/platform/process.hpp"

namespace kovrel::platform {

void open_url(const std::string& url) {
    try {
        start_detached("/usr/bin/xdg-open", {url});
    } catch (const std::system_error&) {
        // The outcome of opening a browser is not reported.
    }
}

}  // namespace kovrel::platform
