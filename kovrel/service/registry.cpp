/*
 * Keeps the open client connections in a map keyed by their address, which owns each connection
 * until removed; add and remove return the new count.
 */
#include "kovrel/service/registry.hpp"

namespace kovrel::service {

ClientRegistry connected_clients;

std::size_t ClientRegistry::add(std::shared_ptr<Connection> conn) {
    // The key is taken before the move empties conn.
    const Connection* key = conn.get();
    _clients.emplace(key, std::move(conn));
    return _clients.size();
}

std::size_t ClientRegistry::remove(const Connection* conn) {
    _clients.erase(conn);
    return _clients.size();
}

std::vector<std::shared_ptr<Connection>> ClientRegistry::snapshot() const {
    std::vector<std::shared_ptr<Connection>> out;
    out.reserve(_clients.size());
    for (const auto& [key, conn] : _clients) out.push_back(conn);
    return out;
}

}  // namespace kovrel::service
