#include "kovrel/service/tls.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/paths.hpp"
#include "kovrel/platform/process.hpp"

namespace net = boost::asio;

namespace kovrel::service {
namespace {

constexpr std::chrono::seconds TOOL_LIMIT{15};
constexpr int SERIAL_BITS = 159;  // positive and at most 20 octets in DER
constexpr const char* NOT_AFTER = "20350101000000Z";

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

// The step that failed, with the library's own reasons when it left any.
[[noreturn]] void fail(const std::string& step) {
    std::string reasons;
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons += reasons.empty() ? "" : "; ";
        reasons += text;
    }
    throw std::runtime_error(reasons.empty() ? step : fmt::format("{}: {}", step, reasons));
}

void check(int ok, const char* step) {
    if (ok <= 0) fail(step);
}

bool make_with_tool() {
    const std::vector<std::string> args = {
        "req",   "-x509",    "-newkey", "rsa:2048",  "-keyout", KEY_FILE().string(), "-out",
        CERT_FILE().string(), "-days", "3650", "-nodes", "-subj", "/CN=127.0.0.1/O=Kovrel/C=FR"};
    try {
        auto result = platform::run_process("openssl", args, TOOL_LIMIT);
        return !result.timed_out && result.exit_code == 0;
    } catch (const std::system_error&) {
        return false;  // no such tool: the library makes the pair
    }
}

Name make_name() {
    Name name(X509_NAME_new());
    if (!name) fail("X509_NAME_new");
    for (auto [field, value] : {std::pair{"CN", "127.0.0.1"}, {"O", "Kovrel"}, {"C", "FR"}}) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value);
        check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC, bytes, -1, -1, 0), "X509_NAME_add_entry_by_txt");
    }
    return name;
}

void set_random_serial(X509* cert) {
    Bignum serial(BN_new());
    if (!serial) fail("BN_new");
    do {
        check(BN_rand(serial.get(), SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
    } while (BN_is_zero(serial.get()));
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) fail("BN_to_ASN1_INTEGER");
}

Cert make_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");
    set_random_serial(cert.get());
    Name name = make_name();
    check(X509_set_subject_name(cert.get(), name.get()), "X509_set_subject_name");
    check(X509_set_issuer_name(cert.get(), name.get()), "X509_set_issuer_name");
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0)) fail("X509_gmtime_adj");
    check(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), NOT_AFTER), "ASN1_TIME_set_string_X509");
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    Extension san(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
    if (!san) fail("subjectAltName");
    check(X509_add_ext(cert.get(), san.get(), -1), "X509_add_ext");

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

void write_file(const std::filesystem::path& path, const std::string& bytes, bool owner_only) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(fmt::format("cannot write {}: {}", path.string(), std::generic_category().message(errno)));
    // Tightened while the file is still empty, before the key reaches it.
    if (owner_only)
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error(fmt::format("cannot write {}", path.string()));
}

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
    write_file(KEY_FILE(), key_pem, true);
    write_file(CERT_FILE(), cert_pem, false);
}

}  // namespace

bool ensure_certificate() {
    std::error_code ec;
    if (std::filesystem::exists(CERT_FILE(), ec) && std::filesystem::exists(KEY_FILE(), ec)) return true;
    log::info("Generating self-signed SSL certificate...");
    if (make_with_tool()) return true;
    try {
        make_with_library();
        return true;
    } catch (const std::exception& e) {
        log::error(fmt::format("Certificate generation failed: {}", e.what()));
        return false;
    }
}

net::ssl::context build_ssl_context() {
    net::ssl::context ctx(net::ssl::context::tls_server);
    // An encrypted key fails to load rather than prompting on the console.
    ctx.set_password_callback([](std::size_t, net::ssl::context::password_purpose) { return std::string(); });
    ctx.use_certificate_chain_file(CERT_FILE().string());
    ctx.use_private_key_file(KEY_FILE().string(), net::ssl::context::pem);
    return ctx;
}

}  // namespace kovrel::service
