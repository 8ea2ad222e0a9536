/*
 * Makes sure the data folder holds a certificate and key the server can use, and builds the
 * server's TLS context from them. ensure_certificate checks an existing pair with pair_problem,
 * which reads both files, matches the key to the certificate, checks the validity window and
 * finally tries load_context itself. A failing pair is renamed aside with a ".bad" suffix. A new
 * pair is made first by the openssl tool, else by libcrypto; both write to the ".new" names, and
 * commit renames those over the final names. build_ssl_context later loads the final names with
 * the same settings pair_problem tested.
 */
#include "kovrel/service/tls.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/paths.hpp"
#include "kovrel/platform/file.hpp"
#include "kovrel/platform/process.hpp"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace kovrel::service {
namespace {

// Upper bound on one run of the openssl tool; a run that times out counts as a failure and the
// library path follows.
constexpr std::chrono::seconds TOOL_LIMIT{15};
constexpr int SERIAL_BITS = 159;  // positive and at most 20 octets in DER
constexpr std::time_t FIXED_NOT_AFTER = 2051222400;  // 2035-01-01T00:00:00Z
// 366 days in seconds: 366 × 86,400 = 31,622,400.
constexpr std::time_t YEAR_AND_A_DAY = 366 * 24 * 60 * 60;
constexpr const char* SUBJECT = "/CN=127.0.0.1/O=Kovrel/C=FR";
constexpr const char* NOT_A_CA = "critical,CA:FALSE";
constexpr const char* ALT_NAMES = "IP:127.0.0.1,DNS:localhost";
// TLS 1.2: forward-secret key exchange with authenticated encryption only (the common "intermediate"
// server profile, without its finite-field DHE). TLS 1.3 keeps the library's suites.
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Lets unique_ptr free each OpenSSL object with its own matching free function, given as a
// template argument.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// write_new_file releases the FILE from this owner before closing it itself, so that it can check
// fclose's result.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The step that failed, with the library's own reasons when it left any.
[[noreturn]] void fail(const std::string& step) {
    std::string reasons;
    // ERR_get_error hands out the oldest error first, so the reasons come in order, and the queue
    // is left empty for the next step.
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons += reasons.empty() ? "" : "; ";
        reasons += text;
    }
    throw std::runtime_error(reasons.empty() ? step : fmt::format("{}: {}", step, reasons));
}

// The OpenSSL calls passed here report success as a positive value; both 0 and negative values
// throw.
void check(int ok, const char* step) {
    if (ok <= 0) fail(step);
}

// A certificate and its key, by file.
struct PairFiles {
    fs::path cert;
    fs::path key;
};

// Appends to the whole file name rather than replacing its extension: x.pem becomes x.pem.new, not
// x.new.
fs::path with_suffix(fs::path path, const char* suffix) { return path += suffix; }

std::string name_of(const fs::path& path) { return path.filename().string(); }

PairFiles final_files() { return {CERT_FILE(), KEY_FILE()}; }

// Where a new pair is written before it is renamed into place.
PairFiles new_files() { return {with_suffix(CERT_FILE(), ".new"), with_suffix(KEY_FILE(), ".new")}; }

bool present(const fs::path& path) {
    // Any error while reading the status counts as absent rather than throwing.
    std::error_code ec;
    return fs::exists(path, ec);  // a link to nothing counts as missing
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws only when the file cannot be opened; an empty file gives an empty string.
    if (!in) throw std::runtime_error(fmt::format("cannot read {}", name_of(path)));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Declines every pass phrase: a key that needs one does not load, and nothing waits for input.
int no_pass_phrase(char*, int, int, void*) { return 0; }

Bio memory_bio(const std::string& text) {
    // The BIO reads text's bytes in place, so text must outlive it; each caller's string lives
    // until the parse is done.
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) fail("BIO_new_mem_buf");
    return bio;
}

