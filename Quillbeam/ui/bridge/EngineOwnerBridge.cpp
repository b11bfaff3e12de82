/*
 * Carries calls from the engine's threads to handlers on the GUI thread through the message
 * bridge, where sends wait for a result and posts do not. Sign-in questions skip the bridge and go
 * straight to a shared sign-in object guarded by a mutex. Handlers are stored by the Set
 * functions, and Close takes them away once shutdown has begun.
 */
#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"

#include <utility>

#include "Quillbeam/engine/signin/SigninThread.h"

CEngineOwnerBridge::CEngineOwnerBridge() : m_waker(std::make_unique<bridge::BridgeWaker>(m_bridge)) {
    m_bridge.HookThreadWaits();
}

CEngineOwnerBridge::~CEngineOwnerBridge() {
    m_bridge.UnhookThreadWaits();
    m_bridge.BeginClosing();
    // Goes while the bridge still exists, because the waker detaches itself from it.
    m_waker.reset();
}

void CEngineOwnerBridge::Close() {
    // Closing begins before anything is removed, so a late send gets 0 instead of reaching a
    // handler that is being cleared.
    m_bridge.BeginClosing();
    m_bridge.UnhookThreadWaits();
    // The waker is a QObject of the GUI thread, so it goes here; if a leftover worker destroys
    // this owner later, the destructor finds it already null.
    m_waker.reset();
    m_bridge.ClearHandlers();
    m_messageBox = nullptr;
    m_antiBot = nullptr;
    // The sign-in thread may be one of those left running: it must not keep this owner alive.
    SetSigninThread(nullptr);
}

void CEngineOwnerBridge::SetDialogHandler(uint32_t message, MessageHandler handler) {
    m_bridge.SetHandler(bridge::Receiver::Dialog, message, std::move(handler));
}

void CEngineOwnerBridge::SetGridHandler(uint32_t message, MessageHandler handler) {
    m_bridge.SetHandler(bridge::Receiver::Grid, message, std::move(handler));
}

void CEngineOwnerBridge::SetMessageBoxHandler(MessageBoxHandler handler) { m_messageBox = std::move(handler); }

void CEngineOwnerBridge::SetAntiBotHandler(AntiBotHandler handler) { m_antiBot = std::move(handler); }

void CEngineOwnerBridge::SetSigninThread(std::shared_ptr<CSigninThread> signin) {
    {
        std::lock_guard lock(m_signinMutex);
        m_signin = std::move(signin);
    }
    // Called after the lock is released, so code that reacts by asking for the sign-in state can
    // take the mutex.
    NotifySigninStateChanged();
}

std::shared_ptr<CSigninThread> CEngineOwnerBridge::Signin() const {
    std::lock_guard lock(m_signinMutex);
    // The copy keeps the object alive while the caller questions it, even if SetSigninThread
    // replaces it meanwhile.
    return m_signin;
}

bool CEngineOwnerBridge::IsSignedIn() {
    const auto signin = Signin();
    return signin && signin->IsSignedIn();
}

bool CEngineOwnerBridge::IsAdultSignedIn() {
    const auto signin = Signin();
    return signin && signin->IsAdultSignedIn();
}

bool CEngineOwnerBridge::IsSigninBusy() {
    const auto signin = Signin();
    return signin && signin->IsSessionBusy();
}

bool CEngineOwnerBridge::IsAdultSigninBusy() {
    const auto signin = Signin();
    return signin && signin->IsAdultSigninBusy();
}

intptr_t CEngineOwnerBridge::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return m_bridge.Send(bridge::Receiver::Dialog, message, wParam, lParam);
}

void CEngineOwnerBridge::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_bridge.Post(bridge::Receiver::Dialog, message, wParam, lParam);
}

void CEngineOwnerBridge::PostGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_bridge.Post(bridge::Receiver::Grid, message, wParam, lParam);
}

int32_t CEngineOwnerBridge::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    // Capturing by reference works because the worker waits in SendCall. The handler is tested
    // inside the call, on the GUI thread, where it is also set.
    return static_cast<int32_t>(
        m_bridge.SendCall([&]() -> intptr_t { return m_messageBox ? m_messageBox(text, caption, style) : 0; }));
}

int32_t CEngineOwnerBridge::ShowAntiBotDialog(std::string_view image, const std::string& errorText,
                                              std::string& typed) {
    // The handler writes straight into the waiting caller's string; without a handler the string
    // is left as it was and the answer is 0.
    return static_cast<int32_t>(
        m_bridge.SendCall([&]() -> intptr_t { return m_antiBot ? m_antiBot(image, errorText, typed) : 0; }));
}
