// One main program per user: the single-instance lock and the instance socket.
//
// SingleInstanceLock: the lock file "QuillbeamMutex_7c41d09fe2b85a36c0d4e9f17b2a6358" in the
// private runtime folder, held with flock for the life of the process; the kernel lets go of it
// when the process ends, also after a crash. Its being held alone means that a main program runs.
//
// InstanceServer: the running program's end of the Unix socket "Quillbeam.socket" in the same
// folder. Requests are one line each, the answer one line:
//   "UWM_ARE_YOU_QUILLBEAM"  -> "UWM_ARE_YOU_QUILLBEAM" (the running main program answers so)
//   "ID_TRAY_MAXIMIZE"       -> "OK", then comeForward() (restore, show from the tray, raise)
// anything else             -> "HandoverFailed".
// The server lives on the GUI thread; its signals are emitted there.
//
// The client calls block (no event loop needed) and may run on any thread.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QLocalServer;
class QLocalSocket;

namespace app {

inline constexpr char kSingleInstanceLockName[] = "QuillbeamMutex_7c41d09fe2b85a36c0d4e9f17b2a6358";
inline constexpr char kInstanceSocketName[] = "Quillbeam.socket";
inline constexpr char kAreYouQuillbeam[] = "UWM_ARE_YOU_QUILLBEAM";
inline constexpr char kComeForward[] = "ID_TRAY_MAXIMIZE";
inline constexpr char kHandoverFailed[] = "HandoverFailed";

inline constexpr int kAreYouQuillbeamTimeoutMs = 500;

class SingleInstanceLock {
public:
    enum class Result { Acquired, OtherInstanceRuns, Failed };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Opens (or makes, mode 0600) the lock file in `folder` and takes its lock without waiting.
    // Failed: the file could not be opened or locked for another reason than another holder.
    Result Acquire(const std::string& folder);
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on the socket in `folder`, replacing a socket file left by a dead program (the
    // caller holds the single-instance lock, so no live program owns it). The socket file is
    // made with mode 0600.
    bool Listen(const std::string& folder);
    QString SocketPath() const;

signals:
    void comeForward();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
};

// "UWM_ARE_YOU_QUILLBEAM" to the socket in `folder`: true when the running program answered with
// it within `timeoutMs`.
bool AskAreYouQuillbeam(const std::string& folder, int timeoutMs = kAreYouQuillbeamTimeoutMs);
// Asks the running program to come forward; true when it answered within `timeoutMs`.
bool AskComeForward(const std::string& folder, int timeoutMs = kAreYouQuillbeamTimeoutMs);

}  // namespace app
