#include "Quillbeam/ui/bridge/BridgeWaker.h"

#include "Quillbeam/ui/bridge/MessageBridge.h"

namespace bridge {

BridgeWaker::BridgeWaker(MessageBridge& bridge, QObject* parent) : QObject(parent), m_bridge(&bridge) {
    // Invoked by name: the queued call event is made inside Qt, on the sender's thread.
    m_bridge->SetWaker([this] { QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection); });
}

BridgeWaker::~BridgeWaker() { Detach(); }

void BridgeWaker::Detach() {
    if (!m_bridge) return;
    // Once this returns no thread is inside the waker (it is called under the bridge's lock).
    m_bridge->SetWaker(nullptr);
    m_bridge = nullptr;
}

void BridgeWaker::Drain() {
    if (m_bridge) m_bridge->Drain();
}

}  // namespace bridge
