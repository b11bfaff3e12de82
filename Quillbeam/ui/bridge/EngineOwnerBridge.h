// CEngineOwnerBridge: the engine's owner (IEngineOwner) over a MessageBridge woken by the Qt
// event loop. The main dialog derives from it or owns it and fills its handler tables.
//
// - SendMessage runs the dialog's handler of the message on the GUI thread while the worker
//   waits; PostMessage and PostGridMessage queue for the dialog's and the grid's handlers.
// - ShowMessageBox and ShowAntiBotDialog run their handlers on the GUI thread as sent calls,
//   while the worker waits; without a handler they answer 0.
// - The sign-in questions are answered from the sign-in thread (SetSigninThread), whose
//   accessors may be read from any thread; without one, "not signed in" and "not busy".
// - BeginClosing starts the shutdown: from then on sent messages and calls answer 0 at once and
//   no handler runs (see MessageBridge). Call it before waiting for the threads to stop.
// - Close (on the GUI thread, once the threads were waited for) makes it a closed owner for the
//   rest of its life: closing begun, the sign-in questions answered "no", the handlers and the Qt
//   waker gone. A thread left running after its stop bound may still call it; such a thread
//   keeps it alive (CThread::KeepAliveWithThread), so it may then be destroyed on that thread.
// - While it exists, the thread kit's waits on the GUI thread (CThread::StopThread, KillThread)
//   serve the workers' sent messages and calls.
//
// Threads: made and destroyed on the GUI thread (a Qt application object must exist); the
// IEngineOwner calls come from any thread; the Set* calls belong to the GUI thread, except
// SetSigninThread (any thread). Every worker that may call it must have ended before it goes, or
// keep it alive after Close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/ui/bridge/BridgeWaker.h"
#include "Quillbeam/ui/bridge/MessageBridge.h"

class CSigninThread;

class CEngineOwnerBridge : public IEngineOwner {
public:
    using MessageHandler = bridge::MessageBridge::Handler;
    using MessageBoxHandler =
        std::function<int32_t(const std::string& text, const std::string& caption, uint32_t style)>;
    using AntiBotHandler =
        std::function<int32_t(std::string_view image, const std::string& errorText, std::string& typed)>;

    CEngineOwnerBridge();
    ~CEngineOwnerBridge() override;
    CEngineOwnerBridge(const CEngineOwnerBridge&) = delete;
    CEngineOwnerBridge& operator=(const CEngineOwnerBridge&) = delete;

    // The handler tables (null removes a handler).
    void SetDialogHandler(uint32_t message, MessageHandler handler);
    void SetGridHandler(uint32_t message, MessageHandler handler);
    void SetMessageBoxHandler(MessageBoxHandler handler);
    void SetAntiBotHandler(AntiBotHandler handler);

    void SetSigninThread(std::shared_ptr<CSigninThread> signin);

    void BeginClosing() { m_bridge.BeginClosing(); }
    void Close();
    bool IsClosing() const { return m_bridge.IsClosing(); }

    // For the GUI thread's own waits for workers (WaitServing) and for tests.
    bridge::MessageBridge& Bridge() { return m_bridge; }

    // --- IEngineOwner
    bool IsSignedIn() override;
    bool IsAdultSignedIn() override;
    bool IsSigninBusy() override;
    bool IsAdultSigninBusy() override;
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void PostGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int32_t ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) override;
    int32_t ShowAntiBotDialog(std::string_view image, const std::string& errorText, std::string& typed) override;

private:
    std::shared_ptr<CSigninThread> Signin() const;

    bridge::MessageBridge m_bridge;
    std::unique_ptr<bridge::BridgeWaker> m_waker;  // after the bridge: it goes first

    // The GUI thread's alone (they run there).
    MessageBoxHandler m_messageBox;
    AntiBotHandler m_antiBot;

    mutable std::mutex m_signinMutex;
    std::shared_ptr<CSigninThread> m_signin;
};
