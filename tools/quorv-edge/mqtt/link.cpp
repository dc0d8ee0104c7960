/*
 * Keeps one libmosquitto client at a time connected to a broker from a list and hands what happens
 * on it to the owner's callbacks. Start launches a thread in Run, which walks the list and calls
 * Serve for each attempt; Serve makes a client, drives it with mosquitto_loop and destroys it.
 * Publish, NextServer and Stop reach that client from other threads through State, only under its
 * mutex and while the pointer is set, and Serve clears the pointer before it destroys a client it
 * has registered. The client's callbacks take the same mutex, so mosquitto_loop must run without
 * it.
 */
#include "link.h"

#include <mosquitto.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <system_error>

namespace quorvedge::mqtt {

std::string BrokerUrl::Text() const {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string.
    std::string text = tls ? "mqtts://" : "mqtt://";
    const bool v6 = host.find(':') != std::string::npos;
    if (v6) text += '[';
    text += host;
    if (v6) text += ']';
    text += ':';
    text += std::to_string(port);
    return text;
}

std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<BrokerUrl> {
        if (why) *why = "broker URL '" + std::string(text) + "': " + reason;
        return std::nullopt;
    };
    BrokerUrl url;
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) return fail("not mqtt://HOST:PORT or mqtts://HOST:PORT");
    const std::string_view name = text.substr(0, scheme);
    if (name == "mqtt" || name == "tcp") {
        url.tls = false;
        url.port = 1883;
    } else if (name == "mqtts" || name == "ssl") {
        url.tls = true;
        url.port = 8883;
    } else {
        return fail("the scheme is not mqtt:// or mqtts://");
    }
    std::string_view rest = text.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return fail("an IPv6 address without ']'");
        // For "[::1]:1884" close is 4, so the host is the 3 characters "::1" and rest becomes
        // ":1884".
        url.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail("text after the address");
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        url.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (url.host.empty()) return fail("no host");
    if (url.host.find_first_of("/ ") != std::string::npos) return fail("a path or a space in the host");
    // The second test catches a colon with nothing after it, as in "broker:", which must fail
    // rather than get the default port. After a bracketed address rest no longer holds the
    // address, so its colons do not count.
    if (!portText.empty() || rest.find(':') != std::string_view::npos) {
        int port = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The end must be reached as well, or "1883x" would pass as 1883.
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
            return fail("the port is not a number from 1 to 65535");
        }
        url.port = port;
    }
    return url;
}

// What the link's thread shares with the callers of Link. wake serves two waits: PublishLast's for
// an acknowledgement and Run's pause between attempts.
struct Link::State {
    mutable std::mutex mutex;  // guards client, connected and the flags below
    std::condition_variable wake;
    // Owned by Serve, and set only while other threads may use it.
    mosquitto* client = nullptr;
    bool connected = false;
    bool stopping = false;
    bool next = false;
    std::string refusal;  // the broker's CONNACK refusal of the current attempt
    // The acknowledgement of the last message of Stop.
    int lastMid = -1;
    bool lastAcked = false;
    std::atomic<std::uint64_t> oversized{0};
};

namespace {

// How long a connection attempt may take, from the TCP connect to the broker's CONNACK.
constexpr int kConnectSeconds = 10;

// One process-wide initialisation of libmosquitto (OpenSSL among it), never undone: the link
// may be made and ended several times in one program.
void InitOnce() {
    // A function's static is initialised once even when several threads arrive together.
    static const int done = mosquitto_lib_init();
    (void)done;
}

}  // namespace

Link::Link(Options options, Events events)
    : options_(std::move(options)), events_(std::move(events)), state_(std::make_unique<State>()) {
    InitOnce();
}

Link::~Link() { Stop(); }

void Link::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void Link::Log(const std::string& line) const {
    if (events_.log) events_.log(line);
}

bool Link::Connected() const {
    std::lock_guard lock(state_->mutex);
    return state_->connected;
}

std::uint64_t Link::OversizedDropped() const { return state_->oversized.load(); }

