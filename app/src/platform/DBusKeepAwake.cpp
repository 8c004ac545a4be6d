/*
 * Implements the screen-saver lock over D-Bus: acquire() sends Inhibit and keeps the cookie it
 * answers with, and release() hands that cookie back with UnInhibit. m_wanted records the latest
 * call, m_inhibiting marks an Inhibit still waiting for its answer, and that answer is checked
 * against m_wanted, so a release made during the wait gives the cookie back as soon as it arrives.
 * The destructor hands back a held cookie without waiting for a reply.
 */
#include "platform/DBusKeepAwake.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

#include <stdexcept>

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

DBusKeepAwake::DBusKeepAwake(QDBusConnection connection, Options options, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_options(std::move(options)) {}

DBusKeepAwake::~DBusKeepAwake() {
    if (m_cookie) {
        QDBusMessage message = QDBusMessage::createMethodCall(m_options.service, m_options.path, kInterface,
                                                              QStringLiteral("UnInhibit"));
        message << *m_cookie;
        // send() does not wait for the reply, because a destructor cannot await it.
        m_connection.send(message);
    }
}

QCoro::Task<> DBusKeepAwake::acquire() {
    m_wanted = true;
    // A second acquire while Inhibit is still pending only sets m_wanted. For example, acquire,
    // then release, then acquire, all during one wait, leave m_wanted true, so the cookie is kept
    // when the answer comes.
    if (m_cookie || m_inhibiting) {
        co_return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(m_options.service, m_options.path, kInterface,
                                                          QStringLiteral("Inhibit"));
    message << QStringLiteral("Rizazo Dedod Oruzor") << QStringLiteral("Playing a video");
    m_inhibiting = true;
    // The object may be deleted while the call is awaited. The QPointer becomes null in that case,
    // and no member is touched after that.
    QPointer<DBusKeepAwake> self(this);
    QDBusPendingCall call = m_connection.asyncCall(message, static_cast<int>(m_options.timeout.count()));
    const QDBusMessage answer = co_await call;
    if (!self) {
        co_return;
    }
    m_inhibiting = false;
    const QDBusPendingReply<quint32> reply = answer;
    if (reply.isError()) {
        // A refused Inhibit clears the wish, so the next acquire() sends a fresh request.
        m_wanted = false;
        throw std::runtime_error("screen saver: " + reply.error().message().toStdString());
    }
    if (!m_wanted) {
        // Released while the request was on its way: give the cookie straight back.
        co_await unInhibit(reply.value());
        co_return;
    }
    m_cookie = reply.value();
}

QCoro::Task<> DBusKeepAwake::release() {
    m_wanted = false;
    // A request still on its way is handed back when its answer arrives.
    if (!m_cookie) {
        co_return;
    }
    // The cookie is cleared before the await, so held() turns false at once and a second release()
    // finds nothing to send.
    const quint32 cookie = *std::exchange(m_cookie, std::nullopt);
    co_await unInhibit(cookie);
}

QCoro::Task<> DBusKeepAwake::unInhibit(quint32 cookie) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_options.service, m_options.path, kInterface,
                                                          QStringLiteral("UnInhibit"));
    message << cookie;
    QDBusPendingCall call = m_connection.asyncCall(message, static_cast<int>(m_options.timeout.count()));
    const QDBusMessage answer = co_await call;
    if (answer.type() == QDBusMessage::ErrorMessage) {
        throw std::runtime_error("screen saver: " + answer.errorMessage().toStdString());
    }
}
