// Snake: one run of matching tokens in the two sequences, a link of DiffAnalyze's result list.
// Self-contained.
#pragma once

struct Snake
{
    Snake *next = nullptr;
    int x = 0; // start in sequence A
    int u = 0; // end in A, exclusive
    int y = 0; // start in sequence B
    int v = 0; // end in B, exclusive
};