std::string utc_text(const ASN1_TIME* time) {
    std::tm tm{};
    if (!ASN1_TIME_to_tm(time, &tm)) return "an unreadable date";
    // Gives for example "2035-01-01 00:00:00 UTC"; a time that cannot be converted yields a phrase
    // instead of throwing.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

net::ssl::context load_context(const PairFiles& files) {
    // Shared by pair_problem and build_ssl_context, so a pair that passes the check loads with the
    // server's exact settings. Asio throws when either file fails to load.
    net::ssl::context ctx(net::ssl::context::tls_server);
    // An encrypted key fails to load rather than prompting on the console.
    ctx.set_password_callback([](std::size_t, net::ssl::context::password_purpose) { return std::string(); });
    check(SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION), "SSL_CTX_set_min_proto_version");
    check(SSL_CTX_set_cipher_list(ctx.native_handle(), TLS12_CIPHERS), "SSL_CTX_set_cipher_list");
    // Reads the certificate and any chain certificates after it from the same PEM file.
    ctx.use_certificate_chain_file(files.cert.string());
    ctx.use_private_key_file(files.key.string(), net::ssl::context::pem);
    return ctx;
}

// Why the pair cannot serve, in words for the log; nothing when it can. Both files are present.
std::optional<std::string> pair_problem(const PairFiles& files) {
    for (const auto& path : {files.cert, files.key}) {
        std::error_code ec;
        // A missing or unreadable path gets a status that is neither folder nor regular file, so
        // it is reported as not regular.
        const auto status = fs::status(path, ec);
        if (fs::is_directory(status)) return fmt::format("{} is a folder", name_of(path));
        if (!fs::is_regular_file(status)) return fmt::format("{} is not a regular file", name_of(path));
    }
    const std::string cert_name = name_of(files.cert), key_name = name_of(files.key);
    try {
        // Clears earlier errors so that any reasons in a thrown message belong to this check.
        ERR_clear_error();
        const std::string cert_text = read_all(files.cert);
        if (cert_text.empty()) return fmt::format("{} is empty", cert_name);
        // Only the first certificate in the file is parsed here; load_context below reads the
        // whole chain.
        Cert cert(PEM_read_bio_X509(memory_bio(cert_text).get(), nullptr, no_pass_phrase, nullptr));
        if (!cert) return fmt::format("{} holds no certificate", cert_name);
        const std::string key_text = read_all(files.key);
        if (key_text.empty()) return fmt::format("{} is empty", key_name);
        PKey key(PEM_read_bio_PrivateKey(memory_bio(key_text).get(), nullptr, no_pass_phrase, nullptr));
        if (!key) return fmt::format("{} holds no private key", key_name);
        // Returns 1 only when the key's public half matches the certificate's public key.
        if (X509_check_private_key(cert.get(), key.get()) != 1)
            return fmt::format("{} does not belong to {}", key_name, cert_name);
        // X509_cmp_current_time is negative for a past time, positive for a future one and 0 when
        // it cannot read the time, so both checks also reject an unreadable date.
        if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0)
            return fmt::format("{} is not valid before {}", cert_name, utc_text(X509_get0_notBefore(cert.get())));
        if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
            return fmt::format("{} expired on {}", cert_name, utc_text(X509_get0_notAfter(cert.get())));
        // A throw here is caught below and reported as a pair that does not load.
        load_context(files);  // anything else the server would refuse
        ERR_clear_error();
        return std::nullopt;
    } catch (const std::exception& e) {
        ERR_clear_error();
        return fmt::format("the pair does not load: {}", e.what());
    }
}

// Moves what stands at each name to the same name with ".bad", replacing what an earlier start moved.
void set_aside(const PairFiles& files) {
    for (const auto& path : {files.cert, files.key}) {
        std::error_code ec;
        // symlink_status counts a dangling link as present, unlike present(), so such a link is
        // still moved aside.
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        const fs::path bad = with_suffix(path, ".bad");
        // Clears any earlier ".bad" entry, even a folder, so that the rename can take its place.
        fs::remove_all(bad);  // a link is removed, not followed
        fs::rename(path, bad);
    }
}

