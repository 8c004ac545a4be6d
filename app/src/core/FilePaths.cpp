/*
 * Turns file addresses into local paths and checks them. normalizeFilesystemPath() feeds both
 * checks: whether a non-empty regular file exists, and whether a file lies inside a folder once
 * links are resolved on both sides.
 */
#include "FilePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace FilePaths {

std::optional<QString> normalizeFilesystemPath(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    if (!text->startsWith(QLatin1String("file://"))) {
        return text;
    }
    const QUrl url(*text);
    if (url.isValid() && url.isLocalFile()) {
        return url.toLocalFile();
    }
    QString fallback = *text;
    static const QRegularExpression prefix(QStringLiteral("^file:///?"));
    return fallback.replace(prefix, QStringLiteral("/"));
}

bool localFileExists(const std::optional<QString>& text) {
    const std::optional<QString> path = normalizeFilesystemPath(text);
    if (!path || path->isEmpty() || path->startsWith(QLatin1String("http://")) ||
        path->startsWith(QLatin1String("https://")) || path->startsWith(QLatin1String("content://"))) {
        return false;
    }
    const QFileInfo info(*path);
    // A zero-byte file counts as absent.
    return info.isFile() && info.size() > 0;
}

QString folderPrefix(const QString& folder) {
    QString prefix = QDir::cleanPath(folder);
    // The root already ends with its separator: a second one would match nothing.
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return prefix;
}

std::optional<QString> fileInsideFolder(const std::optional<QString>& text, const QString& folder) {
    const std::optional<QString> path = normalizeFilesystemPath(text);
    // canonicalFilePath() is empty for anything that does not exist, so a missing folder or a
    // missing file gives none.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!path || path->isEmpty() || root.isEmpty()) {
        return std::nullopt;
    }
    const QString canonical = QFileInfo(*path).canonicalFilePath();
    // The added separator keeps "/music2/a" from passing as a file inside "/music".
    if (canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')) ||
        !QFileInfo(canonical).isFile()) {
        return std::nullopt;
    }
    return canonical;
}

} // namespace FilePaths
