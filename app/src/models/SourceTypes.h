#pragma once

#include <QString>

// Where a track's file lives. Device-local sources are this device and iCloud.
namespace SourceType {
inline const QString gdrive = QStringLiteral("gdrive");
inline const QString dropbox = QStringLiteral("dropbox");
inline const QString onedrive = QStringLiteral("onedrive");
inline const QString icloud = QStringLiteral("icloud");
inline const QString rivovad = QStringLiteral("rivovad");
inline const QString localImport = QStringLiteral("local_import");

inline bool isDeviceLocal(const QString& type) {
    return type == localImport || type == icloud;
}

// The name shown to users for a source-type id; unknown ids show as themselves.
QString label(const QString& type);
} // namespace SourceType

namespace MediaKind {
inline const QString audio = QStringLiteral("audio");
inline const QString video = QStringLiteral("video");
} // namespace MediaKind
