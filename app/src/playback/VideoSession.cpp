// Placeholder until the libmpv video session lands: every open fails plainly.
#include "playback/VideoSession.h"

#include <QFileInfo>

#include <stdexcept>

namespace {
const std::optional<Track> kNoTrack;
const std::optional<QString> kNoError;
} // namespace

VideoSession::VideoSession(KeepAwake*, Options, QObject* parent) : QObject(parent) {}
VideoSession::~VideoSession() = default;

QCoro::Task<> VideoSession::open(Track, bool, HeaderMap, QString) {
    throw std::runtime_error("Video playback is not available in this build");
    co_return;
}
QCoro::Task<> VideoSession::stop(bool) { co_return; }
QCoro::Task<> VideoSession::play() { co_return; }
QCoro::Task<> VideoSession::pause() { co_return; }
QCoro::Task<> VideoSession::seek(Duration) { co_return; }
QCoro::Task<> VideoSession::togglePlay() { co_return; }
bool VideoSession::isPlaying() const { return false; }
VideoSession::Duration VideoSession::position() const { return {}; }
VideoSession::Duration VideoSession::duration() const { return {}; }
const std::optional<Track>& VideoSession::track() const { return kNoTrack; }
const std::optional<QString>& VideoSession::errorText() const { return kNoError; }
std::optional<QString> VideoSession::resolveUrl(const Track& track) {
    const std::optional<QString> path = track.effectivePath();
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    if (!path->startsWith(QLatin1String("http")) && !QFileInfo::exists(*path)) {
        return std::nullopt;
    }
    return path;
}
void VideoSession::notifyFullscreen(bool fullscreen) {
    emit changed();
    emit fullscreenChanged(fullscreen);
}
