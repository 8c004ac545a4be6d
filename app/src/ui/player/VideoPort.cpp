/*
 * Finds and replaces the port kept as a direct child of AppState under one fixed object name.
 */
#include "VideoPort.h"

#include "state/AppState.h"

namespace {
const QString kObjectName = QStringLiteral("videoPort");
}

VideoPort* VideoPort::of(const AppState& state) {
    return state.findChild<VideoPort*>(kObjectName, Qt::FindDirectChildrenOnly);
}

void VideoPort::attach(AppState& state, VideoPort* port) {
    if (VideoPort* old = of(state)) {
        old->deleteLater();
        // The name is cleared now so that of() skips the old port before deleteLater removes it.
        old->setObjectName(QString());
    }
    port->setObjectName(kObjectName);
    port->setParent(&state);
}
