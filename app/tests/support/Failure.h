#pragma once

#include <QString>

#include <exception>
#include <functional>

// The text of the exception `action` throws, for comparing whole messages; a marker
// when it throws nothing.
inline QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no failure)");
}
