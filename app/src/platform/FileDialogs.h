#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// The platform's file-open and directory dialogs.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Existing files only. `extensions` (without dots) filters the choice; empty shows all
    // files. Throws when the dialog cannot be shown; a cancelled dialog gives no files.
    virtual QCoro::Task<QStringList> openFiles(QString title, QStringList extensions, bool multiple) = 0;
    virtual QCoro::Task<std::optional<QString>> chooseDirectory(QString title) = 0;
};
