#pragma once

#include <QString>

// Copies `source` to `destination` (replaced when it exists) the cheapest way the
// file system allows: a clone sharing the source's blocks, else a copy made inside the
// kernel, else through a buffer. Returns the reason it failed, empty on success; a
// failed copy leaves no file behind.
QString copyFileFast(const QString& source, const QString& destination);
