// Plays the system at the end of a session: asks Kovrel's hidden window whether the session may end
// (its answer is the exit status: 1 for yes), then tells it that the session ends.
#include <windows.h>

int main() {
    HWND window = ::FindWindowW(L"KovrelStopRequests", nullptr);
    if (!window) return 2;
    const LRESULT may_end = ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    // Posted: the window's thread holds on to the message until the program has ended.
    ::PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    return may_end ? 1 : 0;
}
