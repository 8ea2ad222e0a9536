#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kovrel/service/connection.hpp"

namespace kovrel::service {

// The open client connections that passed the origin test, by identity. Event loop thread only.
class ClientRegistry {
public:
    // The count right after the change.
    std::size_t add(std::shared_ptr<Connection> conn);
    std::size_t remove(const Connection* conn);
    bool contains(const Connection* conn) const { return _clients.contains(conn); }
    std::size_t size() const { return _clients.size(); }
    bool empty() const { return _clients.empty(); }
    std::vector<std::shared_ptr<Connection>> snapshot() const;

private:
    std::unordered_map<const Connection*, std::shared_ptr<Connection>> _clients;
};

// The registry of the running service.
extern ClientRegistry connected_clients;

}  // namespace kovrel::service
