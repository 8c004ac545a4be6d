/*
 * Gives the operating system's lower-case name, fixed at build time on Windows and macOS, and the
 * machine's host name.
 */
#include "Platform.h"

#include <QSysInfo>

QString Platform::name() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    // Elsewhere the kernel type is lower-cased to match the fixed names.
    return QSysInfo::kernelType().toLower();
#endif
}

QString Platform::hostName() {
    return QSysInfo::machineHostName();
}
