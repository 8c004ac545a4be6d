/*
 * Opens the platform's native file dialogs through QFileDialog's static calls, which block until
 * the user closes them, so each coroutine completes without suspending. The extension list is
 * turned into one name filter, and a cancelled dialog becomes an empty list or nullopt.
 */
#include "QtFileDialogs.h"

#include <QFileDialog>

QCoro::Task<QStringList> QtFileDialogs::openFiles(QString title, QStringList extensions, bool multiple) {
    QString filter;
    if (!extensions.isEmpty()) {
        QStringList patterns;
        for (const QString& ext : extensions) {
            // Each extension is listed in its given case and in upper case, so ["mp3"] gives the
            // filter "Media files (*.mp3 *.MP3)".
            patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
        }
        filter = QStringLiteral("Media files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    QStringList files;
    if (multiple) {
        files = QFileDialog::getOpenFileNames(nullptr, title, QString(), filter);
    } else if (const QString one = QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
               !one.isEmpty()) {
        files << one;
    }
    co_return files;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseDirectory(QString title) {
    const QString dir = QFileDialog::getExistingDirectory(nullptr, title);
    // A cancelled dialog returns an empty path, which is mapped to nullopt.
    co_return dir.isEmpty() ? std::nullopt : std::optional<QString>(dir);
}
