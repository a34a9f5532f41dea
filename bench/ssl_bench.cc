// TLS throughput over loopback through NetBuffer against the same NetBuffer over plain TCP
// (figure "TlsLoopback": TLS costs what the ratio shows), against bare OpenSSL moving the same
// pieces with SSL_write and SSL_read over a plain loopback socket pair, at the protocol version
// and suite our two ends agree on (figure "TlsOpenSsl": what our layer costs above the library),
// and full handshakes on one machine.
#include "net/netbuffer.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "loopbackpair.h"
#include "net/netendpoint.h"
#include "net/netsslendpoint.h"
#include "support/error.h"

namespace {

// A whole number of pieces (512), which the loops stepping by a full piece depend on.
constexpr size_t total = 32u << 20;
constexpr size_t piece = 64u << 10;

const std::string &Data()
{
    // The low byte of a xorshift generator with a fixed, nonzero seed: noise that is the same on
    // every run.
    static const std::string data = [] {
        std::string s(total, '\0');
        uint32_t x = 2463534242u;
        for (char &c : s) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return s;
    }();
    return data;
}

// A private credentials folder with an RSA 2048 self-signed certificate.
const std::string &SslDir()
{
    // Runs once per process, since making an RSA key is slow; later calls get the stored path, or
    // the stored empty string if it failed.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zvbench-ssl-XXXXXX";
        // mkdtemp writes the chosen name into tmpl itself, so tmpl is the folder's path once it
        // succeeds.
        std::string d = mkdtemp(tmpl) ? tmpl : "";
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                          " -keyout " +
                          d + "/privatekey.txt -out " + d +
                          "/certificate.txt 2>/dev/null && chmod 600 " + d + "/*";
        // The empty name is tested first, so the command never runs with paths that would point at
        // the root folder.
        if (d.empty() || std::system(cmd.c_str()) != 0)
            return std::string();
        return d;
    }();
    return dir;
}

struct Pair
{
    std::unique_ptr<NetEndPoint> listener;
    std::unique_ptr<NetBuffer> a, b;
};

Pair MakePair(bool tls)
{
    Error e;
    Pair p;
    // The "ssl:" prefix is what makes the cast below valid, so both must depend on the same flag.
    // The credentials folder is set before listening starts.
    p.listener.reset(NetEndPoint::Create(tls ? "ssl:127.0.0.1:0" : "tcp4:127.0.0.1:0", &e));
    if (tls)
        static_cast<NetSslEndPoint *>(p.listener.get())->SetSslDir(StrRef(SslDir().c_str()));
    p.listener->Listen(&e);
    StrBuf addr(*p.listener->GetListenAddress(2));
    std::string port = addr.Text();
    port = (tls ? "ssl:127.0.0.1:" : "tcp4:127.0.0.1:") + port.substr(port.rfind(':') + 1);
    std::unique_ptr<NetEndPoint> connector(NetEndPoint::Create(port.c_str(), &e));
    // One thread does both calls, so Connect must return without waiting for the peer's part of a
    // TLS handshake; nobody would be there to answer before Accept.
    p.a = std::make_unique<NetBuffer>(connector->Connect(&e));
    p.b = std::make_unique<NetBuffer>(p.listener->Accept(nullptr, &e));
    return p;
}

