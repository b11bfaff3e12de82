// A loopback HTTP (or HTTPS) server for tests, on 127.0.0.1 and a free port, made with
// cpp-httplib. Header only: tests that include it link cpp-httplib themselves.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/ProxyEnvironment.h"

namespace qbtest {

// Makes a self-signed certificate for the address 127.0.0.1 (cert.pem, key.pem in `dir`) with
// the openssl command line. True when both files were written.
inline bool MakeTestCertificate(const std::string& dir, std::string& certPath, std::string& keyPath) {
    certPath = dir + "/cert.pem";
    keyPath = dir + "/key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout '" +
        keyPath + "' -out '" + certPath + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

template <typename ServerType = httplib::Server>
class LoopbackServer {
public:
    template <typename... Args>
    explicit LoopbackServer(Args&&... args) : m_server(std::forward<Args>(args)...) {
        m_server.set_keep_alive_timeout(1);
    }
    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    ServerType& server() { return m_server; }

    // Binds and serves on a thread of its own; true when it runs.
    bool Start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return m_server.is_running();
    }

    void Stop() {
        Release();
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // For handlers that hold their answer: waits up to `ms` or until Release. True when released.
    bool Hold(int ms) {
        std::unique_lock lock(m_holdMutex);
        return m_holdCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_released; });
    }
    void Release() {
        std::lock_guard lock(m_holdMutex);
        m_released = true;
        m_holdCv.notify_all();
    }

private:
    ServerType m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_holdMutex;
    std::condition_variable m_holdCv;
    bool m_released = false;
};

}  // namespace qbtest
