// The matching of moved files during reconcile: the digest match of "client-ExactMatch", and the
// line comparison of a "client-OpenMatch" transfer with its candidates (client/clientmatch.cc).
#pragma once

class Client;
class ClientFile;
class Error;
class StrPtr;

void clientExactMatch(Client *client, Error *e);
void clientOpenMatch(Client *client, ClientFile *f, Error *e);
void clientCloseMatch(Client *client, ClientFile *f, Error *e);
void clientAckMatch(Client *client, Error *e);

// How many comparisons one close runs at once for the "threads" value: at most 32, 1 when
// absent; below 2 the handler's thread compares alone.
int clientMatchThreads(const StrPtr *threads);

// The line counts a candidate must lie within to be compared with a base of `lines` lines, for
// the "matchlines" percentage (clamped to 1-100); both 0 when absent or 0: nothing is filtered.
struct ClientMatchBounds
{
    long long lower = 0;
    long long upper = 0;
};
ClientMatchBounds clientMatchBounds(long long lines, const StrPtr *matchlines);

// Whether a pairing sharing `lower` of the `upper` lines reaches "matchlines" percent, so that
// its candidate is not offered again.
bool clientMatchAccepted(long long lower, long long upper, long long matchlines);

// The comparison threads the last content match on this thread started, and the most that ran
// at once.
struct ClientMatchRun
{
    int started = 0;
    int peak = 0;
};
ClientMatchRun clientLastMatchRun();
