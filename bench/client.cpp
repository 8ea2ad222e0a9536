// Load client for the benchmark: drives a TLS WebSocket server (or, with --raw, a plain TLS echo) on
// 127.0.0.1 and prints one JSON line of measurements. One thread, one io_context: every connection is a
// coroutine, so the client adds little beside the server it measures.
//
//   kovrel_bench ping    --port P [--raw] [--connections C] [--count N] [--seconds S] [--pid PID]
//   kovrel_bench connect --port P [--raw] [--count N] [--parallel]
//   kovrel_bench fanout  --port P --clients N [--pushes K] [--settle S] --pid PID
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
// Completion token that hands back (error_code, results...) as a tuple instead of throwing, so
// each caller decides which failures matter.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using WsStream = websocket::stream<TlsStream>;

namespace {

// The parsed command line; fields a scenario does not read keep their defaults, and pid 0 means
// there is no server process to sample.
struct Options {
    std::string scenario;
    std::uint16_t port = 0;
    bool raw = false;
    bool parallel = false;
    int connections = 1;
    int count = 0;
    double seconds = 0;
    int clients = 1;
    int pushes = 3;
    double settle = 2;
    pid_t pid = 0;
};

// Prints the reason and the usage, then ends the process with status 2 without unwinding; callers
// rely on it never returning.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "kovrel_bench: " << why << "\n"
              << "usage: kovrel_bench ping|connect|fanout --port P [--raw] [--connections C] [--count N]\n"
              << "       [--seconds S] [--parallel] [--clients N] [--pushes K] [--settle S] [--pid PID]\n";
    std::exit(2);
}

// argv[1] is always the scenario and every later argument must be a known option; value() consumes
// the next argument, so in "--count 5" the index moves past the 5. The port is cut to 16 bits
// before the zero check, so "--port 65536" becomes 0 and is refused.
Options parse(int argc, char** argv) {
    if (argc < 2) usage("no scenario");
    Options o;
    o.scenario = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value()));
        else if (arg == "--raw") o.raw = true;
        else if (arg == "--parallel") o.parallel = true;
        else if (arg == "--connections") o.connections = std::stoi(value());
        else if (arg == "--count") o.count = std::stoi(value());
        else if (arg == "--seconds") o.seconds = std::stod(value());
        else if (arg == "--clients") o.clients = std::stoi(value());
        else if (arg == "--pushes") o.pushes = std::stoi(value());
        else if (arg == "--settle") o.settle = std::stod(value());
        else if (arg == "--pid") o.pid = static_cast<pid_t>(std::stol(value()));
        else usage("unknown option " + arg);
    }
    if (o.port == 0) usage("--port is required");
    return o;
}

// Converts any clock duration to microseconds as a double, keeping fractions: 1500 ns gives 1.5.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Nearest-rank percentile of an unsorted sample (sorted in place).
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The rank is ceil(p/100*n) through the 0.999999 nudge: with 10 samples, p=50 gives 5.999999,
    // truncated to 5, the 5th smallest; p=99 gives 10.899999, so the 10th.
    auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    // The clamp keeps the rank in 1..n, so p=0 gives the smallest sample instead of indexing
    // before the start.
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The server's CPU time (all its threads) in microseconds; 0 without a pid.
double server_cpu_us(pid_t pid) {
    if (pid == 0) return 0;
    clockid_t clock;
    timespec ts{};
    // clock_getcpuclockid gives the CPU-time clock of the whole process; any failure throws rather
    // than reporting a wrong figure.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        throw std::runtime_error("cannot read the server's CPU time");
    // Example: 2 s and 500000 ns give 2000500 µs.
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The server's resident set in kB.
long server_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads a token at a time: each line's first token is compared with "VmRSS:", and otherwise
    // the rest of that line, up to 4096 characters, is skipped so values are never taken for keys.
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    // Reached when the file cannot be opened, as once the process has ended, or when it holds no
    // VmRSS line.
    throw std::runtime_error("cannot read the server's resident set");
}

