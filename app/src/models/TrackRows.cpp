/*
 * Implements TrackRows, a view of a shared track list, either whole (null rows) or through a
 * shared array of places in that list. The list is never null, and over() and withPlace() build
 * new values instead of changing one. releaseOffThread passes the list on after the rows let go of
 * it.
 */
#include "TrackRows.h"

#include "core/ReleaseOffThread.h"

#include <algorithm>
#include <cassert>
#include <utility>

TrackRows::TrackRows() : m_list(std::make_shared<const std::vector<Track>>()) {}

// A null list becomes an empty one, so size() and operator[] never read through null.
TrackRows::TrackRows(TrackList list)
    : m_list(list ? std::move(list) : std::make_shared<const std::vector<Track>>()) {}

TrackRows::TrackRows(TrackList list, Rows rows) : TrackRows(std::move(list)) {
    m_rows = std::move(rows);
    // Checked in debug builds only.
    assert(!m_rows || std::all_of(m_rows->begin(), m_rows->end(),
                                  [this](std::uint32_t row) { return row < m_list->size(); }));
}

bool TrackRows::samePlacesAs(const TrackRows& other) const {
    if (!m_rows || !other.m_rows) {
        // Two whole lists of one length say nothing about where their tracks stand.
        return m_rows == other.m_rows && m_list == other.m_list;
    }
    // Rows are only shared by moving them over to a patched list (over()).
    return m_rows == other.m_rows && m_list->size() == other.m_list->size();
}

TrackRows TrackRows::over(TrackList list) const {
    assert(list && list->size() == m_list->size());
    return TrackRows(std::move(list), m_rows);
}

// A whole list is first spelled out as rows 0 to n-1. The rows must be sorted for lower_bound to
// work. For example, rows {0,2,5} with place 3 put in give {0,2,3,5}; putting place 2 in changes
// nothing and returns this value.
TrackRows TrackRows::withPlace(std::size_t place, bool in) const {
    std::vector<std::uint32_t> next;
    if (m_rows) {
        next = *m_rows;
    } else {
        next.resize(m_list->size());
        for (std::size_t i = 0; i < next.size(); ++i) {
            next[i] = static_cast<std::uint32_t>(i);
        }
    }
    const auto row = static_cast<std::uint32_t>(place);
    const auto at = std::lower_bound(next.begin(), next.end(), row);
    const bool there = at != next.end() && *at == row;
    if (in && !there) {
        next.insert(at, row);
    } else if (!in && there) {
        next.erase(at);
    } else {
        return *this;
    }
    return TrackRows(m_list, std::make_shared<const std::vector<std::uint32_t>>(std::move(next)));
}

std::vector<Track> TrackRows::slice(std::size_t from, std::size_t to) const {
    // `to` is clamped to size() but `from` is not; any from >= to gives an empty result.
    to = std::min(to, size());
    std::vector<Track> out;
    if (from >= to) {
        return out;
    }
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        out.push_back((*this)[i]);
    }
    return out;
}

TrackList TrackRows::toList() const {
    if (!m_rows) {
        return m_list;
    }
    return std::make_shared<const std::vector<Track>>(toVector());
}

void releaseOffThread(TrackRows&& rows) {
    TrackList list = rows.list();
    // The rows are emptied before the list is passed on, so they no longer hold it and the
    // worker's release can be the last one.
    rows = TrackRows();
    releaseOffThread(std::move(list));
}
