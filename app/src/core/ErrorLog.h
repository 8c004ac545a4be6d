#pragma once

#include <QDateTime>
#include <QString>

#include <mutex>

// The local error log: one file under a base folder, appended to and flushed
// after every entry. The path is worked out on first use and then kept.
class ErrorLog {
public:
    // baseDir is the application-support folder; the log lives in baseDir/logs.
    explicit ErrorLog(QString baseDir);

    // Creates the logs folder (with any missing parents) on first use.
    // Throws std::runtime_error when the folder cannot be created.
    QString path();

    // Appends one entry with a single write. Throws std::runtime_error on failure.
    void append(const QDateTime& localTime, const QString& context, const QString& errorText,
                const QString& stackText);

    static QByteArray formatEntry(const QDateTime& localTime, const QString& context,
                                  const QString& errorText, const QString& stackText);

    static constexpr const char* kFolder = "logs";
    static constexpr const char* kFileName = "zuduzu-ruzeva.log";

private:
    QString m_baseDir;
    QString m_path;
    std::mutex m_mutex;
};
