#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The program's icons, drawn as vector shapes so they look the same on every
// platform and at every scale (no icon theme is assumed to be installed).
enum class IconKind {
    home,
    homeOutlined,
    library,
    libraryOutlined,
    folder,
    folderOutlined,
    queueMusic,
    queueMusicOutlined,
    settings,
    settingsOutlined,
    sync,
    moreHoriz,
    heart,
    heartOutline,
    album,
    person,
    checklist,
    plus,
    close,
    selectAll,
    playlistAdd,
    download,
    trash,
    play,
    pause,
    skipNext,
    skipPrevious,
    shuffle,
    repeat,
    repeatOne,
    queue,
    fullscreen,
    fullscreenExit,
    subtitles,
    replay10,
    forward10,
    musicNote,
    film,
    equalizer,
    chevronRight,
    search,
    copy,
    google,
    lyrics,
    cast,
    info,
    refresh,
    logout,
    folderOpen,
    phone,
    cloud,
    cloudOutline,
    cloudUpload,
    archiveBox,
    apple,
    arrowBack,
    moreVert,
    // The settings screen's rows.
    dashboard,
    openInNew,
    server,
    shield,
    merge,
    history,
    pictureInPicture,
    playCircle,
    family,
    cloudSync,
    // The volume control.
    volumeUp,
    volumeDown,
    volumeOff,
};

namespace Icons {
// Paints the icon into `box` (drawn on a 24-unit grid scaled to the box).
void paint(QPainter& painter, const QRectF& box, IconKind kind, const QColor& color);
// An icon with normal and disabled looks in the given colour.
QIcon icon(IconKind kind, const QColor& color, int size = 24);
} // namespace Icons
