// socket://HOST:PORT: the line's bytes travel unchanged over one TCP connection. The server's
// line settings are its own; the settings of Open are accepted and have no effect.
#include "net/transport_network.h"

#include <algorithm>

namespace quorv {

namespace {

class RawConnection final : public ServerConnection {
public:
    using ServerConnection::ServerConnection;

    // A server that cannot serve the connection (ser2net: "Port already in use", "Device open
    // failure ...") says so and closes it at once. A connection that ends within the guard time
    // after connecting therefore fails the open, and its text is never taken for a reply.
    void Establish(const SerialSettings&, net::Clock::time_point openBy) override {
        const auto until = std::min(
            openBy, net::Clock::now() + std::chrono::milliseconds(Bounds().guardMs.load()));
        std::lock_guard guard(mutex_);
        (void)AwaitLocked([] { return false; }, until);
    }

protected:
    void Decode(const unsigned char* bytes, std::size_t count, std::string& line) override {
        line.append(reinterpret_cast<const char*>(bytes), count);
    }
    void Encode(const void* bytes, std::size_t count, std::string& wire) override {
        wire.append(static_cast<const char*>(bytes), count);
    }
};

}  // namespace

std::unique_ptr<ServerConnection> RawConnectionOn(net::Socket socket) {
    return std::make_unique<RawConnection>(socket);
}

}  // namespace quorv
