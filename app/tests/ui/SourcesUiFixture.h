#pragma once

#include "../state/CloudStateFixture.h"
#include "UiFixture.h"

#include "api/ApiClient.h"
#include "support/MediaFiles.h"
#include "support/ScriptedDialogs.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

// Our own account server with one signed-in account, the program's state on it (audio
// on the scripted player), file dialogs that answer with prepared choices, and the
// cloud stand-ins on loopback ports.
struct SourcesUi {
    SourcesUi() : f(server.baseUrl()) {
        f.state.dialogs = &dialogs;
        f.rebuild(server.baseUrl());
        s().setPersistDelays(5ms, 5ms);
        s().setIndexProgressInterval(10ms);
        if (!server.isRunning()) {
            return; // the test's first assertion reports it
        }
        runTask(s().bootstrap());
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(email, password, QStringLiteral("Tester"), QStringLiteral("laptop")));
        runTask(s().login(email, password));
    }

    AppState& s() { return f.s(); }

    // A folder on this device holding the given files (WAV tones for audio names,
    // a few bytes for others) under the fixture's private folder.
    QString deviceFolder(const QString& name, const QStringList& files) {
        const QString root = f.state.dir.filePath(QStringLiteral("device/") + name);
        for (const QString& file : files) {
            const QString path = root + QLatin1Char('/') + file;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(file.endsWith(QLatin1String(".wav")) ? makeWav(8000, 1, 800)
                                                           : QByteArray("not really"));
        }
        QDir().mkpath(root);
        return root;
    }

    const QString email = QStringLiteral("sam@example.com");
    const QString password = QStringLiteral("correct horse");
    LocalAccountServer server;
    ScriptedDialogs dialogs;
    PlaybackFixture f;
    CloudStandIns clouds;
};

// A window with the navigator the program shows its screens in, `base` at the bottom.
struct ScreenWindow {
    explicit ScreenWindow(QWidget* base, QSize size = QSize(900, 700)) {
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        nav->setBase(base);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    Navigator* nav;
};

// The dialog of the program's look that is open now, with this object name (any when empty).
inline AppDialog* openAppDialog(const QString& name = QString()) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<AppDialog*>(w);
            d && d->isVisible() && (name.isEmpty() || d->objectName() == name)) {
            return d;
        }
    }
    return nullptr;
}

// The sheet row with this label in the sheet on show.
inline SheetRow* sheetRow(QWidget* window, const QString& label) {
    Sheet* sheet = Sheet::current(window);
    if (!sheet) {
        return nullptr;
    }
    for (SheetRow* row : sheet->findChildren<SheetRow*>()) {
        if (row->label() == label) {
            return row;
        }
    }
    return nullptr;
}

inline QString snackText(QWidget* window) {
    SnackBar* bar = SnackBar::current(window);
    return bar ? bar->text() : QString();
}