// A descriptor per connection: raise the soft limit to the hard one.
void raise_file_limit() {
    rlimit lim{};
    // Only raises when the soft limit is below the hard one; a failing setrlimit is ignored and
    // the run goes on with the old limit.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Builds one flat JSON object as text; keys go in unescaped and values as given, so callers pass
// plain keys.
struct Json {
    std::string text = "{";
    Json& add(const std::string& key, double value) {
        char buf[64];
        // Every number is printed with three decimals, counts included: 200 becomes 200.000.
        std::snprintf(buf, sizeof buf, "%.3f", value);
        return raw(key, buf);
    }
    Json& raw(const std::string& key, const std::string& value) {
        // The text is just "{" until the first member, so the separator goes only between members.
        if (text.size() > 1) text += ", ";
        text += "\"" + key + "\": " + value;
        return *this;
    }
    std::string done() const { return text + "}"; }
};

const std::string PING = R"({"cmd": "ping"})";
// A masked client frame carrying PING: what the raw echo gets and sends back in the ping scenario.
const std::size_t PING_FRAME = 2 + 4 + PING.size();

// One client connection: TLS over TCP, upgraded to a WebSocket unless raw.
class Client {
public:
    // The WebSocket layer sits on the TLS stream built from the shared TLS context, which must
    // outlive the Client.
    Client(net::io_context& ioc, ssl::context& tls) : _ws(ioc, tls) {}

    // Time spent in each step of open(); upgrade stays zero for raw connections.
    struct Phases {
        Clock::duration tcp{}, tls{}, upgrade{};
    };

    net::awaitable<Phases> open(std::uint16_t port, bool raw) {
        Phases p;
        auto& tcp_layer = beast::get_lowest_layer(_ws);
        auto t0 = Clock::now();
        // One 30 s deadline covers both the TCP connect and the TLS handshake; expires_never()
        // below clears it so the tcp_stream timer cannot end later reads.
        tcp_layer.expires_after(std::chrono::seconds(30));
        co_await tcp_layer.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
        // Disables Nagle's algorithm so each small request leaves at once instead of waiting for
        // more data.
        tcp_layer.socket().set_option(tcp::no_delay(true));
        auto t1 = Clock::now();
        co_await _ws.next_layer().async_handshake(ssl::stream_base::client, net::use_awaitable);
        auto t2 = Clock::now();
        tcp_layer.expires_never();
        p.tcp = t1 - t0;
        p.tls = t2 - t1;
        if (raw) co_return p;
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1"); }));
        // Handshake limited to 30 s, no idle limit and no keep-alive pings, so a listening
        // connection may stay silent between pushes.
        _ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
        co_await _ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", net::use_awaitable);
        p.upgrade = Clock::now() - t2;
        co_return p;
    }

    // One request and its answer.
    net::awaitable<void> ping(bool raw) {
        if (raw) {
            co_await net::async_write(_ws.next_layer(), net::buffer(_frame), net::use_awaitable);
            // async_read completes only once the whole _echo buffer is filled, so the call waits
            // for all PING_FRAME bytes to come back.
            co_await net::async_read(_ws.next_layer(), net::buffer(_echo), net::use_awaitable);
            co_return;
        }
        co_await _ws.async_write(net::buffer(PING), net::use_awaitable);
        // Cleared first so the answer does not pile onto the previous one in the buffer.
        _buffer.clear();
        co_await _ws.async_read(_buffer, net::use_awaitable);
    }

    // The next message; false once the connection has ended.
    net::awaitable<bool> read() {
        _buffer.clear();
        // Any error, a normal close included, ends the caller's read loop instead of throwing.
        auto [ec, n] = co_await _ws.async_read(_buffer, use_tuple);
        co_return !ec;
    }

    net::awaitable<void> close(bool raw) {
        if (raw) {
            // Shutdown and close errors come back in a tuple and are ignored; the socket is closed
            // afterwards whatever happened.
            co_await _ws.next_layer().async_shutdown(use_tuple);
        } else {
            co_await _ws.async_close(websocket::close_code::normal, use_tuple);
        }
        error_code ignored;
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

private:
    WsStream _ws;
    // Receives WebSocket messages; the two vectors below are used only in raw mode.
    beast::flat_buffer _buffer;
    // Bytes of 'x' as many as a masked frame of PING (2 + 4 + 15 = 21), so the raw echo moves the
    // same byte count as the WebSocket ping.
    std::vector<char> _frame = std::vector<char>(PING_FRAME, 'x');
    std::vector<char> _echo = std::vector<char>(PING_FRAME);
};

template <typename Work>
void run(net::io_context& ioc, Work work) {
    // Runs one coroutine until the io_context has no work left, then rethrows whatever it threw,
    // so a failure there reaches main; coroutines spawned inside it with their own handlers report
    // through those handlers.
    std::exception_ptr failure;
    net::co_spawn(ioc, std::move(work), [&](std::exception_ptr e) { failure = e; });
    ioc.run();
    if (failure) std::rethrow_exception(failure);
}

net::awaitable<void> sleep_for(Clock::duration d) {
    net::steady_timer t(co_await net::this_coro::executor, d);
    // The wait result is taken as a tuple, so a cancelled sleep returns instead of throwing.
    co_await t.async_wait(use_tuple);
}

// Requests one at a time on each of `connections` connections until `count` requests in all or
// `seconds` have passed, whichever comes first.
std::string ping_scenario(const Options& o) {
    // Concurrency hint 1: one thread runs every connection, so the counters and vectors shared
    // below need no locking.
    net::io_context ioc{1};
    ssl::context tls(ssl::context::tls_client);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < o.connections; ++i) clients.push_back(std::make_unique<Client>(ioc, tls));

    // Without --count the request limit is so high that only the time limit, 60 s by default, ends
    // the run.
    const int count = o.count > 0 ? o.count : 1'000'000'000;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds > 0 ? o.seconds : 60));
    std::vector<double> latencies;
    // At most 2,000,000 entries reserved up front, so recording latencies does not reallocate
    // during runs up to that size.
    latencies.reserve(static_cast<std::size_t>(std::min(count, 2'000'000)));
    int issued = 0;
    Clock::time_point start, end;
    double cpu0 = 0, cpu1 = 0;

    run(ioc, [&]() -> net::awaitable<void> {
        // Connections open one after another, before any timing starts.
        for (auto& c : clients) co_await c->open(o.port, o.raw);
        // Warm-up: a few requests per connection outside the measurement.
        for (auto& c : clients)
            for (int i = 0; i < 20; ++i) co_await c->ping(o.raw);
        // CPU time and start are read after the warm-up, so handshakes and first requests are left
        // out of both.
        cpu0 = server_cpu_us(o.pid);
        start = Clock::now();
        const auto deadline = start + limit;
        int running = static_cast<int>(clients.size());
        // A timer that never expires, used only as a wake-up: cancel() ends the wait when the last
        // connection stops.
        net::steady_timer all_done(co_await net::this_coro::executor, Clock::time_point::max());
        for (auto& c : clients) {
            net::co_spawn(
                ioc,
                [&, client = c.get()]() -> net::awaitable<void> {
                    // issued is counted before the await, so connections sharing it never issue
                    // more than count in all: count 1000 over 4 connections records exactly 1000
                    // latencies. The deadline is checked only before each request, so one request
                    // per connection may end after it.
                    while (issued < count && Clock::now() < deadline) {
                        ++issued;
                        auto t0 = Clock::now();
                        co_await client->ping(o.raw);
                        latencies.push_back(micros(Clock::now() - t0));
                    }
                    // The last connection to stop wakes the main coroutine.
                    if (--running == 0) all_done.cancel();
                },
                [](std::exception_ptr e) {
                    // An exception rethrown in this handler leaves ioc.run() directly, not through
                    // the failure check in run().
                    if (e) std::rethrow_exception(e);
                });
        }
        co_await all_done.async_wait(use_tuple);
        end = Clock::now();
        cpu1 = server_cpu_us(o.pid);
        // Closing comes after end and cpu1 are taken, so it is not measured.
        for (auto& c : clients) co_await c->close(o.raw);
    });

    const double seconds = std::chrono::duration<double>(end - start).count();
    const auto n = static_cast<double>(latencies.size());
    Json out;
    out.add("requests", n).add("seconds", seconds).add("rate", n / seconds);
    out.add("p50_us", percentile(latencies, 50)).add("p99_us", percentile(latencies, 99));
    // percentile sorted latencies in place above, so the last element is the largest.
    out.add("max_us", latencies.empty() ? 0 : latencies.back());
    // Server CPU time over the window divided by the requests done: 500000 µs for 100000 requests
    // gives 5 µs each.
    if (o.pid) out.add("cpu_us_per_request", (cpu1 - cpu0) / n);
    return out.done();
}

// `count` connections opened one after another (each closed before the next), or all at once.
std::string connect_scenario(const Options& o) {
    net::io_context ioc{1};
    ssl::context tls(ssl::context::tls_client);
    const int count = o.count > 0 ? o.count : 200;
    std::vector<double> tcp_us, tls_us, upgrade_us, total_us;
    double all_ms = 0;

    run(ioc, [&]() -> net::awaitable<void> {
        if (!o.parallel) {
            for (int i = 0; i < count; ++i) {
                // Each Client lives for one iteration, opened, timed, closed and destroyed before
                // the next, so at most one connection exists at a time.
                Client c(ioc, tls);
                auto p = co_await c.open(o.port, o.raw);
                tcp_us.push_back(micros(p.tcp));
                tls_us.push_back(micros(p.tls));
                upgrade_us.push_back(micros(p.upgrade));
                // The sum of the three phases, leaving out the little time between them.
                total_us.push_back(micros(p.tcp + p.tls + p.upgrade));
                co_await c.close(o.raw);
            }
            co_return;
        }
        std::vector<std::unique_ptr<Client>> clients;
        // All Clients are built before the clock starts, so only opening is timed.
        for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<Client>(ioc, tls));
        int running = count;
        std::exception_ptr failure;
        net::steady_timer all_done(co_await net::this_coro::executor, Clock::time_point::max());
        // Times below count from this common start, so total_us records when each connection
        // finished opening under the full load, not how long it took alone.
        const auto start = Clock::now();
        for (auto& c : clients) {
            net::co_spawn(
                ioc,
                [&, client = c.get()]() -> net::awaitable<void> {
                    co_await client->open(o.port, o.raw);
                    total_us.push_back(micros(Clock::now() - start));
                },
                [&](std::exception_ptr e) {
                    // Runs on success and failure alike, so running reaches zero either way; only
                    // the first exception is kept and rethrown once every open has ended, while
                    // the Clients and locals are still alive.
                    if (e && !failure) failure = e;
                    if (--running == 0) all_done.cancel();
                });
        }
        co_await all_done.async_wait(use_tuple);
        all_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (failure) std::rethrow_exception(failure);
        // Closed after all_ms is read, so closing is not timed.
        for (auto& c : clients) co_await c->close(o.raw);
    });

    Json out;
    out.add("connections", static_cast<double>(total_us.size()));
    // Phase percentiles come only from sequential runs; parallel runs report the whole wall time
    // instead, and their tcp, tls and upgrade samples stay empty.
    if (o.parallel) {
        out.add("all_ms", all_ms);
    } else {
        out.add("tcp_p50_us", percentile(tcp_us, 50)).add("tcp_p99_us", percentile(tcp_us, 99));
        out.add("tls_p50_us", percentile(tls_us, 50)).add("tls_p99_us", percentile(tls_us, 99));
        // Raw connections have no upgrade, so its zero times are left out.
        if (!o.raw) out.add("upgrade_p50_us", percentile(upgrade_us, 50)).add("upgrade_p99_us", percentile(upgrade_us, 99));
    }
    out.add("total_p50_us", percentile(total_us, 50)).add("total_p99_us", percentile(total_us, 99));
    return out.done();
}

