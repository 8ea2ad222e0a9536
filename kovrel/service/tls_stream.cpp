#include "kovrel/service/tls_stream.hpp"

#include <climits>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "kovrel/platform/socket_error.hpp"

namespace kovrel::service {
namespace {

// The error of the last socket call that OpenSSL made, as Asio numbers its own: where the platform
// keeps it, which on Windows is not errno.
boost::system::error_code last_socket_error() {
    return {platform::last_socket_error(), boost::system::system_category()};
}

}  // namespace

void TlsStream::SslFree::operator()(SSL* ssl) const noexcept { SSL_free(ssl); }

TlsStream::TlsStream(boost::beast::tcp_stream next, net::ssl::context& ctx) : _next(std::move(next)) {
    auto& socket = _next.socket();
    socket.non_blocking(true);
    _ssl.reset(SSL_new(ctx.native_handle()));
    if (!_ssl || SSL_set_fd(_ssl.get(), static_cast<int>(socket.native_handle())) != 1)
        throw boost::system::system_error(static_cast<int>(ERR_get_error()), net::error::get_ssl_category(), "SSL_new");
    // Record buffers only while a record is in transit; a write may resume from a moved buffer (the
    // gathered copy moves with the operation) and may complete part of what was asked.
    SSL_set_mode(_ssl.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // One read for a whole record (and whatever follows it) instead of one for its header and one for
    // its body.
    SSL_set_read_ahead(_ssl.get(), 1);
    SSL_set_accept_state(_ssl.get());
}

TlsStream::~TlsStream() = default;

void TlsStream::expires_after(std::chrono::steady_clock::duration limit) {
    if (!_deadline) _deadline = std::make_unique<net::steady_timer>(get_executor());
    _deadline->expires_after(limit);
    // The timer lives in this stream: its handler runs before the stream is gone, or is cancelled.
    _deadline->async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        boost::system::error_code ignored;
        _next.socket().close(ignored);
    });
}

void TlsStream::expires_never() { _deadline.reset(); }

TlsStream::Step TlsStream::attempt(Kind kind, net::const_buffer buffer) {
    // A closed socket's descriptor may already belong to another connection: never hand it to OpenSSL.
    if (!_next.socket().is_open()) return {Step::done, net::error::operation_aborted};
    SSL* ssl = _ssl.get();
    ERR_clear_error();
    platform::clear_socket_error();
    int r = 0;
    std::size_t bytes = 0;
    switch (kind) {
        case Kind::handshake:
            r = SSL_do_handshake(ssl);
            break;
        case Kind::read:
            if (buffer.size() == 0) return {Step::done, {}, 0};
            r = SSL_read_ex(ssl, const_cast<void*>(buffer.data()), buffer.size(), &bytes);
            break;
        case Kind::write:
            if (buffer.size() == 0) return {Step::done, {}, 0};
            r = SSL_write_ex(ssl, buffer.data(), buffer.size(), &bytes);
            break;
        case Kind::shutdown:
            r = SSL_shutdown(ssl);
            if (r == 1) return {Step::done, {}, 0};
            if (r == 0) {
                // Ours is sent; wait for the peer's close_notify, dropping whatever data comes first, so
                // that closing the socket right after finds nothing unread (which would reset it).
                unsigned char scratch[512];
                while ((r = SSL_read_ex(ssl, scratch, sizeof scratch, &bytes)) == 1) {
                }
                if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN) return {Step::done, {}, 0};
            }
            break;
    }
    if (r == 1) return {Step::done, {}, bytes};
    const int err = SSL_get_error(ssl, r);
    switch (err) {
        case SSL_ERROR_WANT_READ:
            return {Step::want_read, {}, 0};
        case SSL_ERROR_WANT_WRITE:
            return {Step::want_write, {}, 0};
        case SSL_ERROR_ZERO_RETURN:
            return {Step::done, net::error::eof};
        case SSL_ERROR_SYSCALL:
            if (unsigned long code = ERR_get_error())
                return {Step::done, {static_cast<int>(code), net::error::get_ssl_category()}};
            if (const auto socket_error = last_socket_error()) return {Step::done, socket_error};
            // The peer left without a close_notify.
            return {Step::done, net::ssl::error::stream_truncated};
        default:
            if (unsigned long code = ERR_get_error()) {
                if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    // The end without a close_notify, unless the alert that OpenSSL sent on seeing it
                    // found the connection reset (Wine's recv reports a reset as an end).
                    if (last_socket_error() == net::error::connection_reset)
                        return {Step::done, net::error::connection_reset};
                    return {Step::done, net::ssl::error::stream_truncated};
                }
                return {Step::done, {static_cast<int>(code), net::error::get_ssl_category()}};
            }
            return {Step::done, {err, net::error::get_ssl_category()}};
    }
}

void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& ec) {
    auto& socket = stream.next_layer().socket();
    // One attempt: the socket is non-blocking and the close that follows ends the connection anyway.
    ec = {};
    socket.close(ec);
}

}  // namespace kovrel::service
