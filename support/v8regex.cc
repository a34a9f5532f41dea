// V8Regex: pattern compiler (two passes: size, then emit) and the backtracking matcher, which
// runs on an explicit stack with a failure memo. Errors go out as MsgSupp::RegexError.
#include "support/v8regex.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "msgs/msgsupp.h"
#include "support/error.h"

namespace {

// Opcodes of the byte program.
enum : int
{
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    WORDA = 12,
    WORDZ = 13,
    OPEN = 20,  // 21-29: group n
    CLOSE = 30, // 31-39
};

// Flags returned by the parse steps.
enum : int
{
    WORST = 0,
    HASWIDTH = 1, // cannot match the empty string
    SIMPLE = 2,   // one-character node, fit for STAR and PLUS
    SPSTART = 4,  // starts with * or +
};

constexpr int MAGIC = 156;
constexpr int NSUBEXP = 10;
constexpr long MAXSIZE = 32767;

inline int OP(const char *p)
{
    return static_cast<unsigned char>(*p);
}
inline int NEXT(const char *p)
{
    return (static_cast<unsigned char>(p[1]) << 8) | static_cast<unsigned char>(p[2]);
}
inline const char *OPERAND(const char *p)
{
    return p + 3;
}
inline char *OPERAND(char *p)
{
    return p + 3;
}

inline bool IsMult(char c)
{
    return c == '*' || c == '+' || c == '?';
}
inline bool IsWord(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}
inline bool EndsRun(char c)
{
    return c == '\0' || std::strchr("\n$().[^|*+?", c) != nullptr;
}

} // namespace

struct V8Regex::Program
{
    const char *startp[NSUBEXP];
    const char *endp[NSUBEXP];
    char regstart;       // every match starts with this character (0: unknown)
    char reganch;        // pattern starts with '^'
    const char *regmust; // every match contains this literal (null: none)
    int regmlen;
    char program[1]; // MAGIC, then the nodes
};

V8Regex::~V8Regex()
{
    std::free(prog);
}

void V8Regex::regerror(const char *text)
{
    if (err)
        err->Set(MsgSupp::RegexError) << text;
}

const char *V8Regex::matchBegin() const
{
    return prog ? prog->startp[0] : nullptr;
}

const char *V8Regex::matchEnd() const
{
    return prog ? prog->endp[0] : nullptr;
}

const char *V8Regex::groupBegin(int n) const
{
    return prog && n > 0 && n < NSUBEXP ? prog->startp[n] : nullptr;
}

const char *V8Regex::groupEnd(int n) const
{
    return prog && n > 0 && n < NSUBEXP ? prog->endp[n] : nullptr;
}

// ---- Compiler

void V8Regex::compile(const char *exp, Error *e)
{
    err = e;
    std::free(prog);
    prog = nullptr;
    forkIndex.clear();
    forkCount = 0;

    if (!exp) {
        regerror("NULL argument");
        return;
    }

    // First pass: size only.
    int flags;
    regparse = exp;
    regnpar = 1;
    regsize = 0;
    regcode = &regdummy;
    regc(MAGIC);
    if (!reg(0, &flags))
        return;
    if (regsize >= MAXSIZE) {
        regerror("regexp too big");
        return;
    }

    Program *r = static_cast<Program *>(std::malloc(sizeof(Program) + regsize));
    if (!r) {
        regerror("out of space");
        return;
    }
    std::memset(r, 0, sizeof(Program));

    // Second pass: emit.
    regparse = exp;
    regnpar = 1;
    regcode = r->program;
    regc(MAGIC);
    if (!reg(0, &flags)) {
        std::free(r);
        return;
    }

    // Shortcuts for the matcher, from a pattern of one alternative.
    const char *scan = r->program + 1;
    const char *after = regnext(scan);
    if (after && OP(after) == END) {
        scan = OPERAND(scan);
        if (OP(scan) == EXACTLY)
            r->regstart = *OPERAND(scan);
        else if (OP(scan) == BOL)
            r->reganch = 1;

        // A pattern starting with x* would be tried at every position; insist on its
        // longest literal first.
        if (flags & SPSTART) {
            const char *longest = nullptr;
            size_t len = 0;
            for (; scan; scan = regnext(scan)) {
                if (OP(scan) == EXACTLY && std::strlen(OPERAND(scan)) >= len) {
                    longest = OPERAND(scan);
                    len = std::strlen(OPERAND(scan));
                }
            }
            r->regmust = longest;
            r->regmlen = static_cast<int>(len);
        }
    }

    prog = r;
    NumberForks();
}

