// PacedLink: a link slower than loopback for the benchmarks, paced by the application. It
// listens on a free loopback port, relays the one connection it accepts to a server's address,
// and forwards each direction's bytes in pieces of at most 16 KiB, each piece leaving only when
// the bytes before it and itself have taken their time at the link's rate (a sleep until then;
// an idle link banks no more than one piece). The rate counts the bytes written, not the
// headers a real link adds.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "loopbackserver.h"

class PacedLink
{
public:
    // target: "127.0.0.1:port"; bitsPerSecond: the link's rate in each direction.
    PacedLink(const std::string &target, double bitsPerSecond) : bytesPerSecond(bitsPerSecond / 8)
    {
        listener = Listen();
        if (listener < 0)
            return;
        address = "127.0.0.1:" + std::to_string(LocalPort(listener));
        int port = std::stoi(target.substr(target.rfind(':') + 1));
        relay = std::thread([this, port] {
            int near = accept(listener, nullptr, nullptr);
            int far = Connect(port);
            if (near >= 0 && far >= 0) {
                std::thread back([&] { Pump(far, near); });
                Pump(near, far);
                back.join();
            }
            for (int fd : {near, far})
                if (fd >= 0)
                    close(fd);
        });
    }
    // Waits for the relayed connection to end; one never made ends the wait.
    ~PacedLink()
    {
        if (listener >= 0)
            shutdown(listener, SHUT_RDWR);
        if (relay.joinable())
            relay.join();
        if (listener >= 0)
            close(listener);
    }
    PacedLink(const PacedLink &) = delete;
    PacedLink &operator=(const PacedLink &) = delete;

    // "127.0.0.1:port" to connect to, empty when listening failed.
    const std::string &Address() const { return address; }

private:
    static constexpr size_t pieceSize = 16 << 10;
    using Clock = std::chrono::steady_clock;

    static int Listen()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                        listen(fd, 1) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    static int Connect(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

    // Copies from one socket to the other at the rate until the sender shuts its side; a
    // receiver gone cuts both.
    void Pump(int from, int to) const
    {
        int on = 1;
        setsockopt(to, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char piece[pieceSize];
        const auto pieceTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(pieceSize / bytesPerSecond));
        Clock::time_point due = Clock::now();
        for (ssize_t n; (n = read(from, piece, sizeof piece)) > 0;) {
            due = std::max(due, Clock::now() - pieceTime) +
                  std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(n) / bytesPerSecond));
            std::this_thread::sleep_until(due);
            for (ssize_t at = 0; at < n;) {
                ssize_t w = send(to, piece + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
                if (w <= 0) {
                    shutdown(from, SHUT_RDWR);
                    shutdown(to, SHUT_RDWR);
                    return;
                }
                at += w;
            }
        }
        shutdown(to, SHUT_WR);
    }

    double bytesPerSecond;
    int listener = -1;
    std::string address;
    std::thread relay;
};