// `clients` connections that only listen; measures how far apart they get the same pushed message,
// the server's CPU time per push period and its resident set with them and after they have gone.
std::string fanout_scenario(const Options& o) {
    // Fanout always samples the server's CPU time and resident set, so it refuses to run without a
    // pid.
    if (o.pid == 0) usage("fanout needs --pid");
    net::io_context ioc{1};
    ssl::context tls(ssl::context::tls_client);
    const int n = o.clients;
    // The push period assumed both for the waiting window and for scaling the CPU time.
    const auto period = std::chrono::seconds(2);
    std::vector<Clock::time_point> arrivals;
    // Room for one arrival per client in each period of the longest window, pushes+3 periods.
    arrivals.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(o.pushes + 3));
    // Arrivals are kept only while this is true, so messages during connection set-up and closing
    // are not counted.
    bool recording = false;
    std::vector<double> spreads_us;
    double cpu_per_period_us = 0;
    long rss_with_kb = 0, rss_after_kb = 0;

    // Pushes are 2 s apart and last milliseconds: arrivals more than half a second apart belong to
    // different pushes. Only pushes that reached every client count.
    auto complete_pushes = [&] {
        std::vector<Clock::time_point> sorted = arrivals;
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> spreads;
        std::size_t first = 0;
        // i runs one past the end so the last group is closed as well; a gap over 500 ms or the
        // end closes the group [first, i).
        for (std::size_t i = 1; i <= sorted.size(); ++i) {
            if (i == sorted.size() || sorted[i] - sorted[i - 1] > std::chrono::milliseconds(500)) {
                // Example with n = 3: arrivals at 0, 1 and 3 ms, then at 2000 ms, form a group of
                // 3 with a spread of 3000 µs; a group of 2 arrivals is skipped.
                if (i - first == static_cast<std::size_t>(n)) spreads.push_back(micros(sorted[i - 1] - sorted[first]));
                first = i;
            }
        }
        return spreads;
    };

    run(ioc, [&]() -> net::awaitable<void> {
        auto ex = co_await net::this_coro::executor;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Client>(ioc, tls));
        // open counts connections past the handshake; listening counts coroutines still running,
        // and the last one to end wakes all_gone.
        int open = 0, listening = n;
        net::steady_timer all_gone(ex, Clock::time_point::max());
        // Opened in batches so that handshakes do not pile up past their time limits.
        constexpr int BATCH = 50;
        // Example: 120 clients open in batches of 50, 50 and 20, each batch awaited before the
        // next begins.
        for (int i = 0; i < n; i += BATCH) {
            int pending = std::min(BATCH, n - i);
            net::steady_timer batch_done(ex, Clock::time_point::max());
            std::exception_ptr failure;
            for (int j = i; j < i + std::min(BATCH, n - i); ++j) {
                net::co_spawn(
                    ioc,
                    [&, client = clients[static_cast<std::size_t>(j)].get()]() -> net::awaitable<void> {
                        // Fanout always upgrades to WebSocket, whatever --raw says.
                        co_await client->open(o.port, false);
                        ++open;
                        // The batch is released once each of its connections has opened or failed;
                        // after that this coroutine keeps reading until its connection ends.
                        if (--pending == 0) batch_done.cancel();
                        while (co_await client->read())
                            if (recording) arrivals.push_back(Clock::now());
                    },
                    [&](std::exception_ptr e) {
                        if (e && !failure) failure = e;
                        // A failed open still counts towards its batch, so batch_done is not left
                        // waiting for it.
                        if (e && --pending == 0) batch_done.cancel();
                        if (--listening == 0) all_gone.cancel();
                    });
            }
            co_await batch_done.async_wait(use_tuple);
            // The first failure in a batch stops the scenario before the next batch opens.
            if (failure) std::rethrow_exception(failure);
        }

        recording = true;
        const auto start = Clock::now();
        const double cpu0 = server_cpu_us(o.pid);
        // The wait lasts at most pushes+3 periods, 12 s for 3 pushes, or ends sooner once enough
        // complete pushes are seen, checked every 50 ms.
        const auto deadline = start + period * (o.pushes + 3);
        while (Clock::now() < deadline && complete_pushes().size() < static_cast<std::size_t>(o.pushes))
            co_await sleep_for(std::chrono::milliseconds(50));
        const double cpu1 = server_cpu_us(o.pid);
        const auto window = Clock::now() - start;
        recording = false;
        spreads_us = complete_pushes();
        // Scales the CPU time to one 2 s period: 300000 µs over a 6 s window gives 100000 µs.
        cpu_per_period_us = (cpu1 - cpu0) * (std::chrono::duration<double>(period) / window);
        // Resident set taken while every client is still connected.
        rss_with_kb = server_rss_kb(o.pid);

        for (auto& c : clients) co_await c->close(false);
        // Waits until every listening coroutine has ended before the settle time starts.
        co_await all_gone.async_wait(use_tuple);
        // --settle seconds, 2 by default, before the second resident-set reading.
        co_await sleep_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.settle)));
        rss_after_kb = server_rss_kb(o.pid);
    });

    Json out;
    out.add("clients", n).add("pushes", static_cast<double>(spreads_us.size()));
    std::vector<double> sorted = spreads_us;
    // percentile sorted the copy in place, so its last element is the largest spread.
    out.add("spread_median_us", percentile(sorted, 50)).add("spread_max_us", sorted.empty() ? 0 : sorted.back());
    out.add("cpu_us_per_period", cpu_per_period_us);
    out.add("rss_with_kb", static_cast<double>(rss_with_kb)).add("rss_after_kb", static_cast<double>(rss_after_kb));
    return out.done();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Raised before any scenario, since each connection needs a descriptor.
    raise_file_limit();
    try {
        std::string result;
        // An unknown scenario exits with status 2 through usage; an exception thrown by a scenario
        // gives status 1 and a message on standard error.
        if (o.scenario == "ping") result = ping_scenario(o);
        else if (o.scenario == "connect") result = connect_scenario(o);
        else if (o.scenario == "fanout") result = fanout_scenario(o);
        else usage("unknown scenario " + o.scenario);
        // The result is the only output on standard output: one JSON line.
        std::cout << result << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kovrel_bench: " << e.what() << "\n";
        return 1;
    }
}
