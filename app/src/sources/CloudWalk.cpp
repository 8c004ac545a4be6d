/*
 * Bookkeeping for one listing: CursorGuard throws on a repeated cursor, and CloudWalk counts the
 * files it takes against its limit.
 */
#include "CloudWalk.h"

#include "auth/OAuthTypes.h"

CursorGuard::CursorGuard(QString provider, QString cursorName)
    : m_provider(std::move(provider)), m_cursorName(std::move(cursorName)) {}

void CursorGuard::follow(const QString& cursor) {
    if (m_seen.contains(cursor)) {
        throw ProviderError(QStringLiteral("%1 sent a %2 it had sent before; the listing was stopped there")
                                .arg(m_provider, m_cursorName),
                            200);
    }
    m_seen.insert(cursor);
}

CloudWalk::CloudWalk(QString provider, QString cursorName, WalkControlPtr control, QSet<QString> known,
                     size_t limit)
    : m_control(std::move(control)), m_known(std::move(known)), m_limit(limit),
      m_cursors(std::move(provider), std::move(cursorName)) {}

bool CloudWalk::take(const QString& remoteId) {
    if (full()) {
        return false;
    }
    // A file is counted before the known check, so library files show progress without using up
    // the limit; the full check comes first, so nothing is counted once the walk is full.
    if (m_control) {
        m_control->count();
    }
    if (m_known.contains(remoteId)) {
        return false;
    }
    ++m_taken;
    return true;
}
