#pragma once

#include "platform/FileDialogs.h"

#include <QList>

#include <stdexcept>

// Answers the file dialogs with prepared choices, or fails like a broken dialog.
class ScriptedDialogs : public FileDialogs {
public:
    QStringList answer;
    std::optional<QString> directory;
    int failures = 0; // how many of the next open calls throw
    QList<QStringList> filters;

    QCoro::Task<QStringList> openFiles(QString, QStringList extensions, bool) override {
        filters << extensions;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("portal not available");
        }
        // Copies: GCC 12 moves a member named in co_return out of the object.
        QStringList files = answer;
        co_return files;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory(QString) override {
        std::optional<QString> chosen = directory;
        co_return chosen;
    }
};
