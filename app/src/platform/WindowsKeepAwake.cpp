/*
 * Keeps display and system awake through SetThreadExecutionState, remembering whether the request
 * is held so release and the destructor reset it only then.
 */
#include "platform/WindowsKeepAwake.h"

#include <windows.h>

#include <stdexcept>

WindowsKeepAwake::~WindowsKeepAwake() {
    if (m_held) {
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}

QCoro::Task<> WindowsKeepAwake::acquire() {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) == 0) {
        throw std::runtime_error("the system refused to keep the screen on");
    }
    m_held = true;
    co_return;
}

QCoro::Task<> WindowsKeepAwake::release() {
    // Releasing when nothing is held makes no system call and cannot fail.
    if (m_held && SetThreadExecutionState(ES_CONTINUOUS) == 0) {
        throw std::runtime_error("the system refused to let the screen sleep");
    }
    m_held = false;
    co_return;
}
