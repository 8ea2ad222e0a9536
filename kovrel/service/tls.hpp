#pragma once

// The certificate and key in the data folder, and the server-side TLS context made from them.

#include <ctime>

#include <boost/asio/ssl/context.hpp>

namespace kovrel::service {

// True when "cert.pem" and "key.pem" both exist (nothing is read) or a new self-signed pair was just
// made, first with the openssl tool, then with libcrypto. Logs its own failure and gives false.
bool ensure_certificate();

// A server context holding the certificate chain and the private key (PEM; PKCS#1 or PKCS#8) of the
// data folder. Throws with the library's message on any failure; never asks for a pass phrase.
boost::asio::ssl::context build_ssl_context();

// The end of validity of a certificate that the library makes at `made`.
std::time_t certificate_not_after(std::time_t made);

}  // namespace kovrel::service
