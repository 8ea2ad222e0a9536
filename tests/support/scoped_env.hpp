#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kovrel::testing {

// Sets an environment variable of this process for the life of the object; child programs see it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        set(value.c_str());
    }
    ~ScopedEnv() { set(_old ? _old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // nullptr removes the variable.
    void set(const char* value) {
#if defined(_WIN32)
        ::_putenv_s(_name, value ? value : "");  // an empty value removes it on Windows
#else
        if (value) ::setenv(_name, value, 1);
        else ::unsetenv(_name);
#endif
    }

    const char* _name;
    std::optional<std::string> _old;
};

}  // namespace kovrel::testing
