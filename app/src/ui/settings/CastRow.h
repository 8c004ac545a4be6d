#pragma once

#include "ui/widgets/Sheet.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class AppState;

// The settings entry "Casting": a tap asks the casting bridge again and says what it found.
class CastRow : public SheetRow {
    Q_OBJECT
public:
    explicit CastRow(AppState& state, QWidget* parent = nullptr);

private:
    static QCoro::Task<> check(QPointer<CastRow> self);

    AppState& m_state;
};