// Must run before set_aside, since it names only what still stands at each path.
std::string set_aside_names(const PairFiles& files) {
    std::string names;
    for (const auto& path : {files.cert, files.key}) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        names += names.empty() ? "" : " and ";
        names += name_of(path) + ".bad";
    }
    return names;
}

// A new file at `path` with `bytes`; whatever stood there before (a leftover, a link) is removed first.
void write_new_file(const fs::path& path, const std::string& bytes, bool owner_only) {
    // A missing file is not an error; a path that cannot be removed, such as a folder that is not
    // empty, throws.
    fs::remove(path);
    std::unique_ptr<std::FILE, FileCloser> file(platform::create_new_file(path, owner_only));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // fclose runs even after a short write, so the handle is always given back; either failure
    // throws.
    if (std::fclose(file.release()) != 0 || !written) throw std::runtime_error(fmt::format("cannot write {}", name_of(path)));
}

// Run after a failed generation so that no half-made ".new" files remain.
void remove_new_files() {
    for (const auto& path : {new_files().cert, new_files().key}) {
        std::error_code ec;
        fs::remove(path, ec);  // a folder that is not empty is not ours: left as it is
    }
}

// The new pair takes the place of the old one, key first.
void commit(const PairFiles& from) {
    const PairFiles to = final_files();
    platform::restrict_to_owner(from.key);  // the tool may have made it with its own mode
    // Renaming the key before the certificate means a failure between the two renames leaves the
    // old certificate, not a certificate without its new key.
    fs::rename(from.key, to.key);
    fs::rename(from.cert, to.cert);
}

// Gives false instead of throwing, so that ensure_certificate falls back to make_with_library.
// Both output files are created empty first, the key with owner_only set, before the tool writes
// into them.
bool make_with_tool() {
    const PairFiles out = new_files();
    try {
        write_new_file(out.key, "", true);
        write_new_file(out.cert, "", false);
        const std::vector<std::string> args = {
            "req",      "-x509",           "-newkey", "rsa:2048", "-keyout", out.key.string(),
            "-out",     out.cert.string(), "-days",   "3650",     "-nodes",  "-subj",
            SUBJECT,    "-addext",         fmt::format("basicConstraints={}", NOT_A_CA),
            "-addext",  fmt::format("subjectAltName={}", ALT_NAMES)};
        auto result = platform::run_process("openssl", args, TOOL_LIMIT);
        // An old tool may not know every argument, or make something the server cannot use.
        if (result.timed_out || result.exit_code != 0 || pair_problem(out)) return false;
        commit(out);
        return true;
    } catch (const std::exception&) {
        return false;  // no such tool, or its files cannot be placed: the library path follows and reports
    }
}

Name make_name() {
    Name name(X509_NAME_new());
    if (!name) fail("X509_NAME_new");
    // Builds the same subject as SUBJECT field by field; a length of -1 means the value is
    // NUL-terminated, and a position of -1 appends the entry.
    for (auto [field, value] : {std::pair{"CN", "127.0.0.1"}, {"O", "Kovrel"}, {"C", "FR"}}) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value);
        check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC, bytes, -1, -1, 0), "X509_NAME_add_entry_by_txt");
    }
    return name;
}

