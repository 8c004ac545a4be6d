#pragma once

#include <QString>

#include <optional>

// Paths of files on this device, as tracks and offline copies name them.
namespace FilePaths {

// A "file://" address becomes the local path it names; any other text is returned as
// it is; empty or absent text gives none.
std::optional<QString> normalizeFilesystemPath(const std::optional<QString>& text);

// True when the text names a non-empty regular file on this device (never for web
// or content addresses).
bool localFileExists(const std::optional<QString>& text);

// What every path inside `folder` starts with: the cleaned folder and one separator
// ("/music/" for "/music" and "/music/", "/" for the root, "C:/" for a drive).
QString folderPrefix(const QString& folder);

// The canonical path of the regular file that `text` names when it lies inside
// `folder` (links resolved on both sides); none for anything else, so that a path
// read from a record can never make the program touch a file outside its own folders.
std::optional<QString> fileInsideFolder(const std::optional<QString>& text, const QString& folder);

} // namespace FilePaths
