/*
 * Windows helpers built on MultiByteToWideChar, WideCharToMultiByte and FormatMessageW. Conversion
 * from any code page goes through UTF-16 and then back to UTF-8 through narrow. The system's error
 * text is trimmed and, when there is none, replaced by the code's number. error_category and
 * last_error wrap Win32 codes in std::system_error. quote_argument applies the backslash-and-quote
 * rules so that command_line can join a program and its arguments.
 */
#include "kovrel/platform/win32.hpp"

#include <cstdio>

namespace kovrel::platform::win32 {
namespace {

// Two passes: the first measures the UTF-16 length, the second fills a buffer of exactly that
// size.
std::string convert_to_utf8(UINT code_page, std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    int wide_len = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    // Thrown right after the failing call, so GetLastError still holds its code.
    if (wide_len <= 0) throw last_error("cannot decode text");
    std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), wide_len);
    return narrow(wide);
}

std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // No text from the system gives an empty string, which the callers replace by the code's
    // number.
    if (len == 0 || !buffer) return {};
    std::wstring text(buffer, len);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

// Maps each int code to error_text, so system_error messages carry the system's wording.
class Win32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override { return error_text(static_cast<DWORD>(code)); }
};

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    int len = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(len), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), len);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    int len = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), len, nullptr, nullptr);
    return out;
}

std::string ansi_to_utf8(std::string_view ansi) { return convert_to_utf8(CP_ACP, ansi); }

std::string error_text(DWORD code) {
    auto text = system_text(code);
    // For example, a code with no system text gives "error 1234".
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string hresult_text(HRESULT hr) {
    auto text = system_text(static_cast<DWORD>(hr));
    if (!text.empty()) return text;
    char number[32];
    // A negative HRESULT prints as its eight-digit unsigned hex form.
    std::snprintf(number, sizeof number, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return number;
}

const std::error_category& error_category() {
    static const Win32Category category;
    return category;
}

std::system_error last_error(const std::string& what) {
    // GetLastError is read here, so this must be called before any other call that can change it.
    return std::system_error(static_cast<int>(::GetLastError()), error_category(), what);
}

std::wstring quote_argument(std::wstring_view arg) {
    // An argument with no blanks or quotes is passed unchanged; an empty one becomes "" so that it
    // is not lost.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Doubled, so that the closing quote stays a quote.
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote; for example
            // a\"b becomes "a\\\"b", while backslashes before other characters stay as they are.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += arg[i];
    }
    out += L'"';
    return out;
}

// Arguments are UTF-8 and are widened one by one before quoting.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = quote_argument(program);
    for (const auto& arg : args) {
        line += L' ';
        line += quote_argument(widen(arg));
    }
    return line;
}

}  // namespace kovrel::platform::win32
