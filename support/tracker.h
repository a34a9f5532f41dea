// Tracker: the threshold grid of performance-tracking reports, one row per tracked quantity and
// one column per tracking level (-1 to 5).
#pragma once

using TrackerType = int; // a grid row, 0 to 60

class Tracker
{
public:
    static constexpr int Rows = 61;
    static constexpr int Levels = 7;

    explicit Tracker(int level = 0) : level(level) {}

    // Clamps the level to -1..5 (kept), then whether value reaches the row's threshold.
    int Over(TrackerType row, int value);
    static int UsersToLevel(int users);
    int Level() const { return level; }
    void SetLevel(int l) { level = l; }

private:
    int level;
    static const int grid[Rows][Levels];
};
