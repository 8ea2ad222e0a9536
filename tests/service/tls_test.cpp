#include "kovrel/service/tls.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kovrel/base/paths.hpp"
#include "kovrel/platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/recording_program.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using kovrel::testing::ScopedEnv;

namespace kovrel::service {
namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert load_cert(const fs::path& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.string().c_str(), "r"), BIO_free);
    if (!bio) return nullptr;
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string entry_text(X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

// The name's attributes in order, as "CN=...".
std::vector<std::string> name_entries(const X509_NAME* name) {
    std::vector<std::string> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        out.push_back(std::string(OBJ_nid2sn(nid)) + "=" + entry_text(entry));
    }
    return out;
}

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

constexpr fs::perms OWNER_ONLY = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms READABLE_BY_ALL = OWNER_ONLY | fs::perms::group_read | fs::perms::others_read;

// A critical basicConstraints extension that says "not a CA".
void expect_not_a_ca(X509* cert) {
    const int at = X509_get_ext_by_NID(cert, NID_basic_constraints, -1);
    ASSERT_GE(at, 0) << "no basicConstraints";
    X509_EXTENSION* ext = X509_get_ext(cert, at);
    EXPECT_TRUE(X509_EXTENSION_get_critical(ext));
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(ext));
    ASSERT_TRUE(constraints);
    EXPECT_FALSE(constraints->ca);
    BASIC_CONSTRAINTS_free(constraints);
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A small key for pairs that tests put in place themselves.
PKey make_test_key() { return PKey(EVP_EC_gen("P-256"), EVP_PKEY_free); }

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for `key`, valid from now + `from` to now + `until`.
std::string cert_pem(EVP_PKEY* key, std::chrono::seconds from, std::chrono::seconds until) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(from.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(until.count()));
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

constexpr std::chrono::seconds DAY{86400};

bool have_openssl_tool() {
    try {
        platform::run_process("openssl", {"version"}, std::chrono::seconds(15));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        _dir = fs::temp_directory_path() / ("kovrel-tls-" + std::to_string(rd()));
        fs::create_directories(_dir / "empty-bin");
        prepare_data_folder(DataPaths::in(_dir));
    }
    void TearDown() override { fs::remove_all(_dir); }

    // A search path without any openssl tool.
    ScopedEnv hide_tool() { return ScopedEnv("PATH", (_dir / "empty-bin").string()); }

    // A search path whose openssl, `_tool`, records its arguments and fails.
    ScopedEnv failing_tool() {
        const fs::path bin = _dir / "fake-bin";
        fs::create_directories(bin);
        _tool = testing::make_recording_program(bin, "openssl");
        return ScopedEnv("PATH", testing::search_path_with(bin));
    }

    fs::path _dir;
    fs::path _tool;
    testing::LogCapture _log;
};

