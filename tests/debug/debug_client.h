// A loopback client for the debug-server tests: one request line per connection, the reply read
// until the server closes, with time limits so a fault fails the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace debug_client {

// A TCP port nothing listens on right now (the kernel's choice for an ephemeral bind).
inline int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{90, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the server closes the connection (or the 90 s receive limit passes: the busy reply alone comes after about 31 s, and a loaded machine adds to that).
inline std::string read_all(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sends the bytes as they are (add the line feed yourself) and returns the whole reply.
inline std::string raw(int port, const std::string &bytes)
{
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string r = read_all(fd);
    close(fd);
    return r;
}

inline std::string request(int port, const std::string &line)
{
    return raw(port, line + "\n");
}

// The token the server wrote, or "" while the file is not there yet.
inline std::string read_token(const std::string &path = "diagnostics/debug-token")
{
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    return token;
}

// Waits for the server to answer its liveness probe: as long as start-up takes on a loaded
// machine, with five minutes as a hang guard.
inline bool wait_listening(int port)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < guard) {
        if (request(port, "{\"cmd\":\"ping\"}").find("\"pong\":true") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace debug_client
