/*
 * Loads the configuration file as a JSON object and writes it back. Loading turns every failure
 * into an empty object: no file, a read error, bad UTF-8, unparsable text, or a top-level value
 * that is not an object. Saving writes a sibling ".tmp" file and renames it over the target. When
 * a step fails it removes the temporary and throws.
 */
#include "kovrel/base/config.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "kovrel/base/paths.hpp"
#include "kovrel/platform/text_eol.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel {

namespace {

// An errno of 0 is reported as EIO, so the thrown error never reads as success.
[[noreturn]] void throw_io_error(int error, const std::filesystem::path& file, const char* what) {
    throw std::filesystem::filesystem_error(what, file,
                                            std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

}  // namespace

json::Object load_config(const std::filesystem::path& file) {
    std::string content;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
    } catch (const std::ios_base::failure&) {
        // The stream's buffer throws on a read error (a folder opens, then fails its first read).
        return {};
    }
    if (!platform::utf8::is_valid(content, false)) return {};
    std::optional<json::Value> value = json::parse(content);
    if (!value || !value->is_object()) return {};
    return std::move(value->as_object());
}

json::Object load_config() { return load_config(CONFIG_FILE()); }

void save_config(const json::Object& cfg, const std::filesystem::path& file) {
    const std::string text = json::write_config(json::Value(cfg), platform::TEXT_EOL);
    std::filesystem::path temporary = file;
    temporary += ".tmp";

    // Cleared first so that a failure that sets no errno falls back to EIO instead of reporting a
    // stale code.
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw_io_error(errno, temporary, "cannot open the configuration for writing");
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Closed only after a successful write; the check below then covers the write, the flush and
    // the close together.
    if (out) out.close();
    if (!out) {
        const int error = errno;
        out.close();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw_io_error(error, temporary, "cannot write the configuration");
    }
    std::error_code ec;
    // The error_code form lets the temporary be removed before throwing with both paths.
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("cannot replace the configuration", temporary, file, ec);
    }
}

void save_config(const json::Object& cfg) { save_config(cfg, CONFIG_FILE()); }

}  // namespace kovrel
