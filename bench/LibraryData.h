#pragma once

#include "models/Track.h"

#include <vector>

// A library that looks like a real one: artists with several albums, albums with
// about a dozen tracks, on-device files beside cloud and hosted ones.
std::vector<Track> makeLibrary(int count, unsigned seed = 42);

// Server-side changes to `library`: `changed` existing tracks with new play counts
// and favourites, plus `added` new tracks.
std::vector<Track> makeDelta(const std::vector<Track>& library, int changed, int added, unsigned seed = 7);
