#pragma once

#include <QString>
#include <QStringList>

// Which files count as library media, and of which kind.
namespace MediaFilter {

// Lower-cased text after the last dot of the final path component; empty when the
// component has no dot or its only dot is its first character.
QString extension(const QString& name);

// The extensions of library media, lower case without dots, in their listing order.
const QStringList& audioExtensions();
const QStringList& videoExtensions();

bool isAudioExtension(const QString& extension);
bool isVideoExtension(const QString& extension);

} // namespace MediaFilter

bool isLibraryMedia(const QString& name, const QString& mimeType = QString());
bool isLibraryVideo(const QString& name, const QString& mimeType = QString());
// "video" or "audio".
QString mediaKindFor(const QString& name, const QString& mimeType = QString());
