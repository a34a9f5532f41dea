// StrDictIndex: a hash index from a variable name (to its NUL) to the first position that holds
// it, for the array dictionaries once they are too large to scan. The owner keeps the names and
// hands them over by position; the index keeps positions, hashes and duplicate counts only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

class StrDictIndex
{
public:
    // Below this many variables a straight scan is faster than hashing.
    static constexpr int Threshold = 16;

    bool Active() const { return active; }
    void Deactivate() { active = false; }

    // Eight bytes a step: names are short, and a byte-at-a-time hash is a chain of multiplies.
    static unsigned Hash(const char *s)
    {
        size_t n = std::strlen(s);
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n >= 8; s += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 29;
        }
        if (n) {
            uint64_t w = 0;
            std::memcpy(&w, s, n);
            h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        }
        h ^= h >> 32;
        return static_cast<unsigned>(h);
    }

    // Indexes positions 0 to count - 1.
    template <class NameAt> void Build(int count, NameAt nameAt)
    {
        unsigned capacity = 64;
        while (capacity < 2u * static_cast<unsigned>(count) + 2)
            capacity *= 2;
        Resize(capacity);
        active = true;
        for (int pos = 0; pos < count; ++pos)
            Add(pos, nameAt);
    }

    // The first position holding the name, or -1.
    template <class NameAt> int Find(const char *name, NameAt nameAt) const
    {
        unsigned h = Hash(name);
        for (unsigned i = h & mask;; i = (i + 1) & mask) {
            const Entry &e = table[i];
            if (e.first < 0)
                return -1;
            if (e.hash == h && std::strcmp(nameAt(e.first), name) == 0)
                return e.first;
        }
    }

    // Records the newest position.
    template <class NameAt> void Add(int pos, NameAt nameAt)
    {
        if (2 * (used + 1) > capacity)
            Rehash(capacity * 2);
        const char *name = nameAt(pos);
        unsigned h = Hash(name);
        unsigned i = h & mask;
        for (;; i = (i + 1) & mask) {
            Entry &e = table[i];
            if (e.first < 0)
                break;
            if (e.hash == h && std::strcmp(nameAt(e.first), name) == 0) {
                ++e.count;
                return;
            }
        }
        table[i] = Entry{h, pos, 1};
        ++used;
    }

    // Call before the owner drops position pos and moves its last position into it.
    template <class NameAt> void Remove(int pos, int last, NameAt nameAt)
    {
        const char *gone = nameAt(pos);
        unsigned i = Locate(gone, nameAt);
        Entry &e = table[i];
        if (e.count == 1) {
            Erase(i);
        } else {
            --e.count;
            if (e.first == pos)
                e.first = NextFirst(gone, pos, last, nameAt);
        }
        if (pos == last)
            return;
        Entry &moved = table[Locate(nameAt(last), nameAt)];
        if (moved.first == last || pos < moved.first)
            moved.first = pos;
    }

private:
    struct Entry
    {
        unsigned hash;
        int first; // -1: empty slot
        int count; // positions holding the name
    };
    static constexpr Entry Empty = {0, -1, 0};

    void Resize(unsigned wanted)
    {
        Fresh(std::max(wanted, capacity));
        used = 0;
    }

    // A table of empty slots: every byte 0xFF makes `first` -1, and nothing else of an empty
    // slot is read.
    void Fresh(unsigned size)
    {
        if (size != capacity) {
            table.reset(new Entry[size]);
            capacity = size;
            mask = size - 1;
        }
        std::memset(static_cast<void *>(table.get()), 0xFF, size * sizeof(Entry));
    }

    void Rehash(unsigned size)
    {
        std::unique_ptr<Entry[]> old(table.release());
        unsigned oldCapacity = capacity;
        capacity = 0;
        Fresh(size);
        for (unsigned k = 0; k < oldCapacity; ++k) {
            const Entry &e = old[k];
            if (e.first < 0)
                continue;
            unsigned i = e.hash & mask;
            while (table[i].first >= 0)
                i = (i + 1) & mask;
            table[i] = e;
        }
    }

    template <class NameAt> unsigned Locate(const char *name, NameAt nameAt) const
    {
        unsigned h = Hash(name);
        unsigned i = h & mask;
        while (!(table[i].hash == h && std::strcmp(nameAt(table[i].first), name) == 0))
            i = (i + 1) & mask;
        return i;
    }

    // The lowest position other than pos holding the name, as it will be once last moves to pos.
    template <class NameAt> int NextFirst(const char *name, int pos, int last, NameAt nameAt) const
    {
        for (int q = 0; q <= last; ++q)
            if (q != pos && std::strcmp(nameAt(q), name) == 0)
                return q == last ? pos : q;
        return -1;
    }

    // Backward-shift deletion keeps every probe chain unbroken.
    void Erase(unsigned i)
    {
        for (unsigned j = (i + 1) & mask; table[j].first >= 0; j = (j + 1) & mask) {
            unsigned home = table[j].hash & mask;
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                table[i] = table[j];
                i = j;
            }
        }
        table[i] = Empty;
        --used;
    }

    std::unique_ptr<Entry[]> table;
    unsigned capacity = 0;
    unsigned mask = 0;
    unsigned used = 0;
    bool active = false;
};
