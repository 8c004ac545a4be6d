#include "UrlLauncher.h"

#include <QDesktopServices>
#include <QGuiApplication>

bool Platform::openInBrowser(const QUrl& url) {
    // Without a graphical application there is no desktop to hand the address to.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}
