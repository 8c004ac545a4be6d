#pragma once

#include "models/Track.h"

#include <QStringList>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <vector>

// The argument of the library merge. Plain values only, so it can be handed to a worker thread.
struct LibraryMergeArgs {
    std::vector<Track> existing; // the device's current library
    std::vector<Track> delta;    // tracks returned by the server (all of them in a full sync)
    QStringList deleted;         // ids the server reports as deleted
    bool full = false;           // the server's answer replaces the library
    QString apiBase;             // makes hosted-storage paths absolute

    // {"existing", "delta", "deleted", "full", "apiBase"} in this order.
    boost::json::object toMap() const;
    // "existing", "delta" and "deleted" must be lists, the first two of objects;
    // anything else throws RecordFormatError.
    static LibraryMergeArgs fromMap(const boost::json::object& map);
};

// Merges the server's answer into the device's library and sorts the result by
// lower-cased title. Device-only data (local paths, offline copies, on-device
// tracks) survives even a full sync. Pure; safe on a worker thread.
std::vector<Track> mergeAndSortLibrary(const LibraryMergeArgs& args);

// Decodes a list of track objects; every element must be an object.
std::vector<Track> tracksFromJsonList(const boost::json::array& list);
