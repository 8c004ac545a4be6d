#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

// Where the browser hands an authorization answer back to the program: a loopback
// HTTP listener, or an address of the program's own scheme that the operating system
// gives to a (second) process of the program. The flow asks it for its redirect
// address, then waits for the one answer that settles the sign-in.
class RedirectReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The redirect address to send to the provider and to repeat at the code exchange.
    virtual QString redirectUri() const = 0;

    // The authorization code of the answer whose `state` equals `expectedState`.
    // Throws with a readable message on a refused consent, a mismatched state, an
    // answer without a code, the time-out and cancel().
    QCoro::Task<QString> waitForCode(QByteArray expectedState, std::chrono::milliseconds timeout);
    void cancel();
    bool isSettled() const { return m_settled; }

    // What an authorization answer's query means for the sign-in waiting with
    // `expectedState`: a code, or the failure to report.
    struct Verdict {
        std::optional<QString> code;
        std::exception_ptr failure;
        bool stateMatched = false;
        bool consentRefused = false;
    };
    static Verdict judge(const QUrlQuery& query, const QByteArray& expectedState);

signals:
    void settled();

protected:
    const QByteArray& expectedState() const { return m_expectedState; }
    // Ends the wait with a code or a failure; only the first call counts.
    void settle(std::optional<QString> code, std::exception_ptr failure);
    // Called once when the wait ended: free what the receiver held (a port).
    virtual void release() {}

private:
    QByteArray m_expectedState;
    bool m_settled = false;
    std::optional<QString> m_code;
    std::exception_ptr m_failure;
};
