// A loopback proxy for tests that serves CONNECT alone, the tunnel an https transfer asks a proxy
// for: it answers "HTTP/1.1 200 Connection established" (with a header of its own) and then
// relays bytes both ways until either side closes. Only targets on 127.0.0.1 are tunnelled;
// anything else is answered 403. Header only, POSIX sockets, a thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbtest {

class ConnectProxy {
public:
    ConnectProxy() = default;
    ~ConnectProxy() { Stop(); }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // Listens on 127.0.0.1 and a free port; true when it runs.
    bool Start() {
        if (::pipe(m_wake) != 0) return false;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return false;
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
        return true;
    }

    void Stop() {
        m_stop = true;
        if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
        if (m_acceptor.joinable()) m_acceptor.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (std::thread& t : connections) t.join();
        for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Tunnels opened so far.
    int Tunnels() const { return m_tunnels.load(); }

private:
    static constexpr int kSliceMs = 100;
    static constexpr size_t kHeadLimit = 8192;

    void AcceptLoop() {
        while (!m_stop) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, kSliceMs) <= 0 || !(fds[0].revents & POLLIN)) continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, client] { Serve(client); });
        }
    }

    // Waits up to a slice for `fd` to be readable; false once the proxy stops.
    bool WaitReadable(int fd) {
        while (!m_stop) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, kSliceMs) > 0 && fds[0].revents) return true;
        }
        return false;
    }

    static bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void Serve(int client) {
        std::string head;
        char block[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadLimit && WaitReadable(client)) {
            const ssize_t n = ::recv(client, block, sizeof block, 0);
            if (n <= 0) break;
            head.append(block, static_cast<size_t>(n));
        }
        const int target = Connect(head);
        if (target < 0) {
            const char refused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
            SendAll(client, refused, sizeof refused - 1);
            ::close(client);
            return;
        }
        ++m_tunnels;
        const char established[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: qbtest-proxy\r\n\r\n";
        // Bytes the client sent after its request head go on to the target.
        const size_t end = head.find("\r\n\r\n") + 4;
        if (SendAll(client, established, sizeof established - 1) &&
            (end >= head.size() || SendAll(target, head.data() + end, head.size() - end)))
            Relay(client, target);
        ::close(target);
        ::close(client);
    }

    // The tunnel's target from "CONNECT 127.0.0.1:<port> HTTP/1.1"; -1 when refused or unreachable.
    static int Connect(const std::string& head) {
        const std::string prefix = "CONNECT 127.0.0.1:";
        if (head.compare(0, prefix.size(), prefix) != 0 || head.find("\r\n\r\n") == std::string::npos) return -1;
        const int port = std::atoi(head.c_str() + prefix.size());
        if (port <= 0 || port > 65535) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    void Relay(int a, int b) {
        char block[16384];
        while (!m_stop) {
            pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 3, kSliceMs) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = ::recv(fds[i].fd, block, sizeof block, 0);
                if (n <= 0 || !SendAll(fds[1 - i].fd, block, static_cast<size_t>(n))) return;
            }
        }
    }

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_tunnels{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

}  // namespace qbtest
