#include "FilePaths.h"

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
    return info.isFile() && info.size() > 0;
}

} // namespace FilePaths
