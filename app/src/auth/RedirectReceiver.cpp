#include "RedirectReceiver.h"

#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

std::exception_ptr failure(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

} // namespace

RedirectReceiver::Verdict RedirectReceiver::judge(const QUrlQuery& query, const QByteArray& expectedState) {
    const auto item = [&](const char* name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    Verdict verdict;
    // An empty expected state never matches: a sign-in always sends a random one.
    verdict.stateMatched = !expectedState.isEmpty() && item("state").toUtf8() == expectedState;
    if (!verdict.stateMatched) {
        verdict.failure = failure(QStringLiteral("Sign-in failed: the browser's answer did not match this "
                                                 "sign-in (state mismatch)"));
    } else if (query.hasQueryItem(QStringLiteral("error"))) {
        verdict.consentRefused = true;
        verdict.failure =
            failure(QStringLiteral("Error occurred while obtaining access credentials: ") + item("error"));
    } else if (const QString code = item("code"); code.isEmpty()) {
        verdict.failure =
            failure(QStringLiteral("Sign-in failed: the redirect carried no authorization code"));
    } else {
        verdict.code = code;
    }
    return verdict;
}

void RedirectReceiver::settle(std::optional<QString> code, std::exception_ptr failure) {
    if (m_settled) {
        return;
    }
    m_settled = true;
    m_code = std::move(code);
    m_failure = std::move(failure);
    release();
    emit settled();
}

void RedirectReceiver::cancel() {
    settle(std::nullopt, failure(QStringLiteral("Sign-in was cancelled")));
}

QCoro::Task<QString> RedirectReceiver::waitForCode(QByteArray expectedState,
                                                   std::chrono::milliseconds timeout) {
    m_expectedState = std::move(expectedState);
    if (!m_settled) {
        co_await qCoro(this, &RedirectReceiver::settled, timeout);
    }
    if (!m_settled) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(timeout).count();
        settle(std::nullopt,
               failure(minutes > 0
                           ? QStringLiteral("Sign-in timed out: the browser did not come back within %1 "
                                            "minute(s). Try again.")
                                 .arg(minutes)
                           : QStringLiteral("Sign-in timed out: the browser did not come back. Try again.")));
    }
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    co_return *m_code;
}
