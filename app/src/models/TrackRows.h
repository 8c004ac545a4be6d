#pragma once

#include "models/Track.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

// A list handed to screens: shared, and never changed after it was handed out.
using TrackList = std::shared_ptr<const std::vector<Track>>;

// Some tracks of one list, named by their places in it: a search result that shares
// the list's track handles instead of copying them. Copying 100,000 handles touches
// 100,000 reference counts that the cache no longer holds; a row number is 4 bytes
// of one array. The rows are read against the list they were made from, which this
// value keeps alive: a list replaced since then (a patched play count) never shows
// through rows made for another.
class TrackRows {
public:
    using Rows = std::shared_ptr<const std::vector<std::uint32_t>>;

    // No rows.
    TrackRows();
    // Every track of `list`, in its order.
    explicit TrackRows(TrackList list);
    // The tracks at `rows` of `list`, in that order. Every row is a place in `list`.
    TrackRows(TrackList list, Rows rows);

    std::size_t size() const { return m_rows ? m_rows->size() : m_list->size(); }
    bool empty() const { return size() == 0; }
    const Track& operator[](std::size_t i) const { return (*m_list)[place(i)]; }
    // The place in list() of the i-th row.
    std::size_t place(std::size_t i) const { return m_rows ? (*m_rows)[i] : i; }

    const TrackList& list() const { return m_list; }
    // Null when every track of the list is a row.
    const Rows& rows() const { return m_rows; }
    // The same places and the same list length: rows whose tracks stand where they
    // stood, so a view may repaint them instead of starting over.
    bool samePlacesAs(const TrackRows& other) const;

    // The same places read against `list`, which must be as long as list().
    TrackRows over(TrackList list) const;
    // These rows with the track at `place` of list() in or out, keeping the order of
    // places (rows made by a scan are in that order).
    TrackRows withPlace(std::size_t place, bool in) const;

    // Copies of the handles, for a queue: built when a row is played, never per key.
    std::vector<Track> slice(std::size_t from, std::size_t to) const;
    std::vector<Track> toVector() const { return slice(0, size()); }
    // The rows as a list of their own; every row of a list is that list, uncopied.
    TrackList toList() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Track;
        using difference_type = std::ptrdiff_t;
        using pointer = const Track*;
        using reference = const Track&;

        const_iterator() = default;
        const_iterator(const TrackRows* rows, std::size_t i) : m_of(rows), m_i(i) {}
        reference operator*() const { return (*m_of)[m_i]; }
        pointer operator->() const { return &(*m_of)[m_i]; }
        const_iterator& operator++() {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_i;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }

    private:
        const TrackRows* m_of = nullptr;
        std::size_t m_i = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    TrackList m_list;
    Rows m_rows;
};

// Lets go of `rows`, and of their list on a worker when this was the last hold on a
// large one (see core/ReleaseOffThread.h).
void releaseOffThread(TrackRows&& rows);