TEST_F(TlsTest, LibraryMakesTheSpecifiedCertificateWhenTheToolIsMissing) {
    auto path = hide_tool();
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(ensure_certificate());
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(_log.lines(), std::vector<std::string>{"[INFO] Generating self-signed SSL certificate..."});

    EXPECT_TRUE(read_file(KEY_FILE()).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    if (testing::MODE_BITS_SHOW_OWNER_ONLY) {
        EXPECT_EQ(fs::status(KEY_FILE()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }

    Cert cert = load_cert(CERT_FILE());
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    const std::vector<std::string> name = {"CN=127.0.0.1", "O=Kovrel", "C=FR"};
    EXPECT_EQ(name_entries(X509_get_subject_name(cert.get())), name);
    EXPECT_EQ(name_entries(X509_get_issuer_name(cert.get())), name);

    // Not before: now, in whole seconds; not after: the fixed date.
    EXPECT_GE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), before), 0);
    EXPECT_LE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), after), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), 2051222400), 0);  // 2035-01-01T00:00:00Z

    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial_bn(ASN1_INTEGER_to_BN(serial, nullptr), BN_free);
    EXPECT_FALSE(BN_is_negative(serial_bn.get()));
    EXPECT_FALSE(BN_is_zero(serial_bn.get()));
    EXPECT_LE(i2d_ASN1_INTEGER(serial, nullptr), 2 + 20);  // tag, length, at most 20 content octets

    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ASSERT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    BIGNUM* e = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e));
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(cert.get(), key), 1);

    ASSERT_EQ(X509_get_ext_count(cert.get()), 2);
    expect_not_a_ca(cert.get());
    X509_EXTENSION* ext = X509_get_ext(cert.get(), 1);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_subject_alt_name);
    EXPECT_FALSE(X509_EXTENSION_get_critical(ext));
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
    const GENERAL_NAME* ip = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(ip->type, GEN_IPADD);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip->d.ip)), ASN1_STRING_length(ip->d.ip)),
              std::string("\x7f\x00\x00\x01", 4));
    const GENERAL_NAME* dns = sk_GENERAL_NAME_value(names, 1);
    ASSERT_EQ(dns->type, GEN_DNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns->d.dNSName))), "localhost");
    GENERAL_NAMES_free(names);

    // The PKCS#1 key loads with the certificate.
    EXPECT_NO_THROW(build_ssl_context());

    // A new pair gets a new serial.
    const std::string first_cert = read_file(CERT_FILE());
    fs::remove(CERT_FILE());
    ASSERT_TRUE(ensure_certificate());
    Cert second = load_cert(CERT_FILE());
    ASSERT_TRUE(second);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(second.get())), 0);
}

