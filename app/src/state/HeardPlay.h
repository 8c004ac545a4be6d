#pragma once

#include "models/Track.h"

#include <QObject>
#include <QPointer>

#include <functional>

class VidovaDodozaRazaruv;

// Waits until the handler's current track is really playing (playing, ready, no error)
// and then runs `heard` once. A track the player could not play (no sound device, a
// file it cannot read) never gets there; another track taking its place, or a failure,
// ends the wait. Owned by `owner`.
class HeardPlay : public QObject {
    Q_OBJECT
public:
    static void watch(VidovaDodozaRazaruv* handler, const Track& track, QObject* owner,
                      std::function<void()> heard);

private:
    HeardPlay(VidovaDodozaRazaruv* handler, QString trackId, QObject* owner, std::function<void()> heard);
    void check();

    QPointer<VidovaDodozaRazaruv> m_handler;
    QString m_trackId;
    std::function<void()> m_heard;
};
