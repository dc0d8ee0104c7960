// The edge's connection to its brokers, on libmosquitto: one MQTT 3.1.1 session with a clean
// session at a time, on a thread of its own that connects, serves the socket and connects again.
//
// Every connection attempt asks the owner for the will first (Events::will), so the NDEATH that
// the broker publishes for a lost connection carries the bdSeq of that connection's NBIRTH. The
// brokers are tried in the order given; a lost or refused connection moves to the next one after
// a pause (1 s, doubling to 8 s while none answers), and NextServer() moves on at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;

namespace quorvedge::mqtt {

struct BrokerUrl {
    bool tls = false;  // mqtts:// (or ssl://)
    std::string host;
    int port = 1883;
    std::string Text() const;  // as written in the logs: mqtt://HOST:PORT
};

// mqtt://HOST[:PORT] or tcp://... (1883 by default), mqtts://HOST[:PORT] or ssl://... (8883);
// HOST a name, an IPv4 address or an IPv6 address in brackets. nullopt and the reason otherwise.
std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string* why);

struct Tls {
    std::string caFile;      // empty: the system's certificate store
    std::string certFile;    // the client's certificate and key, both or neither
    std::string keyFile;
    bool verify = true;      // false: the server's certificate and name go unchecked
};

struct Options {
    std::vector<BrokerUrl> brokers;
    std::string clientId;
    int keepAlive = 30;  // seconds
    Tls tls;
    std::string username;  // empty: none
    std::string password;
    std::vector<std::string> subscriptions;  // QoS 1 each, made again on every connection
};

struct Will {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
};

struct Events {
    // Called before each connection attempt: the will to register with it.
    std::function<Will()> will;
    // The broker accepted a connection (the subscriptions are on their way). Called on the
    // link's thread before the first message of the connection.
    std::function<void(const BrokerUrl&)> connected;
    // A connection that had been accepted ended (not called for attempts that failed).
    std::function<void(const std::string& reason)> disconnected;
    // A message on one of the subscriptions. The payload is at most Options' message bound.
    std::function<void(const std::string& topic, std::string_view payload)> message;
    // A line for the log.
    std::function<void(const std::string& line)> log;
};

class Link {
public:
    Link(Options options, Events events);
    ~Link();  // Stop()
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void Start();
    // Publishes last (when connected) and disconnects cleanly, waiting at most a second for
    // last to be acknowledged; ends the thread. last empty: nothing is published.
    void Stop(const Will& last = {});

    // Queues a message on the current connection; false when there is none (the message is
    // not kept: keeping data while the broker is away is the edge's store).
    bool Publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    bool Connected() const;
    // Publishes last as Stop does, ends the current connection and tries the next broker.
    void NextServer(const Will& last = {});

    // Messages larger than this are dropped by the link before they reach Events::message, and
    // counted: a host that floods the edge with huge payloads cannot make it hold them.
    static constexpr std::size_t kMaxMessage = 64 * 1024;
    std::uint64_t OversizedDropped() const;

private:
    struct State;
    void Run();
    bool Serve(const BrokerUrl& url);
    void PublishLast(std::unique_lock<std::mutex>& lock, const Will& last);
    void Log(const std::string& line) const;

    Options options_;
    Events events_;
    std::unique_ptr<State> state_;
    BrokerUrl current_;  // the broker of the attempt under way (the thread's own)
    std::thread thread_;
};

}  // namespace quorvedge::mqtt