TEST_F(TlsTest, TheToolMakesThePairWithItsThirteenArguments) {
    if (!have_openssl_tool()) GTEST_SKIP() << "no openssl tool on this system's search path (Windows has none of its own)";
    ASSERT_TRUE(ensure_certificate());
    EXPECT_EQ(_log.lines(), std::vector<std::string>{"[INFO] Generating self-signed SSL certificate..."});
    // The tool's default key form is PKCS#8: this pair did not come from the library path.
    EXPECT_TRUE(read_file(KEY_FILE()).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    if (testing::MODE_BITS_SHOW_OWNER_ONLY) {
        EXPECT_EQ(mode_of(KEY_FILE()), OWNER_ONLY);
    }
    Cert cert = load_cert(CERT_FILE());
    ASSERT_TRUE(cert);
    EXPECT_EQ(name_entries(X509_get_subject_name(cert.get())),
              (std::vector<std::string>{"CN=127.0.0.1", "O=Kovrel", "C=FR"}));
    expect_not_a_ca(cert.get());
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(names) << "no subjectAltName";
    EXPECT_EQ(sk_GENERAL_NAME_num(names), 2);
    GENERAL_NAMES_free(names);
    EXPECT_NO_THROW(build_ssl_context());  // PKCS#8 loads too

    // A second start makes nothing and logs nothing.
    _log.clear();
    const std::string cert_text = read_file(CERT_FILE());
    ASSERT_TRUE(ensure_certificate());
    EXPECT_TRUE(_log.lines().empty());
    EXPECT_EQ(read_file(CERT_FILE()), cert_text);
}

TEST_F(TlsTest, AFailingToolIsCalledExactlyThenTheLibraryTakesOver) {
    auto path = failing_tool();
    ASSERT_TRUE(ensure_certificate());
    // The tool writes new files beside the final ones, never the final names themselves.
    const auto args = testing::recorded_args(_tool);
    ASSERT_EQ(args.size(), 17u);
    const fs::path key_out = args[5], cert_out = args[7];
    EXPECT_EQ(key_out.parent_path(), KEY_FILE().parent_path());
    EXPECT_EQ(cert_out.parent_path(), CERT_FILE().parent_path());
    EXPECT_NE(key_out, KEY_FILE());
    EXPECT_NE(cert_out, CERT_FILE());
    EXPECT_NE(key_out, cert_out);
    EXPECT_EQ(args, (std::vector<std::string>{"req", "-x509", "-newkey", "rsa:2048", "-keyout", key_out.string(), "-out",
                                              cert_out.string(), "-days", "3650", "-nodes", "-subj",
                                              "/CN=127.0.0.1/O=Kovrel/C=FR", "-addext", "basicConstraints=critical,CA:FALSE",
                                              "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}));
    EXPECT_EQ(_log.lines(), std::vector<std::string>{"[INFO] Generating self-signed SSL certificate..."});
    EXPECT_TRUE(read_file(KEY_FILE()).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_NO_THROW(build_ssl_context());
    // Nothing is left behind under the temporary names.
    EXPECT_FALSE(fs::exists(key_out));
    EXPECT_FALSE(fs::exists(cert_out));
}

TEST_F(TlsTest, TheLibraryCertificateLastsAtLeastAYear) {
    constexpr std::time_t FIXED_END = 2051222400;  // 2035-01-01T00:00:00Z
    constexpr std::time_t YEAR_AND_A_DAY = 366 * 86400;
    const struct {
        std::time_t made;
        std::time_t not_after;
    } cases[] = {
        {1797465600, FIXED_END},                                  // 2026-12-17
        {FIXED_END - YEAR_AND_A_DAY, FIXED_END},                  // the fixed date is still a year and a day away
        {FIXED_END - 300 * 86400, FIXED_END - 300 * 86400 + YEAR_AND_A_DAY},
        {FIXED_END, FIXED_END + YEAR_AND_A_DAY},                  // made on the fixed date itself
        {2208988800, 2208988800 + YEAR_AND_A_DAY},                // 2040-01-01
    };
    for (const auto& c : cases) EXPECT_EQ(certificate_not_after(c.made), c.not_after) << "made at " << c.made;
}

TEST_F(TlsTest, AUsablePairIsNeitherLoggedNorRewritten) {
    auto key = make_test_key();
    write_text(CERT_FILE(), cert_pem(key.get(), -DAY, DAY));
    write_text(KEY_FILE(), key_pem(key.get()));
    const std::string cert = read_file(CERT_FILE()), key_text = read_file(KEY_FILE());
    EXPECT_TRUE(ensure_certificate());
    EXPECT_TRUE(_log.lines().empty());
    EXPECT_EQ(read_file(CERT_FILE()), cert);
    EXPECT_EQ(read_file(KEY_FILE()), key_text);
    EXPECT_FALSE(fs::exists(fs::path(CERT_FILE()) += ".bad"));
}

TEST_F(TlsTest, AnUnusablePairIsSetAsideAndReplaced) {
    auto path = hide_tool();
    auto key = make_test_key();
    auto other = make_test_key();
    const std::string good_key = key_pem(key.get());
    const std::string good_cert = cert_pem(key.get(), -DAY, 365 * DAY);
    const fs::path cert_bad = fs::path(CERT_FILE()) += ".bad";
    const fs::path key_bad = fs::path(KEY_FILE()) += ".bad";
    const auto folder = [](const fs::path& p) {
        fs::create_directories(p / "inside");
        return std::string("<folder>");
    };
    // Older files set aside earlier are replaced, a folder among them.
    write_text(cert_bad, "older");
    fs::create_directories(key_bad / "inside");

    const struct Case {
        const char* what;
        const char* reason;
        std::function<std::string()> cert;  // what cert.pem becomes; empty: no file
        std::function<std::string()> key;
    } cases[] = {
        {"garbage", "cert.pem holds no certificate", [] { return std::string("not a certificate"); },
         [] { return std::string("not a key"); }},
        {"empty certificate", "cert.pem is empty", [] { return std::string(); }, [&] { return good_key; }},
        {"garbage key", "key.pem holds no private key", [&] { return good_cert; }, [] { return std::string("\n"); }},
        {"another's key", "key.pem does not belong to cert.pem", [&] { return good_cert; },
         [&] { return key_pem(other.get()); }},
        {"expired", "cert.pem expired on ", [&] { return cert_pem(key.get(), -30 * DAY, -DAY); }, [&] { return good_key; }},
        {"not yet valid", "cert.pem is not valid before ", [&] { return cert_pem(key.get(), DAY, 30 * DAY); },
         [&] { return good_key; }},
        {"certificate is a folder", "cert.pem is a folder", [&] { return folder(CERT_FILE()); }, [&] { return good_key; }},
        {"key is a folder, no certificate", "key.pem is a folder", nullptr, [&] { return folder(KEY_FILE()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(CERT_FILE());
        fs::remove_all(KEY_FILE());
        const auto place = [](const fs::path& file, const std::function<std::string()>& make) -> std::optional<std::string> {
            if (!make) return std::nullopt;
            std::string text = make();
            if (text != "<folder>") write_text(file, text);
            return text;
        };
        const auto old_cert = place(CERT_FILE(), c.cert);
        const auto old_key = place(KEY_FILE(), c.key);
        _log.clear();

        ASSERT_TRUE(ensure_certificate());
        const auto lines = _log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("[WARNING] Unusable certificate (")) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "[INFO] Generating self-signed SSL certificate...");
        // What was there is kept aside, folder or file.
        for (const auto& [old, bad] : {std::pair{old_cert, cert_bad}, std::pair{old_key, key_bad}}) {
            if (!old) continue;
            if (*old == "<folder>") {
                EXPECT_TRUE(fs::exists(bad / "inside")) << bad;
            } else {
                EXPECT_EQ(read_file(bad), *old) << bad;
            }
        }
        EXPECT_TRUE(fs::is_regular_file(CERT_FILE()));
        EXPECT_TRUE(fs::is_regular_file(KEY_FILE()));
        EXPECT_NO_THROW(build_ssl_context());
    }
    // The last case had no certificate to set aside: the one set aside before it stays.
    EXPECT_TRUE(fs::exists(cert_bad / "inside"));
}

// The key file is written only as a new file renamed into place: whatever stood at its name (an old
// readable key, a link to another file) is replaced, never written through, on both generation paths.
TEST_F(TlsTest, TheKeyIsPrivateAndNeverWrittenThroughALink) {
    const fs::path outside = _dir / "outside.txt";
    const fs::path absent = _dir / "absent.txt";
    auto key = make_test_key();
    const std::string usable_key = key_pem(key.get());
    const std::string usable_cert = cert_pem(key.get(), -DAY, 365 * DAY);
    const auto link = [](const fs::path& target) {
        std::error_code ec;
        fs::create_symlink(target, KEY_FILE(), ec);
        return !ec;
    };

    const struct Case {
        const char* what;
        std::function<bool()> setup;  // false: cannot be set up on this system
        bool regenerates;
    } cases[] = {
        {"old readable key, no certificate",
         [&] {
             write_text(KEY_FILE(), usable_key);
             fs::permissions(KEY_FILE(), READABLE_BY_ALL);
             return true;
         },
         true},
        {"key links to another file, no certificate", [&] { return link(outside); }, true},
        {"key links to nothing, no certificate", [&] { return link(absent); }, true},
        {"usable pair with a readable key",
         [&] {
             write_text(CERT_FILE(), usable_cert);
             write_text(KEY_FILE(), usable_key);
             fs::permissions(KEY_FILE(), READABLE_BY_ALL);
             return true;
         },
         false},
        {"key links to another file, unusable pair",
         [&] {
             write_text(CERT_FILE(), usable_cert);
             return link(outside);
         },
         true},
    };
    for (bool with_tool : {false, true}) {
        std::optional<ScopedEnv> path;
        if (!with_tool) path.emplace("PATH", (_dir / "empty-bin").string());
        else if (!have_openssl_tool()) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, with_tool ? "tool" : "library"));
            for (const auto& p : {CERT_FILE(), KEY_FILE(), absent, fs::path(KEY_FILE()) += ".bad"}) fs::remove(p);
            write_text(outside, "someone else's file");
            fs::permissions(outside, READABLE_BY_ALL);
            if (!c.setup()) continue;
            const std::string key_before = fs::is_symlink(KEY_FILE()) ? "" : read_file(KEY_FILE());
            _log.clear();

            ASSERT_TRUE(ensure_certificate());
            EXPECT_EQ(read_file(outside), "someone else's file");
            EXPECT_FALSE(fs::exists(absent));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(KEY_FILE())));
            if (testing::MODE_BITS_SHOW_OWNER_ONLY) {
                EXPECT_EQ(mode_of(KEY_FILE()), OWNER_ONLY);
                EXPECT_EQ(mode_of(outside), READABLE_BY_ALL);
            }
            EXPECT_EQ(read_file(KEY_FILE()) != key_before, c.regenerates);
            EXPECT_EQ(_log.lines().empty(), !c.regenerates);
            EXPECT_NO_THROW(build_ssl_context());
        }
    }
}

TEST_F(TlsTest, OneMissingFileMakesBothAnew) {
    auto path = hide_tool();
    for (bool keep_cert : {true, false}) {
        fs::remove(CERT_FILE());
        fs::remove(KEY_FILE());
        write_text(keep_cert ? CERT_FILE() : KEY_FILE(), "old");
        ASSERT_TRUE(ensure_certificate());
        EXPECT_NE(read_file(CERT_FILE()), "old");
        EXPECT_NE(read_file(KEY_FILE()), "old");
        EXPECT_NO_THROW(build_ssl_context());
    }
}

TEST_F(TlsTest, LibraryFailureIsLoggedAndGivesFalse) {
    auto path = hide_tool();
    // Something that is not ours stands where the new key file goes and cannot be cleared away.
    fs::create_directories(fs::path(KEY_FILE()) += ".new/inside");
    EXPECT_FALSE(ensure_certificate());
    auto lines = _log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INFO] Generating self-signed SSL certificate...");
    EXPECT_TRUE(lines[1].starts_with("[ERROR] Certificate generation failed: ")) << lines[1];
    EXPECT_FALSE(fs::exists(KEY_FILE()));
    EXPECT_FALSE(fs::exists(CERT_FILE()));
}

