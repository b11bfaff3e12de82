// The worker half of CEbayItemThread: the command loop.
#include "Quillbeam/engine/EbayItemThread.h"

int CEbayItemThread::ThreadProcedure() {
    m_currentWait = m_idleWait;
    for (;;) {
        uint32_t command = 0;
        Param parameter = 0;
        WaitForThreadCommand(command, parameter, m_currentWait);
        if (command == THREAD_CMD_STOP) return 0;
        if (HandleKitCommand(command)) continue;
    }
}
