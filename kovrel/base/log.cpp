#include "kovrel/base/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kovrel/platform/file.hpp"
#include "kovrel/platform/text_eol.hpp"
#include "kovrel/platform/utf8.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace kovrel::log {
namespace {

class LevelName final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = [&] {
            switch (msg.level) {
                case spdlog::level::trace: return "TRACE";
                case spdlog::level::debug: return "DEBUG";
                case spdlog::level::info: return "INFO";
                case spdlog::level::warn: return "WARNING";
                case spdlog::level::err: return "ERROR";
                case spdlog::level::critical: return "CRITICAL";
                default: return "NOTSET";
            }
        }();
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(std::string_view eol) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string(eol));
    formatter->add_flag<LevelName>('*').set_pattern("%H:%M:%S [%*] %v");
    return formatter;
}

// Writes each record whole and flushes it at once; a failed write loses the record for this output
// only. base_sink holds this output's lock while a record is written.
class StreamSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    StreamSink(std::FILE* stream, std::string eol) : _stream(stream), _eol(std::move(eol)) {
        set_formatter_(make_formatter(_eol));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { write(compose(msg)); }
    void flush_() override {
        if (_stream) std::fflush(_stream);
    }
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override { formatter_ = std::move(formatter); }

    // The record's whole text, every line ending in the output's line end.
    std::string compose(const spdlog::details::log_msg& msg) const {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        const std::string_view line(text.data(), text.size());
        if (_eol == "\n") return std::string(line);
        // Trace lines inside a record take the output's line end too.
        std::string converted;
        for (char c : line.substr(0, line.size() - _eol.size())) {
            if (c == '\n') converted += _eol;
            else converted += c;
        }
        return converted += _eol;
    }

    // The bytes that reached the output.
    virtual std::size_t write(std::string_view text) {
        if (!_stream) return 0;
        const std::size_t written = std::fwrite(text.data(), 1, text.size(), _stream);
        std::fflush(_stream);
        std::clearerr(_stream);
        return written;
    }

    std::FILE* _stream;

private:
    std::string _eol;
};

// The log file. Before a record would take it past `rotate_at` it turns over: it is renamed
// "<name>.1" (replacing the older copy) and a new file is started. The file is closed for the rename,
// which Windows refuses on an open file. Where the rename still fails (there, another program may
// hold either file open), records go on into the same file, and the turnover is tried again once the
// file has grown by a further 1/32 of the limit.
class FileSink final : public StreamSink {
public:
    FileSink(std::FILE* file, std::filesystem::path path, std::uintmax_t rotate_at)
        : StreamSink(file, std::string(platform::TEXT_EOL)), _path(std::move(path)), _rotate_at(rotate_at),
          _size(size_on_disk()) {}
    ~FileSink() override {
        if (_stream) std::fclose(_stream);
    }

protected:
    std::size_t write(std::string_view text) override {
        if (_size > 0 && _size + text.size() > _rotate_at && _size >= _retry_at) turn_over();
        if (!_stream) reopen();  // after a turnover that could not start the new file
        const std::size_t written = StreamSink::write(text);
        _size += written;
        return written;
    }

private:
    void turn_over() {
        std::fclose(_stream);
        auto older = _path;
        older += ".1";
        std::error_code failure;
        std::filesystem::rename(_path, older, failure);
        reopen();
        if (!failure) {
            _retry_at = 0;
            return;
        }
        _retry_at = _size + std::max<std::uintmax_t>(_rotate_at / 32, 1);
        const std::string why = printable(
            fmt::format("Cannot turn the log over into {}: {}", older.filename().string(), failure.message()));
        _size += StreamSink::write(compose(spdlog::details::log_msg("kovrel", spdlog::level::warn, why)));
    }

    void reopen() {
        _stream = platform::open_for_append(_path);
        _size = size_on_disk();
    }

    std::uintmax_t size_on_disk() const {
        std::error_code failure;
        const auto size = std::filesystem::file_size(_path, failure);
        return failure ? 0 : size;
    }

    std::filesystem::path _path;
    std::uintmax_t _rotate_at;
    std::uintmax_t _size;
    std::uintmax_t _retry_at = 0;
};

std::shared_ptr<spdlog::logger> logger() { return spdlog::default_logger(); }

std::string demangle(const char* name) {
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && out) return out.get();
#endif
    return name;
}

void trace_into(const std::exception& failure, std::string& out) {
    std::string kind = demangle(typeid(failure).name());
    // std::throw_with_nested wraps the type; the trace names the one the thrower chose.
    constexpr std::string_view nested = "std::_Nested_exception<";
    if (kind.starts_with(nested) && kind.ends_with('>')) kind = kind.substr(nested.size(), kind.size() - nested.size() - 1);
    out += fmt::format("{}: {}", kind, printable(failure.what()));
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        out += "\n";
        trace_into(inner, out);
    } catch (...) {
        out += "\n(unknown failure)";
    }
}

}  // namespace

void setup(const std::filesystem::path& log_file, std::uintmax_t rotate_at) {
    std::FILE* file = platform::open_for_append(log_file);
    if (!file)
        throw std::runtime_error(fmt::format("cannot open log file {}: {}", log_file.string(), std::strerror(errno)));

    auto console = std::make_shared<StreamSink>(stdout, "\n");
    auto disk = std::make_shared<FileSink>(file, log_file, rotate_at);
    auto kovrel = std::make_shared<spdlog::logger>("kovrel", spdlog::sinks_init_list{console, disk});
    kovrel->set_level(spdlog::level::info);
    kovrel->set_error_handler([](const std::string&) {});
    spdlog::set_default_logger(kovrel);
}

void info(std::string_view message) { logger()->log(spdlog::level::info, printable(message)); }
void warning(std::string_view message) { logger()->log(spdlog::level::warn, printable(message)); }
void error(std::string_view message) { logger()->log(spdlog::level::err, printable(message)); }
void critical(std::string_view message) { logger()->log(spdlog::level::critical, printable(message)); }

void critical(std::string_view message, const std::exception& failure) {
    logger()->log(spdlog::level::critical, fmt::format("{}\n{}", printable(message), trace_of(failure)));
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t len = platform::utf8::sequence_length(text, i, false);
        if (len == 0) {
            out += "\uFFFD";
            ++i;
        } else if (byte == '\n') {
            out += "\\n", ++i;
        } else if (byte == '\r') {
            out += "\\r", ++i;
        } else if (byte == '\t') {
            out += "\\t", ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte), ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1])), i += 2;  // C1: U+0080..U+009F
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

std::string trace_of(const std::exception& failure) {
    std::string out;
    trace_into(failure, out);
    return out;
}

}  // namespace kovrel::log