TEST_F(TlsTest, ContextFailuresReachTheCaller) {
    auto path = hide_tool();
    ASSERT_TRUE(ensure_certificate());
    const std::string cert = read_file(CERT_FILE());
    const std::string key = read_file(KEY_FILE());

    // An empty certificate next to a valid key.
    write_text(CERT_FILE(), "");
    EXPECT_ANY_THROW(build_ssl_context());

    // A key that belongs to another certificate.
    fs::remove(CERT_FILE());
    fs::remove(KEY_FILE());
    ASSERT_TRUE(ensure_certificate());
    write_text(KEY_FILE(), key);
    EXPECT_ANY_THROW(build_ssl_context());

    // An encrypted key fails at once instead of asking for a pass phrase.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                              EVP_PKEY_free);
    ASSERT_TRUE(pkey);
    write_text(CERT_FILE(), cert);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(KEY_FILE().string().c_str(), "w"), BIO_free);
    char pass[] = "secret";
    ASSERT_TRUE(PEM_write_bio_PKCS8PrivateKey(out.get(), pkey.get(), EVP_aes_256_cbc(), pass, 6, nullptr, nullptr));
    out.reset();
    EXPECT_ANY_THROW(build_ssl_context());
}

TEST_F(TlsTest, TheContextOffersOnlyForwardSecretAeadSuitesBelowTls13) {
    auto path = hide_tool();
    ASSERT_TRUE(ensure_certificate());
    auto ctx = build_ssl_context();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.native_handle()), TLS1_2_VERSION);
    int tls12 = 0, tls13 = 0;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx.native_handle());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        if (SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any) {  // TLS 1.3 suites leave the key exchange open
            ++tls13;
            continue;
        }
        ++tls12;
        EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_ecdhe) << SSL_CIPHER_get_name(cipher);
        EXPECT_TRUE(SSL_CIPHER_is_aead(cipher)) << SSL_CIPHER_get_name(cipher);
    }
    EXPECT_GE(tls12, 2);  // RSA keys need ECDHE-RSA suites
    EXPECT_EQ(tls13, 3);  // the library's own TLS 1.3 suites
}

}  // namespace
}  // namespace kovrel::service
