#pragma once

#include <QUrl>

namespace Platform {
// Hands `url` to the user's default browser (or the handler of its scheme); false
// when nothing could be started.
bool openInBrowser(const QUrl& url);
} // namespace Platform
