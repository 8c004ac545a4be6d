#include "playback/SourceMapping.h"

#include <QRegularExpression>

#include <stdexcept>

QString driveContentUrl(const QUrl& driveOrigin, const QString& fileId) {
    QString base = driveOrigin.toString();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/drive/v3/files/") + QString::fromUtf8(QUrl::toPercentEncoding(fileId)) +
           QStringLiteral("?alt=media");
}

AudioSource toSource(const Track& track, const std::optional<HeaderMap>& headers, const QUrl& driveOrigin) {
    const HeaderMap headerMap = headers.value_or(HeaderMap{});
    QString path = track.effectivePath().value_or(QString());
    if (path.startsWith(QLatin1String("file://"))) {
        const QString local = QUrl(path).toLocalFile();
        if (!local.isEmpty()) {
            path = local;
        } else {
            static const QRegularExpression filePrefix(QStringLiteral("^file:///?"));
            path.replace(filePrefix, QStringLiteral("/"));
        }
    }
    const bool drive = track.isDrive();
    const auto driveSource = [&] { return AudioSource::url(driveContentUrl(driveOrigin, track.remoteId()), headerMap); };
    if (!path.isEmpty()) {
        if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")) ||
            path.startsWith(QLatin1String("content://"))) {
            return AudioSource::url(path, headerMap);
        }
        if (!drive) {
            return AudioSource::file(path);
        }
        // A Drive track's path is either a bare file id or, for a copy on this
        // device, a file path.
        if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
            return driveSource();
        }
        // An absolute path, one with a backslash or one still starting with file: is the copy on
        // this device; a relative path with a slash still opens through Drive.
        if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.startsWith(QLatin1String("file:"))) {
            return AudioSource::file(path);
        }
        return driveSource();
    }
    // Without a path, a Drive track can still stream by its remote id.
    if (drive && !track.remoteId().isEmpty()) {
        return driveSource();
    }
    throw std::runtime_error(("No playable path for " + track.title()).toStdString());
}
