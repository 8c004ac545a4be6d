/*
 * A settings row whose click runs a detached coroutine that refreshes casting and reports the cast
 * controller's status in a snack bar.
 */
#include "CastRow.h"

#include "core/Guard.h"
#include "playback/CastController.h"
#include "state/AppState.h"
#include "ui/widgets/SnackBar.h"

CastRow::CastRow(AppState& state, QWidget* parent)
    : SheetRow(IconKind::cast, QStringLiteral("Casting"), QStringLiteral("Chromecast / AirPlay"), parent),
      m_state(state) {
    setObjectName(QStringLiteral("castRow"));
    connect(this, &QAbstractButton::clicked, this,
            [this] { startDetached(check(this), QStringLiteral("CastRow")); });
}

QCoro::Task<> CastRow::check(QPointer<CastRow> self) {
    // Taken before the await; if the row is destroyed meanwhile, the guarded pointer turns null
    // and no snack bar shows.
    AppState& state = self->m_state;
    co_await state.refreshCast();
    if (self) {
        SnackBar::show(self, state.castController().statusText());
    }
}
