#pragma once

#include <QString>

namespace Platform {

// The operating system's own lower-case name, as the account server records it
// for each device: "windows", "macos", "linux", ...
QString name();

// The machine's host name.
QString hostName();

} // namespace Platform
