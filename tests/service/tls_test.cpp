#include "kovrel/service/tls.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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

    ASSERT_EQ(X509_get_ext_count(cert.get()), 1);
    X509_EXTENSION* ext = X509_get_ext(cert.get(), 0);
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
    try {
        platform::run_process("openssl", {"version"}, std::chrono::seconds(15));
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no openssl tool on this system's search path (Windows has none of its own)";
    }
    ASSERT_TRUE(ensure_certificate());
    EXPECT_EQ(_log.lines(), std::vector<std::string>{"[INFO] Generating self-signed SSL certificate..."});
    // The tool's default key form is PKCS#8: this pair did not come from the library path.
    EXPECT_TRUE(read_file(KEY_FILE()).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    Cert cert = load_cert(CERT_FILE());
    ASSERT_TRUE(cert);
    EXPECT_EQ(name_entries(X509_get_subject_name(cert.get())),
              (std::vector<std::string>{"CN=127.0.0.1", "O=Kovrel", "C=FR"}));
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
    EXPECT_EQ(testing::recorded_args(_tool), (std::vector<std::string>{"req", "-x509", "-newkey", "rsa:2048", "-keyout", KEY_FILE().string(),
                                              "-out", CERT_FILE().string(), "-days", "3650", "-nodes", "-subj",
                                              "/CN=127.0.0.1/O=Kovrel/C=FR"}));
    EXPECT_EQ(_log.lines(), std::vector<std::string>{"[INFO] Generating self-signed SSL certificate..."});
    EXPECT_TRUE(read_file(KEY_FILE()).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_NO_THROW(build_ssl_context());
}

TEST_F(TlsTest, PresentFilesAreNeitherReadNorReplaced) {
    write_text(CERT_FILE(), "not a certificate");
    write_text(KEY_FILE(), "not a key");
    EXPECT_TRUE(ensure_certificate());
    EXPECT_TRUE(_log.lines().empty());
    EXPECT_EQ(read_file(CERT_FILE()), "not a certificate");
    EXPECT_EQ(read_file(KEY_FILE()), "not a key");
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
    fs::create_directories(KEY_FILE());  // the key cannot be written
    EXPECT_FALSE(ensure_certificate());
    auto lines = _log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INFO] Generating self-signed SSL certificate...");
    EXPECT_TRUE(lines[1].starts_with("[ERROR] Certificate generation failed: cannot write ")) << lines[1];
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

}  // namespace
}  // namespace kovrel::service
