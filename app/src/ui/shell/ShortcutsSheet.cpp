/*
 * Holds the fixed list of window shortcuts and builds a sheet showing that list as a two-column
 * grid, keys on the left and what they do on the right. The sheet is returned unopened, so the
 * caller decides when to open it.
 */
#include "ShortcutsSheet.h"

#include "ui/theme/AppTheme.h"
#include "ui/widgets/Sheet.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

// The list is built once, on the first call, and the returned reference stays valid for the rest
// of the program; its order is the row order of the sheet.
const std::vector<Shortcut>& windowShortcuts() {
    static const std::vector<Shortcut> list{
        {QStringLiteral("Space or Enter"), QStringLiteral("Press the focused button, card or switch")},
        {QStringLiteral("Space"),
         QStringLiteral("Play or pause, where the focused control does not take it")},
        {QStringLiteral("Media keys"), QStringLiteral("Play, pause, next and previous")},
        {QStringLiteral("Ctrl+→"), QStringLiteral("Next in the queue")},
        {QStringLiteral("Ctrl+←"), QStringLiteral("Previous in the queue")},
        {QStringLiteral("Ctrl+↑ / Ctrl+↓"), QStringLiteral("Volume up / down")},
        {QStringLiteral("M"), QStringLiteral("Mute or unmute")},
        {QStringLiteral("← / →"), QStringLiteral("Seek 5 s back / on (10 s in a video), in Now Playing")},
        {QStringLiteral("F"), QStringLiteral("Full screen on or off, for a video in Now Playing")},
        {QStringLiteral("Esc"), QStringLiteral("Leave full screen, close a sheet, or go back")},
        {QStringLiteral("Ctrl+F"), QStringLiteral("Search the library")},
        {QStringLiteral("? or F1"), QStringLiteral("These shortcuts")},
    };
    return list;
}

Sheet* makeShortcutsSheet(QWidget* window) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("shortcutsSheet"));
    QVBoxLayout* column = sheetColumn(content);
    auto* heading = new QLabel(QStringLiteral("Keyboard shortcuts"), content);
    setThemeRole(heading, ThemeRole::heading);
    heading->setContentsMargins(24, 8, 24, 12);
    column->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 24, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    int row = 0;
    // Each shortcut takes one row: its keys in bold accent colour, aligned to the top left so they
    // stay level with the first line of a wrapped action.
    for (const Shortcut& s : windowShortcuts()) {
        auto* keys = new QLabel(s.keys, content);
        keys->setFont(AppTheme::font(14, QFont::Bold));
        keys->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::accent().name()));
        auto* action = new QLabel(s.action, content);
        action->setWordWrap(true);
        grid->addWidget(keys, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(action, row, 1);
        ++row;
    }
    // Column 1 takes all the spare width, so column 0 stays as narrow as its widest key label.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    // The content widget is handed to the sheet with default options.
    return new Sheet(window, content, Sheet::Options{});
}
