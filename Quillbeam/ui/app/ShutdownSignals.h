// The termination signals (SIGTERM, SIGINT, SIGHUP) as a Qt signal on the GUI thread, so that a
// logout, a kill or Ctrl-C in a terminal runs the program's normal shutdown instead of ending the
// process where it stands.
//
// The handler only writes the signal's number into a pipe (write is async-signal-safe and keeps
// errno); a QSocketNotifier reads it on the GUI thread and emits `terminationRequested`. One
// object per process: it installs the handlers when built and puts the previous ones back when
// destroyed.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace app {

class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then end the process as
    // they would without this object).
    bool IsInstalled() const { return m_installed; }

signals:
    // SIGTERM, SIGINT or SIGHUP arrived; emitted once per signal, on the GUI thread.
    void terminationRequested(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    struct sigaction m_previous[3] = {};
};

}  // namespace app