void Through(benchmark::State &state, bool tls)
{
    const std::string &data = Data();
    Pair p = MakePair(tls);
    std::string in(piece, '\0');
    for (auto _ : state) {
        // Sending and receiving need separate threads, because 32 MiB would fill the socket
        // buffers and stall a lone sender.
        std::thread sender([&] {
            Error re, se;
            for (size_t at = 0; at < total; at += piece)
                p.a->Send(data.data() + at, static_cast<int>(piece), &re, &se);
            p.a->Flush(&re, &se);
        });
        Error re, se;
        for (size_t at = 0; at < total; at += piece)
            if (p.b->Receive(in.data(), static_cast<int>(piece), &re, &se) != int(piece))
                state.SkipWithError("short receive");
        sender.join();
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void TlsZv(benchmark::State &state)
{
    Through(state, true);
}
BENCHMARK(TlsZv)->Name("TlsLoopback/zv")->UseRealTime()->Unit(benchmark::kMillisecond);

void TlsAnchor(benchmark::State &state)
{
    Through(state, false);
}
BENCHMARK(TlsAnchor)->Name("TlsLoopback/anchor")->UseRealTime()->Unit(benchmark::kMillisecond);

// The same function under a second name, so that this figure is measured next to its OpenSSL
// anchor.
BENCHMARK(TlsZv)->Name("TlsOpenSsl/zv")->UseRealTime()->Unit(benchmark::kMillisecond);

// What our two ends agree on with their default settings: the accepting side allows TLS 1.2 at
// most and this one suite.
constexpr int BareVersion = TLS1_2_VERSION;
constexpr const char *BareSuite = "ECDHE-RSA-AES128-GCM-SHA256";

// A context with OpenSSL's defaults but for the version and, accepting, the suite and the
// bench's certificate.
SSL_CTX *BareContext(bool accepting)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (!ctx)
        return nullptr;
    // TLS_method negotiates the highest version both ends allow, so without this cap the pair
    // would settle on TLS 1.3, which ignores the cipher list set below.
    SSL_CTX_set_max_proto_version(ctx, BareVersion);
    bool ok = true;
    if (accepting) {
        std::string key = SslDir() + "/privatekey.txt", cert = SslDir() + "/certificate.txt";
        // The certificate is loaded before the key, which lets OpenSSL check that the two belong
        // together. The first failure skips the rest.
        ok = SSL_CTX_set_cipher_list(ctx, BareSuite) == 1 &&
             SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void TlsBareOpenSsl(benchmark::State &state)
{
    const std::string &data = Data();
    auto [c, s] = RawPair();
    SSL_CTX *cctx = BareContext(false), *sctx = BareContext(true);
    // A context that could not be made leaves its SSL pointer null, and ok then turns false before
    // either pointer is used.
    SSL *a = cctx ? SSL_new(cctx) : nullptr, *b = sctx ? SSL_new(sctx) : nullptr;
    bool ok = a && b && SSL_set_fd(a, c) == 1 && SSL_set_fd(b, s) == 1;
    if (ok) {
        bool accepted = false;
        // A handshake needs both ends to answer each other, so the accepting one gets its own
        // thread. Its result is read only after the join.
        std::thread accepting([&] { accepted = SSL_accept(b) == 1; });
        ok = SSL_connect(a) == 1;
        accepting.join();
        ok = ok && accepted;
    }
    // Confirms that the pair really uses the version and suite named above; otherwise the ratio
    // would compare different ciphers.
    ok = ok && SSL_version(a) == BareVersion &&
         !std::strcmp(SSL_CIPHER_get_name(SSL_get_current_cipher(a)), BareSuite);
    std::string in(piece, '\0');
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("bare TLS pair not made");
            break;
        }
        // Each thread uses its own SSL object, as one object must not be used by two threads at
        // once.
        std::thread sender([&] {
            for (size_t at = 0; at < total; at += piece)
                if (SSL_write(a, data.data() + at, static_cast<int>(piece)) != int(piece))
                    return;
        });
        size_t got = 0;
        // SSL_read hands back at most one TLS record, up to 16 KiB, so a 64 KiB piece takes at
        // least four calls.
        for (int r; got < total && (r = SSL_read(b, in.data(), int(piece))) > 0;)
            got += static_cast<size_t>(r);
        sender.join();
        if (got != total)
            state.SkipWithError("short receive");
        benchmark::DoNotOptimize(in.data());
    }
    // SSL_free and SSL_CTX_free accept null, so a failed setup takes the same path. SSL_set_fd
    // does not pass on ownership of the socket, which is why both are closed here.
    SSL_free(a);
    SSL_free(b);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
    close(c);
    close(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(TlsBareOpenSsl)->Name("TlsOpenSsl/anchor")->UseRealTime()->Unit(benchmark::kMillisecond);

// One connect, handshake and one byte each way per iteration (reported, no anchor here).
void Handshakes(benchmark::State &state)
{
    Error e;
    std::unique_ptr<NetEndPoint> listener(NetEndPoint::Create("ssl:127.0.0.1:0", &e));
    static_cast<NetSslEndPoint *>(listener.get())->SetSslDir(StrRef(SslDir().c_str()));
    listener->Listen(&e);
    StrBuf addr(*listener->GetListenAddress(2));
    std::string port = addr.Text();
    port = "ssl:127.0.0.1:" + port.substr(port.rfind(':') + 1);
    std::unique_ptr<NetEndPoint> connector(NetEndPoint::Create(port.c_str(), &e));
    for (auto _ : state) {
        // Accepts on its own thread so that both ends can take part in the handshake while the
        // main thread connects.
        std::thread server([&] {
            Error se;
            std::unique_ptr<NetTransport> t(listener->Accept(nullptr, &se));
            char c;
            if (t && t->Receive(&c, 1, &se) == 1)
                t->Send(&c, 1, &se);
        });
        Error ce;
        std::unique_ptr<NetTransport> t(connector->Connect(&ce));
        char c = 'x';
        // The byte sent and echoed makes sure the handshake has completed in both directions, even
        // if a transport puts it off until first use.
        t->Send(&c, 1, &ce);
        t->Receive(&c, 1, &ce);
        t->Close();
        server.join();
    }
    // As a rate counter, the number of iterations is divided by the elapsed time when reported.
    state.counters["handshakes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Handshakes)->Name("TlsHandshake")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