// True means that the client library took the message, not that the broker has it. The lock is
// held throughout, so that Serve cannot destroy the client during the call.
bool Link::Publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
    std::lock_guard lock(state_->mutex);
    if (!state_->client || !state_->connected) return false;
    return mosquitto_publish(state_->client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

// Publishes last on the current connection and waits at most a second for the broker's
// acknowledgement; the link's thread serves the socket meanwhile.
void Link::PublishLast(std::unique_lock<std::mutex>& lock, const Will& last) {
    // The caller holds lock. The wait below gives it up meanwhile, which lets the publish callback
    // record the acknowledgement.
    if (last.topic.empty() || !state_->client || !state_->connected) return;
    int mid = 0;
    state_->lastAcked = false;
    if (mosquitto_publish(state_->client, &mid, last.topic.c_str(), static_cast<int>(last.payload.size()),
                          last.payload.data(), last.qos, last.retain) != MOSQ_ERR_SUCCESS) {
        return;
    }
    // Stored before the lock is given up: an acknowledgement that arrives at once waits for the
    // mutex in the callback and then finds the right id.
    state_->lastMid = mid;
    state_->wake.wait_for(lock, std::chrono::seconds(1), [&] { return state_->lastAcked || !state_->connected; });
}

void Link::NextServer(const Will& last) {
    std::unique_lock lock(state_->mutex);
    PublishLast(lock, last);
    // Makes Run skip its pause. The disconnect ends Serve's loop, and Run then takes the next
    // broker, which is the same one when the list has a single entry.
    state_->next = true;
    if (state_->client) mosquitto_disconnect(state_->client);
    state_->wake.notify_all();
}

// Must not be called from one of the Events callbacks that run on the link's thread, since it
// joins that thread. A second call finds nothing to join and returns.
void Link::Stop(const Will& last) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(state_->mutex);
        PublishLast(lock, last);
        state_->stopping = true;
        if (state_->client) mosquitto_disconnect(state_->client);
        state_->wake.notify_all();
    }
    // Joined with the lock given up, because Serve and Run need the mutex to finish.
    thread_.join();
}

void Link::Run() {
    std::size_t index = 0;
    auto pause = std::chrono::milliseconds(1000);
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return;
            state_->next = false;
        }
        const BrokerUrl& url = options_.brokers[index % options_.brokers.size()];
        const bool served = Serve(url);
        // Moves on after a served connection too, so a broker that was just lost is tried again
        // only after the others.
        ++index;
        if (served) pause = std::chrono::milliseconds(1000);
        std::unique_lock lock(state_->mutex);
        if (state_->stopping) return;
        if (!state_->next) {
            // Stop and NextServer cut the pause short. Failed attempts in a row wait 1, 2, 4, 8
            // and then 8 s each; a served connection sets the pause back to 1 s.
            state_->wake.wait_for(lock, pause, [&] { return state_->stopping || state_->next; });
            if (!served) pause = std::min(pause * 2, std::chrono::milliseconds(8000));
        }
    }
}

