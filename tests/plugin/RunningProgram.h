// What makes a main program "running" for the plug-in, without the program: the single-instance
// lock held, the instance socket answering "UWM_ARE_YOU_QUILLBEAM", and a hand-over server. Used
// in the plug-in's tests and by the stand-in program that the plug-in starts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Quillbeam/engine/handover/HandoverProtocol.h"
#include "Quillbeam/engine/handover/ServerThread.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/RuntimeFolder.h"

namespace qbtest {

// The constructor takes the lock before it starts anything, then runs up to two helpers: a
// listener thread for the socket and the hand-over server. If the folder or the lock can't be had,
// neither is started and Locked() stays false, so callers check it first. The destructor ends both
// helpers before it gives up the lock.
class RunningProgram {
public:
    // `answer`: the socket answers (false: a program that holds the lock but does not answer).
    RunningProgram(IEngineOwner* owner, bool answer = true) {
        const auto folder = platform::PrivateRuntimeFolder();
        if (!folder) return;
        const std::string lockPath = platform::PathJoin(*folder, kSingleInstanceLockName);
        m_lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a second holder fail at once instead of waiting for the first to end.
        if (m_lock < 0 || flock(m_lock, LOCK_EX | LOCK_NB) != 0) return;
        m_locked = true;
        // Only under the lock, since Listen removes whatever socket file is at that path.
        if (answer) Listen(platform::PathJoin(*folder, kInstanceSocketName));
        m_server = std::make_shared<CServerThread>(owner);
        m_server->StartThread();
    }
    ~RunningProgram() {
        m_stop = true;
        if (m_listener.joinable()) m_listener.join();
        // Closed after the join, so the listener never polls a closed descriptor.
        if (m_socket >= 0) close(m_socket);
        if (m_server) {
            platform::NamedEvent stop;
            if (stop.Open(kServerStopEventName)) stop.Set();
            m_server->StopThread(50);
        }
        // Closing the descriptor releases the lock.
        if (m_lock >= 0) close(m_lock);
    }
    bool Locked() const { return m_locked; }

private:
    void Listen(const std::string& path) {
        // The destructor leaves the socket file behind, and bind fails on a path that exists.
        unlink(path.c_str());
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_socket, 4) != 0)
            return;
        m_listener = std::thread([this] {
            while (!m_stop) {
                pollfd in{m_socket, POLLIN, 0};
                // The 50 ms timeout brings the loop back to m_stop when no client connects.
                if (poll(&in, 1, 50) != 1) continue;
                const int client = accept(m_socket, nullptr, nullptr);
                if (client < 0) continue;
                char line[64] = {};
                // At most 63 bytes are read into the zeroed 64, so the text stays terminated; only
                // its start is compared, so a line ending may follow.
                if (recv(client, line, sizeof line - 1, 0) > 0 &&
                    std::strncmp(line, kAreYouQuillbeam, std::strlen(kAreYouQuillbeam)) == 0) {
                    const std::string answer = std::string(kAreYouQuillbeam) + "\n";
                    // MSG_NOSIGNAL: a client that has already gone must not end the process with
                    // SIGPIPE.
                    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                close(client);
            }
        });
    }

    int m_lock = -1;
    bool m_locked = false;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;
    std::shared_ptr<CServerThread> m_server;
};

}  // namespace qbtest
