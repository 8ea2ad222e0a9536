#if !defined(_WIN32)
#error "Windows process code is built for Windows only"
#endif

#include "kovrel/platform/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "kovrel/platform/win32.hpp"

namespace kovrel::platform {
namespace {

using win32::Handle;

// One captured output stream: the read end of a pipe, read with overlapped I/O so that a single
// thread can wait on both streams, the process and the time limit together.
class PipeReader {
public:
    explicit PipeReader(std::string& sink) : _sink(sink) {
        static std::atomic<unsigned> serial{0};
        const std::wstring name = L"\\\\.\\pipe\\kovrel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial.fetch_add(1));
        _read.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
                                       nullptr));
        if (!_read) throw win32::last_error("cannot create a pipe");
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        _write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        if (!_write) throw win32::last_error("cannot open a pipe");
        _event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!_event) throw win32::last_error("cannot create an event");
        _overlapped.hEvent = _event.get();
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() {
        if (_pending) {
            // The buffer and the OVERLAPPED must outlive the read: cancel it and wait for it.
            ::CancelIoEx(_read.get(), &_overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(_read.get(), &_overlapped, &ignored, TRUE);
        }
    }

    HANDLE child_end() const { return _write.get(); }
    HANDLE event() const { return _event.get(); }
    bool open() const { return _open; }

    // Once the child holds the write end, ours must go, or the stream would never end.
    void start() {
        _write.reset();
        read_next();
    }

    // The event fired: take what the read gave and start the next one.
    void on_event() {
        DWORD got = 0;
        _pending = false;
        if (::GetOverlappedResult(_read.get(), &_overlapped, &got, FALSE)) {
            _sink.append(_buffer.data(), got);
            read_next();
        } else {
            _open = false;
        }
    }

private:
    void read_next() {
        ::ResetEvent(_event.get());
        if (::ReadFile(_read.get(), _buffer.data(), static_cast<DWORD>(_buffer.size()), nullptr, &_overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            _pending = true;  // completes through the event, also when it finished at once
        } else {
            _open = false;  // broken pipe: the writers are gone
        }
    }

    std::string& _sink;
    Handle _read, _write, _event;
    OVERLAPPED _overlapped{};
    std::array<char, 4096> _buffer{};
    bool _pending = false;
    bool _open = true;
};

// The handles a child may inherit, and no others: sockets and files of ours (the listening socket
// above all) must not leak into it.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : _handles(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        _storage = std::make_unique<char[]>(size);
        _list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.get());
        if (!::InitializeProcThreadAttributeList(_list, 1, 0, &size)) throw win32::last_error("cannot start a process");
        if (!::UpdateProcThreadAttribute(_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, _handles.data(),
                                         _handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(_list);
            throw win32::last_error("cannot start a process");
        }
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() { ::DeleteProcThreadAttributeList(_list); }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return _list; }

private:
    std::vector<HANDLE> _handles;
    std::unique_ptr<char[]> _storage;
    LPPROC_THREAD_ATTRIBUTE_LIST _list = nullptr;
};

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit) {
    ProcessResult result;
    PipeReader out(result.output), err(result.errors);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr));
    if (!null_input) throw win32::last_error("cannot open NUL");

    InheritList inherit({null_input.get(), out.child_end(), err.child_end()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out.child_end();
    startup.StartupInfo.hStdError = err.child_end();
    startup.lpAttributeList = inherit.get();

    // No application name: the first token of the command line is searched as Windows searches a
    // command given by name. CREATE_NO_WINDOW: console tools run without a window of their own.
    std::wstring line = win32::command_line(win32::widen(program), args);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &startup.StartupInfo, &info))
        throw win32::last_error("cannot start " + program);
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    thread.reset();
    null_input.reset();
    out.start();
    err.start();

    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    auto wait_ms = [&]() -> DWORD {
        if (!limit) return INFINITE;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
    };

    // First both streams to their end, then the process (it may have closed them and run on).
    while (out.open() || err.open()) {
        std::array<HANDLE, 2> events{};
        std::array<PipeReader*, 2> readers{};
        DWORD n = 0;
        for (PipeReader* reader : {&out, &err}) {
            if (!reader->open()) continue;
            events[n] = reader->event();
            readers[n++] = reader;
        }
        DWORD waited = ::WaitForMultipleObjects(n, events.data(), FALSE, wait_ms());
        if (waited == WAIT_TIMEOUT) {
            result.timed_out = true;
            break;
        }
        if (waited >= WAIT_OBJECT_0 + n) throw win32::last_error("waiting for " + program);
        readers[waited - WAIT_OBJECT_0]->on_event();
    }
    if (!result.timed_out && ::WaitForSingleObject(process.get(), wait_ms()) == WAIT_TIMEOUT) result.timed_out = true;
    if (result.timed_out) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        return result;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = win32::command_line(program.wstring(), args);
    PROCESS_INFORMATION info{};
    // Its own process group, so that a console interrupt meant for us does not reach it; no handle of
    // ours is inherited.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
        throw win32::last_error("cannot start " + program.string());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

void exit_now(int status) {
    // TerminateProcess on ourselves runs nothing at all: no atexit, no DLL detach code that could
    // wait for a lock that a stopped thread holds.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

std::filesystem::path own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD len = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0) throw win32::last_error("own executable");
        if (len < path.size()) {
            path.resize(len);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool raise_open_file_limit() { return true; }

}  // namespace kovrel::platform
