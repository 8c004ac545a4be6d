/*
 * Keeps one append-only log file under a base folder. path() creates the logs folder once and
 * caches the file path under the mutex, formatEntry() builds an entry's bytes, and append() writes
 * them with a single unbuffered write.
 */
#include "ErrorLog.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

ErrorLog::ErrorLog(QString baseDir) : m_baseDir(std::move(baseDir)) {}

QString ErrorLog::path() {
    std::lock_guard lock(m_mutex);
    // When mkpath fails, m_path stays empty and the call throws, so the next call tries again.
    if (!m_path.isEmpty()) {
        return m_path;
    }
    const QString folder = QDir(m_baseDir).filePath(QLatin1String(kFolder));
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(("Cannot create log folder " + folder).toStdString());
    }
    m_path = QDir(folder).filePath(QLatin1String(kFileName));
    return m_path;
}

QByteArray ErrorLog::formatEntry(const QDateTime& localTime, const QString& context, const QString& errorText,
                                 const QString& stackText) {
    QString entry;
    // The separators and the 23-character timestamp fit in the 64 spare characters, so the appends
    // below need no reallocation.
    entry.reserve(64 + context.size() + errorText.size() + stackText.size());
    entry += QLatin1String("--- ");
    entry += localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    entry += QLatin1String(" | ");
    entry += context;
    entry += QLatin1String(" ---\n");
    entry += errorText;
    entry += QLatin1Char('\n');
    entry += stackText;
    entry += QLatin1String("\n\n");
    return entry.toUtf8();
}

void ErrorLog::append(const QDateTime& localTime, const QString& context, const QString& errorText,
                      const QString& stackText) {
    // Called before taking the lock because path() locks the same non-recursive mutex itself;
    // locking first would deadlock.
    const QString file = path();
    const QByteArray entry = formatEntry(localTime, context, errorText, stackText);
    std::lock_guard lock(m_mutex);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw std::runtime_error(("Cannot open " + file + ": " + out.errorString()).toStdString());
    }
    // One write per entry, so concurrent captures never interleave inside an entry.
    if (out.write(entry) != entry.size() || !out.flush()) {
        throw std::runtime_error(("Cannot write " + file + ": " + out.errorString()).toStdString());
    }
}
