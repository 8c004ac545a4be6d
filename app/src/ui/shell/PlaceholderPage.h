#pragma once

#include <QWidget>

// A tab whose page is not built yet: its title and a plain line saying so.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString& title, QWidget* parent = nullptr);
};
