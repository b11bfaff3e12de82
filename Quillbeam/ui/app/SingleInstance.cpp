/*
 * Keeps to one main program per folder by locking a file, and lets a later start talk to the
 * running one over a local socket. Listen must follow a successful Acquire, because it deletes the
 * socket file it finds. AskAreYouQuillbeam and AskComeForward are the client side and share
 * Exchange, which sends one line and returns the answer line. On the server side each connection
 * leads to OnReadyRead, which answers complete lines and emits comeForward when asked to.
 */
#include "Quillbeam/ui/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#include "platform/core/KnownFolders.h"

namespace app {

namespace {

QString SocketPathIn(const std::string& folder) {
    return QString::fromStdString(platform::PathJoin(folder, kInstanceSocketName));
}

// One request, one answer line; "" when there is no answer within the time.
QByteArray Exchange(const std::string& folder, const char* request, int timeoutMs) {
    // One deadline covers all the steps: with 500 ms, a connect that takes 200 leaves 300 for
    // writing and reading.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(SocketPathIn(folder));
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return {};
    socket.write(QByteArray(request) + '\n');
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return {};
    QByteArray answer;
    // The answer may come in pieces, so reading goes on until a newline; a peer that closes before
    // sending one gives the empty result.
    while (!answer.contains('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) return {};
        answer += socket.readAll();
    }
    return answer.left(answer.indexOf('\n'));
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the descriptor lets go of the lock. The file stays: if it were deleted, one process
    // could hold the old file while another locked a new one of the same name.
    if (m_fd >= 0) close(m_fd);
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(const std::string& folder) {
    // A repeated call on a holder succeeds at once, without looking at the folder.
    if (m_fd >= 0) return Result::Acquired;
    const std::string path = platform::PathJoin(folder, kSingleInstanceLockName);
    // Without O_CLOEXEC a program started from here would inherit the descriptor and could keep
    // the lock after this process ends.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? Result::OtherInstanceRuns : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    // Takes effect only when set before listen.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::OnNewConnection);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listen(const std::string& folder) {
    const QString path = SocketPathIn(folder);
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

QString InstanceServer::SocketPath() const { return m_server->fullServerName(); }

void InstanceServer::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Bytes that came before readyRead was connected would raise no signal here, so they are
        // handled now.
        if (socket->bytesAvailable() > 0) OnReadyRead(socket);
    }
}

void InstanceServer::OnReadyRead(QLocalSocket* socket) {
    // A request is one short line; a peer that sends more without a newline is cut off.
    constexpr qint64 kMaxRequest = 256;
    while (socket->canReadLine()) {
        const QByteArray request = socket->readLine(kMaxRequest).trimmed();
        if (request == kAreYouQuillbeam) {
            socket->write(QByteArray(kAreYouQuillbeam) + '\n');
        } else if (request == kComeForward) {
            socket->write("OK\n");
            // The answer is pushed out before the signal, as a slow slot could otherwise use up
            // the client's time limit.
            socket->flush();
            emit comeForward();
        } else {
            socket->write(QByteArray(kHandoverFailed) + '\n');
        }
    }
    // What is left has no newline yet: 256 bytes may wait for more, 257 end the connection.
    if (socket->bytesAvailable() > kMaxRequest) socket->abort();
}

bool AskAreYouQuillbeam(const std::string& folder, int timeoutMs) {
    return Exchange(folder, kAreYouQuillbeam, timeoutMs) == kAreYouQuillbeam;
}

bool AskComeForward(const std::string& folder, int timeoutMs) {
    return Exchange(folder, kComeForward, timeoutMs) == "OK";
}

}  // namespace app
