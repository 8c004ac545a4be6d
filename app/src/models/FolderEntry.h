#pragma once

#include <QString>

#include <optional>

// One row of a folder listing of any source.
struct FolderEntry {
    QString name;
    bool isFolder = false;
    QString id; // full path for local and Dropbox entries, the item id for Drive and OneDrive
    std::optional<QString> mime;
    QString sourceType;
    std::optional<QString> mediaKind; // "audio" or "video" for files
    std::optional<qint64> size;

    bool operator==(const FolderEntry&) const = default;
};
