#pragma once

// The per-connection protocol handler: the origin test, then each command and its reply.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kovrel/service/connection.hpp"
#include "kovrel/service/service_context.hpp"

namespace kovrel::service {

// One accepted connection from its origin test to its end.
net::awaitable<void> ws_handler(std::shared_ptr<Connection> conn, ServiceContext ctx);

}  // namespace kovrel::service
