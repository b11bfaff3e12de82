// BridgeWaker: wakes the GUI thread for a MessageBridge through the Qt event loop.
//
// Made on the GUI thread, it becomes the bridge's waker: when a message arrives, it queues a call
// of its Drain slot on its own thread's event loop (a queued invocation, safe from any thread),
// and Drain runs the bridge's Drain there. Nested event loops (modal dialogs) drain as well.
// Detach (and the destructor) remove it from the bridge; the bridge must outlive it.
#pragma once

#include <QObject>

namespace bridge {

class MessageBridge;

class BridgeWaker : public QObject {
    Q_OBJECT

public:
    explicit BridgeWaker(MessageBridge& bridge, QObject* parent = nullptr);
    ~BridgeWaker() override;

    void Detach();

public slots:
    void Drain();

private:
    MessageBridge* m_bridge;
};

}  // namespace bridge
