#pragma once

#include "platform/KeepAwake.h"

// Windows: the display-required execution state of the UI thread, which is where
// every call comes from.
class WindowsKeepAwake final : public KeepAwake {
public:
    ~WindowsKeepAwake() override;

    QCoro::Task<> acquire() override;
    QCoro::Task<> release() override;

private:
    bool m_held = false;
};