// One connection to url, from the attempt to its end. True when the broker had accepted it.
bool Link::Serve(const BrokerUrl& url) {
    // The callbacks get only the Link pointer, so the connect callback learns the broker from
    // here.
    current_ = url;
    mosquitto* m = mosquitto_new(options_.clientId.c_str(), true, this);
    if (!m) {
        Log("mqtt: cannot make a client (out of memory)");
        return false;
    }
    // Other threads publish while this one is in mosquitto_loop; libmosquitto has to be told so
    // when its own loop thread is not used.
    mosquitto_threaded_set(m, true);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, [](mosquitto* mq, void* self, int rc) {
        auto* link = static_cast<Link*>(self);
        if (rc != 0) {
            std::lock_guard lock(link->state_->mutex);
            // Kept for Serve, which reports it in place of the plain error that mosquitto_loop
            // returns after the disconnect.
            link->state_->refusal = mosquitto_connack_string(rc);
            mosquitto_disconnect(mq);
            return;
        }
        for (const std::string& topic : link->options_.subscriptions) {
            mosquitto_subscribe(mq, nullptr, topic.c_str(), 1);
        }
        {
            // Set before the owner is told, so that its callback can already publish, and unlocked
            // again before the call, because Publish takes the same mutex.
            std::lock_guard lock(link->state_->mutex);
            link->state_->connected = true;
        }
        // Told here, before any message of the subscriptions can arrive, so that the owner
        // sees the connection before what came over it.
        link->Log("mqtt: connected to " + link->current_.Text());
        if (link->events_.connected) link->events_.connected(link->current_);
    });
    mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int mid) {
        auto* link = static_cast<Link*>(self);
        std::lock_guard lock(link->state_->mutex);
        if (mid == link->state_->lastMid) {
            link->state_->lastAcked = true;
            link->state_->wake.notify_all();
        }
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* msg) {
        auto* link = static_cast<Link*>(self);
        // The bound itself passes: 65536 bytes are delivered, 65537 are dropped.
        if (static_cast<std::size_t>(msg->payloadlen) > kMaxMessage) {
            link->state_->oversized++;
            link->Log("mqtt: a message of " + std::to_string(msg->payloadlen) + " bytes on " +
                      msg->topic + " dropped (more than " + std::to_string(kMaxMessage) + ")");
            return;
        }
        if (link->events_.message) {
            // The view points into libmosquitto's message, which is freed after the callback; a
            // receiver that keeps the payload must copy it.
            link->events_.message(msg->topic, std::string_view(static_cast<const char*>(msg->payload),
                                                               static_cast<std::size_t>(msg->payloadlen)));
        }
    });

    // Destroys the client, so it may be used only before the client is registered in State or
    // after release.
    auto fail = [&](const std::string& why) {
        Log("mqtt: " + url.Text() + ": " + why);
        mosquitto_destroy(m);
        return false;
    };
    if (events_.will) {
        // The will travels in the CONNECT packet, so it has to be set before the connection is
        // started.
        const Will w = events_.will();
        if (mosquitto_will_set(m, w.topic.c_str(), static_cast<int>(w.payload.size()), w.payload.data(),
                               w.qos, w.retain) != MOSQ_ERR_SUCCESS) {
            return fail("the will is refused by the client library");
        }
    }
    if (!options_.username.empty() &&
        mosquitto_username_pw_set(m, options_.username.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        return fail("the user name is refused by the client library");
    }
    if (url.tls) {
        const Tls& t = options_.tls;
        if (t.caFile.empty()) mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const int rc = mosquitto_tls_set(m, t.caFile.empty() ? nullptr : t.caFile.c_str(), nullptr,
                                         t.certFile.empty() ? nullptr : t.certFile.c_str(),
                                         t.keyFile.empty() ? nullptr : t.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail(std::string("TLS settings refused: ") + mosquitto_strerror(rc));
        // Two separate checks are switched off here: the certificate chain first, then the match
        // of the host name.
        if (!t.verify) {
            mosquitto_tls_opts_set(m, 0, nullptr, nullptr);
            mosquitto_tls_insecure_set(m, true);
        }
    }
    {
        // From here on other threads see the client, but Publish refuses until the connect
        // callback sets connected. The message id is cleared because a new client counts its ids
        // afresh.
        std::lock_guard lock(state_->mutex);
        state_->client = m;
        state_->connected = false;
        state_->refusal.clear();
        state_->lastAcked = false;
        state_->lastMid = -1;
    }
    // Must come before mosquitto_destroy. The notification also ends a PublishLast that still
    // waits on this connection.
    auto release = [&] {
        std::lock_guard lock(state_->mutex);
        state_->client = nullptr;
        state_->connected = false;
        state_->wake.notify_all();
    };
    // The connection is made by the loop below (a connect that does not block, so that Stop
    // is never held up by a broker that does not answer), within kConnectSeconds.
    int rc = mosquitto_connect_async(m, url.host.c_str(), url.port, options_.keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Read before release, whose calls could change errno.
        const std::string why = rc == MOSQ_ERR_ERRNO ? std::system_category().message(errno) : mosquitto_strerror(rc);
        release();
        return fail("cannot connect: " + why);
    }
    bool accepted = false;
    std::string reason;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectSeconds);
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            // When connected, a stop does not leave here: the loop must still send the DISCONNECT
            // that Stop queued, and it ends with the error that follows.
            if (state_->stopping && !state_->connected) break;
        }
        if (!accepted && std::chrono::steady_clock::now() > giveUp) {
            reason = "no answer within " + std::to_string(kConnectSeconds) + " s";
            break;
        }
        // Blocks in select() on the socket (and libmosquitto's wake-up pipe) up to 250 ms.
        rc = mosquitto_loop(m, 250, 1);
        bool nowConnected = false;
        {
            std::lock_guard lock(state_->mutex);
            nowConnected = state_->connected;
            if (!state_->refusal.empty()) reason = "refused: " + state_->refusal;
        }
        if (nowConnected) accepted = true;
        if (rc != MOSQ_ERR_SUCCESS) {
            // A refusal is the better explanation and is not overwritten by the loop's error.
            if (reason.empty()) {
                reason = rc == MOSQ_ERR_ERRNO ? std::system_category().message(errno)
                         : rc == MOSQ_ERR_NO_CONN ? std::string("disconnected")
                                                  : std::string(mosquitto_strerror(rc));
            }
            break;
        }
    }
    // Done before the owner hears of the end, so Connected is already false inside the
    // disconnected callback.
    release();
    if (accepted) {
        Log("mqtt: connection to " + url.Text() + " ended: " + reason);
        if (events_.disconnected) events_.disconnected(reason);
    } else {
        Log("mqtt: " + url.Text() + ": no session: " + (reason.empty() ? "closed" : reason));
    }
    mosquitto_destroy(m);
    return accepted;
}

}  // namespace quorvedge::mqtt
