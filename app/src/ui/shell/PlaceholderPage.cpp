/*
 * Lays out a title label 56 pixels high, with a muted "not built yet" line centred in the space
 * below it.
 */
#include "PlaceholderPage.h"

#include "ui/theme/AppTheme.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("placeholderPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16);
    auto* heading = new QLabel(title, this);
    heading->setFixedHeight(56);
    setThemeRole(heading, ThemeRole::title);
    column->addWidget(heading);
    // Equal stretches above and below keep the text in the middle of the remaining height.
    column->addStretch();
    auto* text = new QLabel(QStringLiteral("This page is not built yet."), this);
    text->setAlignment(Qt::AlignCenter);
    setThemeRole(text, ThemeRole::muted);
    column->addWidget(text);
    column->addStretch();
}
