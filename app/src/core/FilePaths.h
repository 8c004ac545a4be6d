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

} // namespace FilePaths
