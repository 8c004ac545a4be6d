/*
 * Holds the single outcome of a sign-in redirect for whichever subclass receives it. judge() turns
 * a redirect's query into a Verdict, checking the state first, then a provider error, then the
 * code. settle() keeps only the first outcome, calls the subclass's release() and emits settled().
 * waitForCode() stores the expected state and waits for settled() up to a timeout, settling with a
 * timeout failure when nothing came. It then returns the code or rethrows the failure. cancel() is
 * a settlement with a cancellation failure.
 */
#include "RedirectReceiver.h"

#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <stdexcept>

namespace {

std::exception_ptr failure(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

// A query member as the provider meant it: form-encoded, so "+" is a space. Anyone can
// send the browser to the loopback address with any text, so what reaches the message
// is one line of printable characters of bounded length.
QString shownMember(const QUrlQuery& query, const char* name, qsizetype limit) {
    QString raw = query.queryItemValue(QLatin1String(name), QUrl::FullyEncoded);
    // "access+denied%0Afoo" decodes to "access denied", a newline, then "foo"; the newline becomes
    // a space and simplified() collapses the run.
    raw.replace(QLatin1Char('+'), QLatin1String("%20"));
    const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
    QString out;
    out.reserve(std::min(decoded.size(), limit + 1));
    for (const QChar c : decoded) {
        out += c.isPrint() ? c : QChar(QLatin1Char(' '));
    }
    out = out.simplified();
    // A 100-character error with a limit of 64 is cut to 64 characters, trimmed, and ends with an
    // ellipsis.
    if (out.size() > limit) {
        out = out.left(limit).trimmed() + QChar(0x2026);
    }
    return out;
}

// What the user reads when the provider's answer carries an error instead of a code.
QString consentFailureText(const QUrlQuery& query) {
    QString error = shownMember(query, "error", 64);
    // An error member that is present but empty still reads as a refusal, shown as unknown_error.
    if (error.isEmpty()) {
        error = QStringLiteral("unknown_error");
    }
    QString text = QStringLiteral("Error occurred while obtaining access credentials: ") + error;
    if (error == QLatin1String("access_denied")) {
        text += QStringLiteral(". You declined access in the browser.");
    }
    if (const QString description = shownMember(query, "error_description", 300); !description.isEmpty()) {
        // After the access_denied sentence the text already ends with a period, so only a space
        // separates the provider's description.
        text += error == QLatin1String("access_denied") ? QStringLiteral(" ") : QStringLiteral(". ");
        text += QStringLiteral("The provider says: ") + description;
    }
    return text;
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
        verdict.failure = failure(consentFailureText(query));
    } else if (const QString code = item("code"); code.isEmpty()) {
        verdict.failure =
            failure(QStringLiteral("Sign-in failed: the redirect carried no authorization code"));
    } else {
        verdict.code = code;
    }
    return verdict;
}

void RedirectReceiver::settle(std::optional<QString> code, std::exception_ptr failure) {
    // The first of redirect, timeout or cancellation wins; later calls change nothing.
    if (m_settled) {
        return;
    }
    m_settled = true;
    m_code = std::move(code);
    m_failure = std::move(failure);
    // release() runs before the signal, so the listener is closed before any waiter resumes.
    release();
    emit settled();
}

void RedirectReceiver::cancel() {
    settle(std::nullopt, failure(QStringLiteral("Sign-in was cancelled")));
}

QCoro::Task<QString> RedirectReceiver::waitForCode(QByteArray expectedState,
                                                   std::chrono::milliseconds timeout) {
    // The state is stored before waiting; if the receiver already settled, for example by
    // cancel(), no wait happens.
    m_expectedState = std::move(expectedState);
    if (!m_settled) {
        co_await qCoro(this, &RedirectReceiver::settled, timeout);
    }
    if (!m_settled) {
        // A 5-minute timeout reads "within 5 minute(s)"; 30 seconds rounds down to 0 and gives the
        // message without a count.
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
    // Each settle call in the shown code passes either a code or a failure, so the code is present
    // here.
    co_return *m_code;
}
