// The live events of the page's server: the open event streams (/api/events) and WebSockets
// (/api/socket) of the pages, and what each of them is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "http_server.h"

namespace quorvctl::web {

inline constexpr std::size_t kMaxStreams = 16;  // event streams open at once (sockets: http::Limits)

// The open event streams and WebSockets of the pages. A state event goes to those watching its
// node, traffic to all. Publish runs on the drive thread; they write on the server's thread.
class EventHub {
public:
    // A place for a new stream of the node, or nullopt when too many are open. The sockets are
    // bounded by the HTTP server, which counts them per client.
    std::optional<std::uint64_t> Reserve(int node, bool socket = false) {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        if (!socket && std::count_if(streams_.begin(), streams_.end(), [](const Entry& e) {
                           return !e.isSocket;
                       }) >= static_cast<std::ptrdiff_t>(kMaxStreams)) {
            return std::nullopt;
        }
        const std::uint64_t id = ++lastId_;
        streams_.push_back(Entry{id, node, socket, nullptr, nullptr});
        return id;
    }

    void Attach(std::uint64_t id, std::shared_ptr<http::EventStream> stream) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) {
                e.stream = std::move(stream);
                return;
            }
        }
    }

    void Attach(std::uint64_t id, std::shared_ptr<http::Socket> socket) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) {
                e.socket = std::move(socket);
                return;
            }
        }
    }

    // The node whose state events the entry gets from now on.
    void Rewatch(std::uint64_t id, int node) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) e.node = node;
        }
    }

    void Close(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        streams_.remove_if([id](const Entry& e) { return e.id == id; });
    }

    // data is a JSON text. A stream gets "event: EVENT\ndata: DATA", a socket the message
    // {"event":EVENT,"data":DATA}, which it may drop when the page falls behind.
    void Publish(const std::string& event, const std::string& data, std::optional<int> node) {
        std::string streamMessage, socketMessage;
        std::lock_guard lock(mutex_);
        for (const Entry& e : streams_) {
            if (node && e.node != *node) continue;
            if (e.stream) {
                if (streamMessage.empty())
                    streamMessage = "event: " + event + "\ndata: " + data + "\n\n";
                e.stream->Send(streamMessage);
            } else if (e.socket) {
                if (socketMessage.empty())
                    socketMessage = "{\"event\":" + JsonString(event) + ",\"data\":" + data + "}";
                e.socket->Send(socketMessage, true);
            }
        }
    }

    // Ends every stream and socket; no new one opens.
    void Shutdown() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const Entry& e : streams_) {
            if (e.stream) e.stream->Close();
            if (e.socket) e.socket->Close();
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        int node;
        bool isSocket;
        std::shared_ptr<http::EventStream> stream;
        std::shared_ptr<http::Socket> socket;
    };
    std::mutex mutex_;
    std::list<Entry> streams_;
    std::uint64_t lastId_ = 0;
    bool closed_ = false;
};

}  // namespace quorvctl::web
