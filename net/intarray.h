// IntArray: a growable array of ints whose new cells take a fill value; it remembers the highest
// count ever stored. Holds the interface indexes of NetUtils' enumeration.
#pragma once

class IntArray
{
public:
    explicit IntArray(int capacity = 0, int fill = 0);
    ~IntArray();
    IntArray(const IntArray &) = delete;
    IntArray &operator=(const IntArray &) = delete;

    // The cell, grown into (to one and a half times the position, at least position + 1).
    int &operator[](int i);
    int Capacity() const { return capacity; }
    int Count() const { return count; }
    void SetCount(int n)
    {
        if (n > count)
            count = n;
    }
    int Fill() const { return fill; }

private:
    void GrowTo(int n);

    int capacity = 0;
    int *cells = nullptr;
    int count = 0;
    int fill = 0;
};
