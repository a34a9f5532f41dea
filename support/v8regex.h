// V8Regex: a compact backtracking regular-expression engine that compiles a pattern into a byte
// program of nodes and runs it over NUL-terminated texts. Failures are reported on an Error.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

class Error;

class V8Regex
{
public:
    V8Regex() = default;
    ~V8Regex();
    V8Regex(const V8Regex &) = delete;
    V8Regex &operator=(const V8Regex &) = delete;

    void compile(const char *pattern, Error *e);
    int match(const char *text, Error *e);

    // Slot 0 of the last successful match; null before a successful compile.
    const char *matchBegin() const;
    const char *matchEnd() const;

    // Groups 1-9 of the last successful match (null when the group took no part).
    const char *groupBegin(int n) const;
    const char *groupEnd(int n) const;

private:
    struct Program;

    struct Frame
    {
        enum Kind : int
        {
            Mark,  // below a fork's choices: reaching it means the fork failed here
            Alt,   // the next alternative of a branch
            Count, // the next shorter run of a star or plus
            Undo,  // a group position to put back
        };
        int kind;
        int slot;
        const char *node;
        const char *pos;
        long count;
    };

    // Compiler steps.
    char *reg(int paren, int *flagp);
    char *regbranch(int *flagp);
    char *regpiece(int *flagp);
    char *regatom(int *flagp);
    char *regnode(int op);
    void regc(int b);
    void reginsert(int op, char *opnd);
    void regtail(char *p, const char *val);
    void regoptail(char *p, const char *val);
    void NumberForks();

    // Matcher steps.
    int regtry(const char *at);
    int regmatch(const char *scan);
    long regrepeat(const char *node, const char *at) const;
    static const char *regnext(const char *p);
    static char *regnext(char *p);

    bool Failed(const char *node, const char *at) const;
    void MarkFailed(const char *node, const char *at);

    void regerror(const char *text);

    Program *prog = nullptr;

    // State of one compile or match.
    Error *err = nullptr;
    const char *regparse = nullptr;
    int regnpar = 0;
    char regdummy = 0;
    char *regcode = nullptr;
    long regsize = 0;
    const char *reginput = nullptr;
    const char *regbol = nullptr;
    const char **regstartp = nullptr;
    const char **regendp = nullptr;

    // Failure memo: a node at a text position that failed once fails again (the rest of the
    // program is fixed and nothing looks back at captures), so each fork is explored at most
    // once per position and no pattern takes exponential time.
    std::vector<int32_t> forkIndex; // by program offset, -1 for nodes that do not fork
    int forkCount = 0;
    long textLength = 0;
    std::vector<uint64_t> memo;           // one bit per fork and position
    std::unordered_set<uint64_t> memoBig; // the same, sparse, for long texts
    bool memoUsed = false;
    std::vector<Frame> stack;
};
