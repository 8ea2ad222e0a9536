#pragma once

// The certificate and key in the data folder, and the server-side TLS context made from them.

#include <ctime>

#include <boost/asio/ssl/context.hpp>

namespace kovrel::service {

// True when "cert.pem" and "key.pem" hold a pair that the server can use, or a new self-signed pair
// was just made, first with the openssl tool, then with libcrypto. A pair that cannot be used is set
// aside as "cert.pem.bad" and "key.pem.bad" with a WARNING first. New files are written under other
// names and renamed into place, so nothing is written through a link, and the key is left readable by
// its owner only. Logs its own failure and gives false.
bool ensure_certificate();

// A server context holding the certificate chain and the private key (PEM; PKCS#1 or PKCS#8) of the
// data folder; TLS 1.2 and later, TLS 1.2 with forward-secret AEAD suites only. Throws with the
// library's message on any failure; never asks for a pass phrase.
boost::asio::ssl::context build_ssl_context();

// The end of validity of a certificate that the library makes at `made`: the fixed 2035-01-01 while
// that is at least a year and a day away, else a year and a day from `made`.
std::time_t certificate_not_after(std::time_t made);

}  // namespace kovrel::service