// Gives every node that can choose (branch with an alternative, star, plus) a memo row.
void V8Regex::NumberForks()
{
    forkIndex.assign(regsize, -1);
    const char *base = prog->program;
    const char *p = base + 1;
    const char *end = base + regsize;
    while (p < end) {
        int op = OP(p);
        if (op == STAR || op == PLUS) {
            forkIndex[p - base] = forkCount++;
        } else if (op == BRANCH) {
            const char *next = regnext(p);
            if (next && OP(next) == BRANCH)
                forkIndex[p - base] = forkCount++;
        }
        p += 3;
        if (op == EXACTLY || op == ANYOF || op == ANYBUT)
            p += std::strlen(p) + 1;
    }
}

// Parses alternatives: the body of a group, or the whole pattern when paren is 0.
char *V8Regex::reg(int paren, int *flagp)
{
    char *ret = nullptr;
    int parno = 0;
    int flags;

    *flagp = HASWIDTH;

    if (paren) {
        if (regnpar >= NSUBEXP) {
            regerror("too many ()");
            return nullptr;
        }
        parno = regnpar++;
        ret = regnode(OPEN + parno);
    }

    char *br = regbranch(&flags);
    if (!br)
        return nullptr;
    if (ret)
        regtail(ret, br);
    else
        ret = br;
    if (!(flags & HASWIDTH))
        *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;

    while (*regparse == '|' || *regparse == '\n') {
        regparse++;
        br = regbranch(&flags);
        if (!br)
            return nullptr;
        regtail(ret, br);
        if (!(flags & HASWIDTH))
            *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }

    char *ender = regnode(paren ? CLOSE + parno : END);
    regtail(ret, ender);
    if (regcode != &regdummy) {
        for (br = ret; br; br = regnext(br))
            regoptail(br, ender);
    }

    if (paren) {
        if (*regparse != ')') {
            regerror("unmatched ()");
            return nullptr;
        }
        regparse++;
    } else if (*regparse != '\0') {
        // Only a stray ')' can stop the top level early.
        regerror("unmatched ()");
        return nullptr;
    }
    return ret;
}

// One alternative: a sequence of pieces.
char *V8Regex::regbranch(int *flagp)
{
    *flagp = WORST;
    char *ret = regnode(BRANCH);
    char *chain = nullptr;
    while (*regparse != '\0' && *regparse != '|' && *regparse != '\n' && *regparse != ')') {
        int flags;
        char *latest = regpiece(&flags);
        if (!latest)
            return nullptr;
        *flagp |= flags & HASWIDTH;
        if (!chain)
            *flagp |= flags & SPSTART;
        else
            regtail(chain, latest);
        chain = latest;
    }
    if (!chain)
        regnode(NOTHING);
    return ret;
}

