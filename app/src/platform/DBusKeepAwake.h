#pragma once

#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// Where the screen saver is reached.
struct DBusKeepAwakeOptions {
    QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    // A screen saver that does not answer must not hold up a video.
    std::chrono::milliseconds timeout{2000};
};

// The freedesktop screen saver's inhibition: Inhibit hands out a cookie that
// UnInhibit gives back. The desktop also drops the inhibition when our bus
// connection goes away, so a crash cannot keep the screen on for good.
class DBusKeepAwake final : public QObject, public KeepAwake {
    Q_OBJECT
public:
    using Options = DBusKeepAwakeOptions;

    explicit DBusKeepAwake(QDBusConnection connection = QDBusConnection::sessionBus(), Options options = {},
                           QObject* parent = nullptr);
    ~DBusKeepAwake() override;

    QCoro::Task<> acquire() override;
    QCoro::Task<> release() override;

    bool held() const { return m_cookie.has_value(); }

private:
    QCoro::Task<> unInhibit(quint32 cookie);

    QDBusConnection m_connection;
    Options m_options;
    bool m_wanted = false;
    bool m_inhibiting = false;
    std::optional<quint32> m_cookie;
};
