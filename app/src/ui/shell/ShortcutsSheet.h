#pragma once

#include <QString>

#include <vector>

class Sheet;
class QWidget;

// The keys the window answers to, listed in a sheet that ? or F1 opens.
struct Shortcut {
    QString keys;
    QString action;
};

const std::vector<Shortcut>& windowShortcuts();
Sheet* makeShortcutsSheet(QWidget* window);
