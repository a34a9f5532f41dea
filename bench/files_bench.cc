// Speed of the file layer on a 256 MiB file: text written and read with LF and CRLF translation
// against a plain copy of the same bytes; the CRLF read also against what a user would otherwise
// run on the same file: Python reading it as text with universal newlines (its own clock around
// the open, the reads and the close) and "tr -d '\r'" to /dev/null (its whole process); gzip
// content against zlib used directly at the same level and memory level (the library under
// Python's zlib), and type detection against just reading the same samples.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "support/error.h"
#include "sys/filesys.h"

namespace {

// Pairs file-layer operations with the same work done by system calls, zlib or an outside program,
// choosing the side by a bool or a reader function. Content comes from Block() repeated, and files
// live under the one directory that Dir() makes. Read benchmarks create their input if it is
// absent, before the timed loop, and later ones reuse it. Loops advance by whole blocks, so total
// must stay a multiple of block: here 4096 blocks of 65536 bytes.
const size_t total = 256u << 20;
const int block = 65536;

std::string Dir()
{
    // The initialiser runs once per process, so all callers get the same directory.
    static std::string dir = [] {
        const char *t = std::getenv("TMPDIR");
        std::string p = std::string(t && *t ? t : "/tmp") + "/zvbench-XXXXXX";
        std::vector<char> b(p.begin(), p.end());
        b.push_back('\0');
        return std::string(mkdtemp(b.data()));
    }();
    return dir;
}

// One block of source-like text; the content is this block repeated.
const std::string &Block()
{
    static std::string s = [] {
        std::string t;
        // The multiplier and modulus scatter the numbers so that lines differ: i = 1 gives 7919,
        // and i = 13 gives 102947 % 100003 = 2944.
        for (int i = 0; t.size() < size_t(block); ++i)
            t += "    value = compute(" + std::to_string(i * 7919 % 100003) + ", name_" +
                 std::to_string(i % 97) + ");\n";
        // Cuts to exactly one block, so the last line may stop midway and run into the first line
        // of the next copy.
        t.resize(block);
        return t;
    }();
    return s;
}

// Puts a CR before every LF, so "a\nb" grows from 3 to 4 bytes. A CR already there would be kept
// and doubled up, but Block() holds none.
std::string Crlf(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\n')
            o += '\r';
        o += c;
    }
    return o;
}

// Writes total bytes, counted before any translation, so a CRLF file ends up larger on disk. The
// type is an int because callers pass combined values that are cast to the enum here.
void WriteThrough(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    f->perms = FPERM_READWRITE;
    Error e;
    f->Open(FOM_WRITE, &e);
    for (size_t done = 0; done < total; done += block)
        f->Write(Block().data(), block, &e);
    f->Close(&e);
}

// Returns the number of bytes handed back by Read, that is, after translation or decompression. A
// zero or negative count ends the loop.
size_t ReadThrough(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    Error e;
    f->Open(FOM_READ, &e);
    std::vector<char> buf(block);
    size_t got = 0;
    int n;
    while ((n = f->Read(buf.data(), block, &e)) > 0)
        got += static_cast<size_t>(n);
    f->Close(&e);
    return got;
}

// The plain copy: the bytes as they lie on disk, written and read with the system calls alone.
void PlainWrite(const std::string &path, const std::string &onDisk)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Counts in untranslated blocks while writing all of onDisk, which is longer than a block for
    // CRLF. Both sides thus store the same text, 4096 blocks of it.
    for (size_t done = 0; done < total; done += block)
        if (write(fd, onDisk.data(), onDisk.size()) < 0)
            break;
    close(fd);
}

size_t PlainRead(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(block);
    size_t got = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), block)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    return got;
}