void set_random_serial(X509* cert) {
    Bignum serial(BN_new());
    if (!serial) fail("BN_new");
    // BN_RAND_TOP_ANY lets the top bit be zero, so the value is below 2^159; a zero draw is
    // retried, keeping the serial positive.
    do {
        check(BN_rand(serial.get(), SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
    } while (BN_is_zero(serial.get()));
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) fail("BN_to_ASN1_INTEGER");
}

void add_extension(X509* cert, int nid, const char* value, const char* step) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Subject and issuer are both the certificate itself, since it signs itself; no configuration
    // database is needed for these values.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext) fail(step);
    check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

Cert make_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");
    set_random_serial(cert.get());
    Name name = make_name();
    check(X509_set_subject_name(cert.get(), name.get()), "X509_set_subject_name");
    check(X509_set_issuer_name(cert.get(), name.get()), "X509_set_issuer_name");
    const std::time_t now = std::time(nullptr);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now)) fail("ASN1_TIME_set");
    // For example, a certificate made a year before FIXED_NOT_AFTER ends at a year and a day from
    // then, not at the fixed date.
    if (!ASN1_TIME_set(X509_getm_notAfter(cert.get()), certificate_not_after(now))) fail("ASN1_TIME_set");
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    add_extension(cert.get(), NID_basic_constraints, NOT_A_CA, "basicConstraints");
    add_extension(cert.get(), NID_subject_alt_name, ALT_NAMES, "subjectAltName");
    // Signed last: a field changed after signing would not match the signature.
    check(X509_sign(cert.get(), key, EVP_sha256()), "X509_sign");
    return cert;
}

template <typename Write>
std::string pem_text(Write write, const char* step) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("BIO_new");
    check(write(bio.get()), step);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Throws on any failure; ensure_certificate catches it and removes the ".new" files.
void make_with_library() {
    ERR_clear_error();
    PKey key(EVP_RSA_gen(2048));  // public exponent 65537
    if (!key) fail("RSA key generation");
    Cert cert = make_certificate(key.get());
    // PKCS#1 ("traditional") PEM, not encrypted.
    auto key_pem = pem_text(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
        "PEM_write_bio_PrivateKey_traditional");
    auto cert_pem = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }, "PEM_write_bio_X509");
    const PairFiles out = new_files();
    // The key is written for its owner only; the certificate is not restricted.
    write_new_file(out.key, key_pem, true);
    write_new_file(out.cert, cert_pem, false);
    commit(out);
}

}  // namespace

std::time_t certificate_not_after(std::time_t made) {
    // Example: 400 days before the fixed end, made plus 366 days is still earlier, so the fixed
    // end is used; 100 days before it, the end is made plus 366 days, 266 days past the fixed one.
    return made + YEAR_AND_A_DAY <= FIXED_NOT_AFTER ? FIXED_NOT_AFTER : made + YEAR_AND_A_DAY;
}

bool ensure_certificate() {
    const PairFiles files = final_files();
    std::optional<std::string> problem;
    // With only one file present, or neither, and no folder at either name, there is no problem to
    // report and nothing is set aside; the new pair's renames take the final names.
    if (present(files.cert) && present(files.key)) {
        problem = pair_problem(files);
        if (!problem) {
            try {
                // A failure to restrict the key is only logged as a warning; the pair is still
                // used.
                platform::restrict_to_owner(files.key);  // a key left readable by an older version or by hand
            } catch (const std::system_error& e) {
                log::warning(fmt::format("Cannot make {} private: {}", name_of(files.key), e.what()));
            }
            return true;
        }
    } else if (is_folder(files.cert) || is_folder(files.key)) {
        // Only the first folder found is named in the message, though set_aside moves whatever
        // stands at both names.
        problem = fmt::format("{} is a folder", name_of(is_folder(files.cert) ? files.cert : files.key));
    }
    if (problem) log::warning(fmt::format("Unusable certificate ({}): set aside as {}", *problem, set_aside_names(files)));
    log::info("Generating self-signed SSL certificate...");
    try {
        if (problem) set_aside(files);
        // make_with_library runs only when the tool path returns false; its throws reach the
        // handler below.
        if (make_with_tool()) return true;
        make_with_library();
        return true;
    } catch (const std::exception& e) {
        // Also runs when set_aside threw, before any ".new" file was made; a missing file is not
        // an error.
        remove_new_files();
        log::error(fmt::format("Certificate generation failed: {}", e.what()));
        return false;
    }
}

// Throws when either final file fails to load; meant to follow an ensure_certificate that returned
// true.
net::ssl::context build_ssl_context() { return load_context(final_files()); }

}  // namespace kovrel::service
