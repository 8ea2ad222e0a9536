/*
 * Table-driven tests of three parsing helpers used by eviction. find_listening_pid is run over
 * Windows netstat output, listening_socket_inodes over /proc/net/tcp and tcp6 tables, and
 * is_same_executable over pairs of executable paths. No process or socket is touched.
 */
#include "kovrel/desktop/eviction.hpp"

#include <gtest/gtest.h>

namespace kovrel::desktop {
namespace {

// As Windows prints it (CR LF line ends, a header, TCP and UDP rows).
constexpr std::string_view NETSTAT_HEADER =
    "\r\n"
    "Active Connections\r\n"
    "\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1032\r\n"
    "  TCP    0.0.0.0:445            0.0.0.0:0              LISTENING       4\r\n";
// The UDP rows have no state column. They follow every case and must never be taken for a
// listener.
constexpr std::string_view NETSTAT_FOOTER =
    "  UDP    0.0.0.0:5353           *:*                                    2212\r\n"
    "  UDP    [::]:5353              *:*                                    2212\r\n";

// The expected results show the rules. Only TCP lines marked LISTENING count. The port must end
// the address exactly, so :53950 does not match 5395. The first matching line wins. A match on the
// foreign address of a LISTENING line also counts.
TEST(FindListeningPid, NetstatListings) {
    struct Case {
        const char* what;
        std::string rows;
        std::optional<std::string> pid;
    };
    const Case cases[] = {
        {"nothing on the port", "", std::nullopt},
        {"IPv6 wildcard", "  TCP    [::]:5395              [::]:0                 LISTENING       9120\r\n", "9120"},
        {"loopback", "  TCP    127.0.0.1:5395         0.0.0.0:0              LISTENING       7788\r\n", "7788"},
        {"IPv4 wildcard", "  TCP    0.0.0.0:5395           0.0.0.0:0              LISTENING       664\r\n", "664"},
        {"a longer port with the same digits",
         "  TCP    0.0.0.0:53950          0.0.0.0:0              LISTENING       4400\r\n", std::nullopt},
        {"an established connection to the port",
         "  TCP    127.0.0.1:5395         127.0.0.1:61234        ESTABLISHED     7788\r\n"
         "  TCP    127.0.0.1:61234        127.0.0.1:5395         ESTABLISHED     5120\r\n",
         std::nullopt},
        {"two listening lines: the first one counts",
         "  TCP    127.0.0.1:53950        0.0.0.0:0              LISTENING       11\r\n"
         "  TCP    127.0.0.1:5395         0.0.0.0:0              LISTENING       7788\r\n"
         "  TCP    [::]:5395              [::]:0                 LISTENING       9120\r\n",
         "7788"},
        {"the port as the foreign side of a listening line",
         "  TCP    0.0.0.0:8080           10.0.0.2:5395          LISTENING       321\r\n", "321"},
    };
    for (const auto& c : cases) {
        // Each case runs both inside the full listing and alone, so neither the surrounding rows
        // nor their absence may change the answer.
        const std::string listing = std::string(NETSTAT_HEADER) + c.rows + std::string(NETSTAT_FOOTER);
        EXPECT_EQ(find_listening_pid(listing, 5395), c.pid) << c.what;
        EXPECT_EQ(find_listening_pid(c.rows, 5395), c.pid) << c.what << " (rows alone)";
    }
    // The last line of a listing may lack CR LF and still be parsed.
    EXPECT_EQ(find_listening_pid("  TCP    [::1]:5395   [::]:0   LISTENING   77", 5395), "77");  // no line end
}

// Ports appear in hex and state 0A marks a listening socket. 0x1513 is 5395 and 0xD2BE is 53950.
// Rows 2 and 3 also contain 1513 but have state 01, so only inode 4242 is returned for 5395.
TEST(ListeningSocketInodes, ProcNetTables) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1513 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
        "0000000000000000 100 0 0 10 0\n"
        "   1: 00000000:D2BE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5353 1 "
        "0000000000000000 100 0 0 10 0\n"
        "   2: 0100007F:1513 0100007F:EEF2 01 00000000:00000000 00:00000000 00000000  1000        0 6161 1 "
        "0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:EEF2 0100007F:1513 01 00000000:00000000 00:00000000 00000000  1000        0 6262 1 "
        "0000000000000000 20 4 30 10 -1\n";
    EXPECT_EQ(listening_socket_inodes(tcp, 5395), std::vector<std::string>{"4242"});
    EXPECT_EQ(listening_socket_inodes(tcp, 53950), std::vector<std::string>{"5353"});
    EXPECT_TRUE(listening_socket_inodes(tcp, 80).empty());

    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1513 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 7777 1 0000000000000000 100 0 0 10 0\n";
    // IPv6 rows have 32-digit addresses, but the port after the colon is read the same way.
    EXPECT_EQ(listening_socket_inodes(tcp6, 5395), std::vector<std::string>{"7777"});
}

// A trailing " (deleted)" on either side is ignored. Linux adds it to a process's executable link
// once the file has been replaced. A shared prefix is not enough, and two empty paths are not the
// same executable.
TEST(IsSameExecutable, PathsAsTheSystemNamesThem) {
    struct Case {
        std::string theirs, ours;
        bool same;
    };
    const Case cases[] = {
        {"/opt/kovrel/kovrel", "/opt/kovrel/kovrel", true},
        {"/opt/kovrel/kovrel (deleted)", "/opt/kovrel/kovrel", true},  // replaced since it started
        {"/opt/kovrel/kovrel", "/opt/kovrel/kovrel (deleted)", true},
        {"/usr/bin/python3.11", "/opt/kovrel/kovrel", false},
        {"/opt/kovrel/kovrel-old", "/opt/kovrel/kovrel", false},
        {"/opt/kovrel/kovrel", "/opt/kovrel", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_same_executable(c.theirs, c.ours), c.same) << c.theirs;
}

}  // namespace
}  // namespace kovrel::desktop