void TextWrite(benchmark::State &state, int type, bool zv)
{
    std::string path = Dir() + "/text";
    // Expanded before the loop, so the plain side is not charged for the translation.
    std::string onDisk = type == 0x3001 ? Crlf(Block()) : Block();
    for (auto _ : state) {
        if (zv)
            WriteThrough(type, path);
        else
            PlainWrite(path, onDisk);
    }
    // Credits the untranslated size on both sides, even where CRLF puts more bytes on disk, so the
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void TextRead(benchmark::State &state, int type, bool zv)
{
    std::string path = Dir() + (type == 0x3001 ? "/crlf" : "/lf");
    // Made through the file layer when absent; both sides then read this same file.
    if (access(path.c_str(), R_OK))
        WriteThrough(type, path);
    for (auto _ : state)
        benchmark::DoNotOptimize(zv ? ReadThrough(type, path) : PlainRead(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// Runs a program without a shell, its standard input from the file in and its standard output
// to the descriptor out; true when it exits with 0.
bool Run(std::vector<const char *> argv, const std::string &in, int out)
{
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, in.c_str(), O_RDONLY, 0);
    // The copy at descriptor 1 does not inherit close-on-exec, so it survives the exec even when
    // out itself was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&io, out, 1);
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    // The chain stops at the first failure, so status is examined only after a successful wait.
    // posix_spawn does not search PATH, which is why callers give full paths.
    bool ok =
        posix_spawn(&pid, argv[0], &io, nullptr, const_cast<char **>(argv.data()), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&io);
    return ok;
}

// Python's text read of the file (universal newlines, its default) in 64 KiB pieces, timed by
// Python itself and checked to give the translated size. Seconds, or -1 when it failed.
double PythonRead(const std::string &path)
{
    // The clock is read again after the with block, so the close is included while interpreter
    // start-up is not. The text is ASCII, so the characters counted equal bytes.
    static const char *const code = "import sys, time\n"
                                    "t = time.perf_counter()\n"
                                    "n = 0\n"
                                    "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                    "    while s := f.read(65536):\n"
                                    "        n += len(s)\n"
                                    "print(time.perf_counter() - t, n)\n";
    int fds[2];
    // Close-on-exec keeps the child from holding the original pipe ends open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The child has exited before the pipe is read; that cannot stall it, because its one short
    // line fits in the pipe's buffer.
    bool ok = Run({"/usr/bin/python3", "-c", code, path.c_str()}, "/dev/null", fds[1]);
    // Must come before the read: with a write end still open, a child that printed nothing would
    // leave the read waiting instead of returning 0.
    close(fds[1]);
    // Zero-filled and read one byte short, so sscanf always finds a terminator.
    char answer[128] = {};
    ssize_t n = read(fds[0], answer, sizeof answer - 1);
    close(fds[0]);
    double seconds = -1;
    unsigned long long chars = 0;
    // A count equal to total shows that each CRLF became one character; untranslated text would
    // give a larger count. The explicit -1 is needed because sscanf may already have set seconds.
    if (!ok || n <= 0 || std::sscanf(answer, "%lf %llu", &seconds, &chars) != 2 || chars != total)
        return -1;
    return seconds;
}

// tr deleting the CRs from the file to /dev/null, its whole process timed. Seconds, or -1.
double TrRead(const std::string &path)
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Started before the spawn and stopped after the wait, so process start and exit are part of
    // the figure.
    auto start = std::chrono::steady_clock::now();
    bool ok = Run({"/usr/bin/tr", "-d", "\r"}, path, null);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(null);
    return ok ? seconds : -1;
}

// Reports the seconds the reader returns instead of the loop's own time, so registrations must use
// UseManualTime. A negative result marks the benchmark as failed and leaves the loop.
void CrlfReadOutside(benchmark::State &state, double (*reader)(const std::string &))
{
    std::string path = Dir() + "/crlf";
    if (access(path.c_str(), R_OK))
        WriteThrough(0x3001, path);
    for (auto _ : state) {
        double seconds = reader(path);
        if (seconds < 0) {
            state.SkipWithError("the outside reader failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// zlib at the file layer's parameters: raw deflate, memory level 9, default level.
void ZlibWrite(const std::string &path)
{
    // Zeroed members select zlib's default allocator.
    z_stream z{};
    // Negative window bits mean raw deflate, with no header or checksum from zlib.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> out(block);
    // Raw deflate keeps no checksum, so the CRC-32 that gzip content calls for is computed here to
    // match the work.
    unsigned long crc = crc32(0, Z_NULL, 0);
    // The <= gives one pass more than there are blocks: 4096 with data, then one with empty input
    // and Z_FINISH to flush the end of the stream.
    for (size_t done = 0; done <= total; done += block) {
        bool last = done == total;
        // deflate advances next_in, so it is reset for each block; for the same reason the CRC is
        // taken before deflate runs.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Block().data()));
        z.avail_in = last ? 0 : block;
        if (!last)
            crc = crc32(crc, z.next_in, block);
        // A full output buffer means more may be pending, so deflate is called again; space left
        // over means this input is used up.
        do {
            z.next_out = out.data();
            z.avail_out = block;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (write(fd, out.data(), block - z.avail_out) < 0)
                break;
        } while (z.avail_out == 0);
    }
    benchmark::DoNotOptimize(crc);
    deflateEnd(&z);
    close(fd);
}

size_t ZlibRead(const std::string &path)
{
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> in(block), out(block);
    size_t got = 0;
    unsigned long crc = crc32(0, Z_NULL, 0);
    int r = Z_OK;
    ssize_t n;
    // The end-of-stream test comes first, so nothing more is read once inflate has finished.
    while (r != Z_STREAM_END && (n = read(fd, in.data(), block)) > 0) {
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        // Repeats while the output buffer comes back full. If it filled exactly and nothing is
        // left, the next call adds 0 bytes and returns Z_BUF_ERROR, which ends this loop but still
        // lets the outer one read more input.
        do {
            z.next_out = out.data();
            z.avail_out = block;
            r = inflate(&z, Z_NO_FLUSH);
            crc = crc32(crc, out.data(), block - z.avail_out);
            got += block - z.avail_out;
        } while (z.avail_out == 0 && r == Z_OK);
    }
    // Uses the checksum so that the compiler cannot drop its computation.
    benchmark::DoNotOptimize(crc);
    inflateEnd(&z);
    close(fd);
    return got;
}

void GzipWrite(benchmark::State &state, bool zv)
{
    std::string path = Dir() + "/gzw";
    for (auto _ : state) {
        if (zv)
            WriteThrough(0x0802, path);
        else
            ZlibWrite(path);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void GzipRead(benchmark::State &state, bool zv)
{
    std::string ours = Dir() + "/gzr", raw = Dir() + "/raw";
    // Both files are made together, so testing the first stands for the pair. They differ in
    // format: one is read by the file layer, the other is bare deflate for ZlibRead.
    if (access(ours.c_str(), R_OK)) {
        WriteThrough(0x0802, ours);
        ZlibWrite(raw);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(zv ? ReadThrough(0x0802, ours) : ZlibRead(raw));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// 200 small files of mixed kinds.
void TypeDetect(benchmark::State &state, bool zv)
{
    std::string dir = Dir() + "/types";
    // Shared by both registrations, so whichever runs first makes the files.
    static bool made = false;
    if (!made) {
        mkdir(dir.c_str(), 0755);
        for (int i = 0; i < 200; ++i) {
            std::string p = dir + "/f" + std::to_string(i);
            FILE *f = fopen(p.c_str(), "wb");
            // Every third file, from 0, gets a PNG signature before a full block; the rest are
            // text of 4193 bytes (i = 1) to 23399 (i = 199). The explicit length 10 keeps the two
            // NULs, where a plain C string would stop.
            std::string body = i % 3 ? Block().substr(0, 4096 + i * 97)
                                     : std::string("\x89PNG\r\n\x1a\n\0\0", 10) + Block();
            fwrite(body.data(), 1, body.size(), f);
            fclose(f);
        }
        made = true;
    }
    // One object is pointed at each path in turn, so its creation is not part of the timing.
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    std::vector<char> buf(65536);
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            std::string p = dir + "/f" + std::to_string(i);
            if (zv) {
                f->Set(StrRef(p.c_str()));
                benchmark::DoNotOptimize(f->CheckType());
            } else {
                int fd = open(p.c_str(), O_RDONLY);
                benchmark::DoNotOptimize(read(fd, buf.data(), buf.size()));
                close(fd);
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

// 200 small files created, written and closed (their mode set), then removed.
void SmallFileCreate(benchmark::State &state, bool zv)
{
    std::string dir = Dir() + "/created";
    // The result is ignored because the second registration finds the directory already there.
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back(dir + "/f" + std::to_string(i));
    static const char body[] = "a small file\n";
    for (auto _ : state) {
        for (const std::string &p : names) {
            if (zv) {
                std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
                f->Set(StrRef(p.c_str()));
                f->perms = FPERM_READWRITE;
                Error e;
                f->Open(FOM_WRITE, &e);
                // The -1 leaves out the terminating NUL, so 13 bytes are written.
                f->Write(body, sizeof body - 1, &e);
                f->Close(&e);
            } else {
                int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                benchmark::DoNotOptimize(write(fd, body, sizeof body - 1));
                close(fd);
                // Gives 0644. The mode passed to open is cut by the umask, whereas chmod sets it
                // exactly and costs the extra call being compared.
                chmod(p.c_str(), 0666 & ~022);
            }
        }
        // Removal is timed on both sides and makes the next iteration create its files anew
        // instead of truncating old ones.
        for (const std::string &p : names)
            unlink(p.c_str());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}

// A fixed iteration count bounds the run, since one pass moves 256 MiB.
BENCHMARK_CAPTURE(TextWrite, lf, 0x1001, true)
    ->Name("TextWriteLF/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextWrite, lf, 0x1001, false)
    ->Name("TextWriteLF/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextWrite, crlf, 0x3001, true)
    ->Name("TextWriteCRLF/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextWrite, crlf, 0x3001, false)
    ->Name("TextWriteCRLF/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextRead, lf, 0x1001, true)
    ->Name("TextReadLF/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextRead, lf, 0x1001, false)
    ->Name("TextReadLF/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextRead, crlf, 0x3001, true)
    ->Name("TextReadCRLF/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TextRead, crlf, 0x3001, false)
    ->Name("TextReadCRLF/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The same measurement as TextReadCRLF/zv, registered again so that the Python anchor has a
// partner under its own name.
BENCHMARK_CAPTURE(TextRead, crlf, 0x3001, true)
    ->Name("TextReadCRLFPython/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(CrlfReadOutside, python, PythonRead)
    ->Name("TextReadCRLFPython/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(TextRead, crlf, 0x3001, true)
    ->Name("TextReadCRLFTr/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(CrlfReadOutside, tr, TrRead)
    ->Name("TextReadCRLFTr/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(GzipWrite, w, true)
    ->Name("GzipWrite/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(GzipWrite, w, false)
    ->Name("GzipWrite/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(GzipRead, r, true)
    ->Name("GzipRead/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(GzipRead, r, false)
    ->Name("GzipRead/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
// No iteration count is given here or for SmallFileCreate, so the library picks one for these
// short passes.
BENCHMARK_CAPTURE(TypeDetect, t, true)->Name("TypeDetect/zv");
BENCHMARK_CAPTURE(TypeDetect, t, false)->Name("TypeDetect/anchor");
BENCHMARK_CAPTURE(SmallFileCreate, c, true)->Name("SmallFileCreate/zv");
BENCHMARK_CAPTURE(SmallFileCreate, c, false)->Name("SmallFileCreate/anchor");

// The files go with the process.
struct CleanUp
{
    ~CleanUp() { std::system(("rm -rf " + Dir()).c_str()); }
} cleanUp;

} // namespace

BENCHMARK_MAIN();
