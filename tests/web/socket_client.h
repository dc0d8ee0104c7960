// A WebSocket client (RFC 6455) from the web tests to quorvctl web, on raw bytes: the upgrade is
// written as text, so that Host, Origin and the token are exactly what a test writes, and frames
// are built by hand, so that a test can send what no browser would (a message too large, a
// binary one, no answer to a ping).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http_client.h"

namespace quorv::testing {

class SocketClient {
public:
    struct Frame {
        int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
        std::string payload;
        // The code of a close frame; 0 when it carries none.
        int CloseCode() const {
            return opcode == 8 && payload.size() >= 2
                       ? (static_cast<unsigned char>(payload[0]) << 8) |
                             static_cast<unsigned char>(payload[1])
                       : 0;
        }
    };

    // Connects to 127.0.0.1:port and sends the upgrade of target with the extra header lines
    // (each ending in CRLF). Status() then gives the answer's status (101: a socket).
    SocketClient(int port, const std::string& target, const std::string& headers)
        : fd_(ConnectToLoopback(port)) {
        if (fd_ < 0) return;
        const std::string request =
            "GET " + target +
            " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
            headers + "\r\n";
        send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill(std::chrono::seconds(10))) return;
        }
        head_ = in_.substr(0, end + 4);
        in_.erase(0, end + 4);
    }
    ~SocketClient() {
        if (fd_ >= 0) close(fd_);
    }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    int Status() const { return StatusOfReply(head_); }
    const std::string& Head() const { return head_; }

    // One frame, masked as a client's must be.
    void Send(const std::string& payload, int opcode = 1) const {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            frame += static_cast<char>(0x80 | payload.size());
        } else if (payload.size() < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>((payload.size() >> shift) & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i)
            frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    // The next frame from the server; nullopt when none came within wait or the connection ended.
    std::optional<Frame> Read(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto frame = Take()) return frame;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Fill(left)) return std::nullopt;
        }
    }

    // The next text frame that holds text, skipping others (events, pings); answers no ping.
    std::optional<std::string> ReadTextWith(const std::string& text,
                                            std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            const auto frame = Read(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!frame) return std::nullopt;
            if (frame->opcode == 1 && frame->payload.find(text) != std::string::npos)
                return frame->payload;
        }
        return std::nullopt;
    }

    // The close frame that ends the socket, skipping what comes before it; nullopt when the
    // connection ended without one or nothing came within wait.
    std::optional<Frame> ReadClose(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            const auto frame = Read(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!frame) return std::nullopt;
            if (frame->opcode == 8) return frame;
        }
        return std::nullopt;
    }

    // True when the server has ended the connection (after any frames still in flight).
    bool Ended(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            in_.clear();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!Fill(left)) return ended_;
        }
    }

private:
    // Reads what has come; false when nothing came within wait or the connection ended.
    bool Fill(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::optional<Frame> Take() {
        if (in_.size() < 2) return std::nullopt;
        const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(in_[i]); };
        std::uint64_t length = byte(1) & 0x7F;
        std::size_t at = 2;
        if (length == 126) {
            if (in_.size() < 4) return std::nullopt;
            length = (std::uint64_t{byte(2)} << 8) | byte(3);
            at = 4;
        } else if (length == 127) {
            if (in_.size() < 10) return std::nullopt;
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
            at = 10;
        }
        if (in_.size() < at + length) return std::nullopt;
        Frame frame{byte(0) & 0x0F, in_.substr(at, static_cast<std::size_t>(length))};
        in_.erase(0, at + static_cast<std::size_t>(length));
        return frame;
    }

    int fd_;
    std::string head_;
    std::string in_;
    bool ended_ = false;
};

}  // namespace quorv::testing
