/*
 * Chooses the KeepAwake at compile time: WindowsKeepAwake on Windows, and the session-bus
 * DBusKeepAwake everywhere else.
 */
#include "platform/KeepAwake.h"

#if defined(_WIN32)
#include "platform/WindowsKeepAwake.h"
#else
#include "platform/DBusKeepAwake.h"
#endif

std::unique_ptr<KeepAwake> createSystemKeepAwake() {
#if defined(_WIN32)
    return std::make_unique<WindowsKeepAwake>();
#else
    return std::make_unique<DBusKeepAwake>();
#endif
}
