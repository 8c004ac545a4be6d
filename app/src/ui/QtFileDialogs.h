#pragma once

#include "platform/FileDialogs.h"

// The platform's own file dialogs through Qt.
class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<QStringList> openFiles(QString title, QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> chooseDirectory(QString title) override;
};
