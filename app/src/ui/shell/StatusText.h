#pragma once

#include "state/AppState.h"

#include <QString>

// What a screen reports after an operation: the status message the operation left,
// or the screen's fallback when there is none.
inline QString statusOr(const AppState& state, const QString& fallback) {
    return state.statusMessage().value_or(fallback);
}