// An atom with an optional *, + or ?. Repeats of anything wider than one character are loops
// of branch, back and nothing nodes.
char *V8Regex::regpiece(int *flagp)
{
    int flags;
    char *ret = regatom(&flags);
    if (!ret)
        return nullptr;

    char op = *regparse;
    if (!IsMult(op)) {
        *flagp = flags;
        return ret;
    }
    if (!(flags & HASWIDTH) && op != '?') {
        regerror("*+ operand could be empty");
        return nullptr;
    }
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (flags & SIMPLE)) {
        reginsert(STAR, ret);
    } else if (op == '*') {
        // x* as (x&|), & meaning the whole again.
        reginsert(BRANCH, ret);
        regoptail(ret, regnode(BACK));
        regoptail(ret, ret);
        regtail(ret, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
        reginsert(PLUS, ret);
    } else if (op == '+') {
        // x+ as x(&|).
        char *next = regnode(BRANCH);
        regtail(ret, next);
        regtail(regnode(BACK), ret);
        regtail(next, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else {
        // x? as (x|).
        reginsert(BRANCH, ret);
        regtail(ret, regnode(BRANCH));
        char *next = regnode(NOTHING);
        regtail(ret, next);
        regoptail(ret, next);
    }
    regparse++;
    if (IsMult(*regparse)) {
        regerror("nested *?+");
        return nullptr;
    }
    return ret;
}

char *V8Regex::regatom(int *flagp)
{
    char *ret;
    int flags;

    *flagp = WORST;

    switch (*regparse) {
    case '^':
        regparse++;
        return regnode(BOL);
    case '$':
        regparse++;
        return regnode(EOL);
    case '.':
        regparse++;
        *flagp |= HASWIDTH | SIMPLE;
        return regnode(ANY);
    case '[': {
        regparse++;
        if (*regparse == '^') {
            ret = regnode(ANYBUT);
            regparse++;
        } else {
            ret = regnode(ANYOF);
        }
        if (*regparse == ']' || *regparse == '-')
            regc(*regparse++);
        while (*regparse != '\0' && *regparse != ']') {
            if (*regparse == '-') {
                regparse++;
                if (*regparse == ']' || *regparse == '\0') {
                    regc('-');
                } else {
                    int cls = static_cast<unsigned char>(regparse[-2]) + 1;
                    int clsend = static_cast<unsigned char>(regparse[0]);
                    if (cls > clsend + 1) {
                        regerror("invalid [] range");
                        return nullptr;
                    }
                    for (; cls <= clsend; cls++)
                        regc(cls);
                    regparse++;
                }
            } else {
                regc(*regparse++);
            }
        }
        regc('\0');
        if (*regparse != ']') {
            regerror("unmatched []");
            return nullptr;
        }
        regparse++;
        *flagp |= HASWIDTH | SIMPLE;
        return ret;
    }
    case '(':
        regparse++;
        ret = reg(1, &flags);
        if (!ret)
            return nullptr;
        *flagp |= flags & (HASWIDTH | SPSTART);
        return ret;
    case '?':
    case '+':
    case '*':
        regerror("?+* follows nothing");
        return nullptr;
    case '\\':
        if (regparse[1] == '\0') {
            regerror("trailing \\");
            return nullptr;
        }
        if (regparse[1] == '<' || regparse[1] == '>') {
            ret = regnode(regparse[1] == '<' ? WORDA : WORDZ);
            regparse += 2;
            return ret;
        }
        break; // an escaped character starts a run
    default:
        break;
    }

    // A run of ordinary characters, backslash escapes taken literally. When a repeat follows,
    // the run gives up its last character to it.
    const char *p = regparse;
    const char *last = p;
    int len = 0;
    while (!EndsRun(*p)) {
        if (*p == '\\') {
            if (p[1] == '\0' || p[1] == '<' || p[1] == '>')
                break;
            last = p;
            p += 2;
        } else {
            last = p;
            p++;
        }
        len++;
    }
    if (len > 1 && IsMult(*p)) {
        p = last;
        len--;
    }

    ret = regnode(EXACTLY);
    for (const char *q = regparse; q < p; q++) {
        if (*q == '\\')
            q++;
        regc(*q);
    }
    regc('\0');
    regparse = p;
    *flagp |= HASWIDTH;
    if (len == 1)
        *flagp |= SIMPLE;
    return ret;
}

char *V8Regex::regnode(int op)
{
    char *ret = regcode;
    if (ret == &regdummy) {
        regsize += 3;
        return ret;
    }
    *regcode++ = static_cast<char>(op);
    *regcode++ = 0;
    *regcode++ = 0;
    return ret;
}

void V8Regex::regc(int b)
{
    if (regcode != &regdummy)
        *regcode++ = static_cast<char>(b);
    else
        regsize++;
}

// Moves the operand up to make room for a node in front of it.
void V8Regex::reginsert(int op, char *opnd)
{
    if (regcode == &regdummy) {
        regsize += 3;
        return;
    }
    std::memmove(opnd + 3, opnd, regcode - opnd);
    regcode += 3;
    opnd[0] = static_cast<char>(op);
    opnd[1] = 0;
    opnd[2] = 0;
}

// Points the last node of a chain at val.
void V8Regex::regtail(char *p, const char *val)
{
    if (p == &regdummy)
        return;
    char *scan = p;
    for (;;) {
        char *temp = regnext(scan);
        if (!temp)
            break;
        scan = temp;
    }
    long offset = OP(scan) == BACK ? scan - val : val - scan;
    scan[1] = static_cast<char>((offset >> 8) & 0377);
    scan[2] = static_cast<char>(offset & 0377);
}

// regtail on the operand of a branch; nothing for other nodes.
void V8Regex::regoptail(char *p, const char *val)
{
    if (!p || p == &regdummy || OP(p) != BRANCH)
        return;
    regtail(OPERAND(p), val);
}

const char *V8Regex::regnext(const char *p)
{
    int offset = NEXT(p);
    if (offset == 0)
        return nullptr;
    return OP(p) == BACK ? p - offset : p + offset;
}

char *V8Regex::regnext(char *p)
{
    return const_cast<char *>(regnext(static_cast<const char *>(p)));
}

// ---- Matcher

int V8Regex::match(const char *string, Error *e)
{
    err = e;
    if (!prog || !string) {
        regerror("Null parameter");
        return 0;
    }

    // A failed match must not leave the slots of an earlier text behind.
    prog->startp[0] = prog->endp[0] = nullptr;

    if (prog->regmust && !std::strstr(string, prog->regmust))
        return 0;

    regbol = string;
    regstartp = prog->startp;
    regendp = prog->endp;
    textLength = static_cast<long>(std::strlen(string));
    memo.clear();
    memoBig.clear();
    memoUsed = false;

    if (prog->reganch)
        return regtry(string);

    const char *s = string;
    if (prog->regstart != '\0') {
        while ((s = std::strchr(s, prog->regstart)) != nullptr) {
            if (regtry(s))
                return 1;
            s++;
        }
    } else {
        do {
            if (regtry(s))
                return 1;
        } while (*s++ != '\0');
    }
    return 0;
}

int V8Regex::regtry(const char *at)
{
    for (int i = 0; i < NSUBEXP; i++)
        regstartp[i] = regendp[i] = nullptr;
    reginput = at;
    if (regmatch(prog->program + 1)) {
        regstartp[0] = at;
        regendp[0] = reginput;
        return 1;
    }
    regstartp[0] = regendp[0] = nullptr;
    return 0;
}

namespace {
// Above this many memo bits a dense table would cost more than the search it saves.
constexpr uint64_t DenseMemoLimit = uint64_t{1} << 27;
} // namespace

bool V8Regex::Failed(const char *node, const char *at) const
{
    if (!memoUsed)
        return false;
    uint64_t bit = static_cast<uint64_t>(forkIndex[node - prog->program]) * (textLength + 1) +
                   static_cast<uint64_t>(at - regbol);
    if (!memo.empty())
        return (memo[bit >> 6] >> (bit & 63)) & 1;
    return memoBig.count(bit) != 0;
}

void V8Regex::MarkFailed(const char *node, const char *at)
{
    uint64_t bits = static_cast<uint64_t>(forkCount) * (textLength + 1);
    if (!memoUsed) {
        memoUsed = true;
        if (bits <= DenseMemoLimit)
            memo.assign((bits + 63) / 64, 0);
    }
    uint64_t bit = static_cast<uint64_t>(forkIndex[node - prog->program]) * (textLength + 1) +
                   static_cast<uint64_t>(at - regbol);
    if (!memo.empty())
        memo[bit >> 6] |= uint64_t{1} << (bit & 63);
    else
        memoBig.insert(bit);
}

// Runs the program from scan at reginput. Alternatives are tried in pattern order, runs of a
// star or plus longest first; the first way that reaches the end wins and leaves reginput there.
int V8Regex::regmatch(const char *scan)
{
    const char *input = reginput;
    stack.clear();

    for (;;) {
        bool ok = true;
        if (!scan) {
            ok = false; // a program without its end node
        } else {
            const char *next = regnext(scan);
            int op = OP(scan);
            switch (op) {
            case BOL:
                ok = input == regbol;
                break;
            case EOL:
                ok = *input == '\0';
                break;
            case WORDA:
                ok = IsWord(*input) && !(input > regbol && IsWord(input[-1]));
                break;
            case WORDZ:
                ok = !IsWord(*input);
                break;
            case ANY:
                ok = *input != '\0';
                input++;
                break;
            case EXACTLY: {
                const char *opnd = OPERAND(scan);
                size_t len = std::strlen(opnd);
                ok = *opnd == *input && std::strncmp(opnd, input, len) == 0;
                input += len;
                break;
            }
            case ANYOF:
                ok = *input != '\0' && std::strchr(OPERAND(scan), *input) != nullptr;
                input++;
                break;
            case ANYBUT:
                ok = *input != '\0' && std::strchr(OPERAND(scan), *input) == nullptr;
                input++;
                break;
            case NOTHING:
            case BACK:
                break;
            case BRANCH:
                if (!next || OP(next) != BRANCH) {
                    next = OPERAND(scan); // no choice to make
                    break;
                }
                if (Failed(scan, input)) {
                    ok = false;
                    break;
                }
                stack.push_back({Frame::Mark, 0, scan, input, 0});
                stack.push_back({Frame::Alt, 0, next, input, 0});
                next = OPERAND(scan);
                break;
            case STAR:
            case PLUS: {
                if (Failed(scan, input)) {
                    ok = false;
                    break;
                }
                stack.push_back({Frame::Mark, 0, scan, input, 0});
                long min = op == STAR ? 0 : 1;
                long no = regrepeat(OPERAND(scan), input);
                char nextch = next && OP(next) == EXACTLY ? *OPERAND(next) : '\0';
                while (no >= min && nextch != '\0' && input[no] != nextch)
                    no--;
                if (no < min) {
                    ok = false;
                    break;
                }
                stack.push_back({Frame::Count, 0, scan, input, no});
                input += no;
                break;
            }
            case END:
                reginput = input;
                return 1;
            default:
                if (op > OPEN && op < OPEN + NSUBEXP) {
                    int no = op - OPEN;
                    stack.push_back({Frame::Undo, no, nullptr, regstartp[no], 0});
                    regstartp[no] = input;
                } else if (op > CLOSE && op < CLOSE + NSUBEXP) {
                    int no = op - CLOSE;
                    stack.push_back({Frame::Undo, NSUBEXP + no, nullptr, regendp[no], 0});
                    regendp[no] = input;
                } else {
                    ok = false; // not a node of this program
                }
                break;
            }
            scan = next;
        }
        if (ok)
            continue;

        // Back up to the latest choice still open.
        bool resumed = false;
        while (!resumed && !stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            switch (f.kind) {
            case Frame::Undo:
                if (f.slot < NSUBEXP)
                    regstartp[f.slot] = f.pos;
                else
                    regendp[f.slot - NSUBEXP] = f.pos;
                break;
            case Frame::Mark:
                MarkFailed(f.node, f.pos);
                break;
            case Frame::Alt: {
                const char *after = regnext(f.node);
                if (after && OP(after) == BRANCH)
                    stack.push_back({Frame::Alt, 0, after, f.pos, 0});
                scan = OPERAND(f.node);
                input = f.pos;
                resumed = true;
                break;
            }
            case Frame::Count: {
                long min = OP(f.node) == STAR ? 0 : 1;
                const char *next = regnext(f.node);
                char nextch = next && OP(next) == EXACTLY ? *OPERAND(next) : '\0';
                long no = f.count - 1;
                while (no >= min && nextch != '\0' && f.pos[no] != nextch)
                    no--;
                if (no >= min) {
                    stack.push_back({Frame::Count, 0, f.node, f.pos, no});
                    scan = next;
                    input = f.pos + no;
                    resumed = true;
                }
                break;
            }
            }
        }
        if (!resumed)
            return 0;
    }
}

// How many times the one-character node matches from at on.
long V8Regex::regrepeat(const char *node, const char *at) const
{
    const char *scan = at;
    const char *opnd = OPERAND(node);
    switch (OP(node)) {
    case ANY:
        return static_cast<long>(std::strlen(scan));
    case EXACTLY:
        while (*opnd == *scan)
            scan++;
        break;
    case ANYOF:
        while (*scan != '\0' && std::strchr(opnd, *scan) != nullptr)
            scan++;
        break;
    case ANYBUT:
        while (*scan != '\0' && std::strchr(opnd, *scan) == nullptr)
            scan++;
        break;
    default:
        return 0;
    }
    return static_cast<long>(scan - at);
}
