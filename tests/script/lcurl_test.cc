// The lcurl, lcurl.safe and cURL modules through the script runtime, against Python standard
// library HTTP and HTTPS servers on 127.0.0.1 started here (the certificate made by the openssl
// CLI): GET and POST with callbacks, transfer information, error objects raised or returned,
// and the protocols a handle may not speak.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/hermetic.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"

extern char **environ;

namespace {

// Serves plain HTTP, or HTTPS when a certificate and key are given. It binds port 0 and prints the
// port it got; the flush matters because stdout is a pipe and serve_forever keeps running with the
// line still buffered. /to-file redirects to a file: URL. A POST or PUT answers "got:", the body,
// "|" and the X-Extra header, so body x without that header gives "got:x|".
const char serverSource[] = R"(
import http.server, ssl, sys

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body, extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == '/hello':
            self.answer(200, b'hello from the server', [('X-Zv', 'yes')])
        elif self.path == '/to-file':
            self.answer(302, b'', [('Location', 'file:///etc/hostname')])
        else:
            self.answer(404, b'no such page')

    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        extra = (self.headers['X-Extra'] or '').encode()
        self.answer(201, b'got:' + body + b'|' + extra)

    do_PUT = do_POST

server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Runs the code in a new script state and gives "" on success. The "(failed)" suffix keeps a
// failure from looking like success when the error has no text.
std::string RunScript(const std::string &code)
{
    Error e;
    zvscript scr(1, 20191, &e);
    if (e.Test())
        return Text(e);
    return scr.doStr(code.c_str(), &e) ? "" : Text(e) + "(failed)";
}

// One Python server process. Start returns once the port is known, and Stop does nothing when no
// process is held.
struct Server
{
    pid_t pid = -1;
    int port = 0;

    void Start(const std::vector<std::string> &args)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Without this close the parent itself would hold the pipe open, and a child that died
        // before printing would leave fscanf waiting instead of failing the check.
        close(fds[1]);
        FILE *out = fdopen(fds[0], "r");
        ASSERT_NE(out, nullptr);
        // Waiting for the port is also waiting for readiness: the script prints it after
        // HTTPServer has bound and begun to listen, so a test can connect at once.
        ASSERT_EQ(fscanf(out, "%d", &port), 1);
        fclose(out);
    }
    void Stop()
    {
        // The guard keeps -1 from reaching kill, where it would mean every process the user may
        // signal. Setting pid back makes a second Stop harmless.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Starts one HTTP and one HTTPS server for the whole suite, shared by its tests through static
// members. Script puts the servers' addresses in front of a Lua body, ready for RunScript.
class Lcurl : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new std::string(zvtest::MakeTempDir("http"));
        std::string script = *dir + "/server.py";
        FILE *f = fopen(script.c_str(), "w");
        fputs(serverSource, f);
        fclose(f);
        cert = new std::string(*dir + "/cert.pem");
        std::string key = *dir + "/key.pem";
        std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                           key + "' -out '" + *cert + "' 2>/dev/null";
        ASSERT_EQ(system(make.c_str()), 0);
        // The argument count picks the mode: with the script alone sys.argv has one entry and HTTP
        // is served; with certificate and key it has three, more than 2, and TLS is on.
        plain.Start({"/usr/bin/python3", script});
        tls.Start({"/usr/bin/python3", script, *cert, key});
    }
    static void TearDownTestSuite()
    {
        plain.Stop();
        tls.Stop();
    }

    // The script with HTTP and HTTPS standing for the servers' base URLs, CERT for the
    // certificate and REFUSED for a URL where nothing listens.
    static std::string Script(const std::string &body)
    {
        // The values become Lua locals in the same chunk as the body, so the body can name them
        // directly. FreePort runs anew at each call.
        return "local HTTP = 'http://127.0.0.1:" + std::to_string(plain.port) + "'\n" +
               "local HTTPS = 'https://127.0.0.1:" + std::to_string(tls.port) + "'\n" +
               "local CERT = '" + *cert + "'\n" +
               "local REFUSED = 'http://127.0.0.1:" + std::to_string(FreePort()) + "/'\n" + body;
    }

    // A socket bound to a free port of 127.0.0.1, and the port.
    static int Bound(int &port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system chooses one; getsockname then tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        return s;
    }

    // Binds and closes without ever listening, so a connection to the port is refused. That gives
    // the error tests a quick COULDNT_CONNECT with no outside host.
    static int FreePort()
    {
        int port = 0;
        close(Bound(port));
        return port;
    }

    static inline Server plain, tls;
    static inline std::string *dir, *cert;
};

// The raw string leaves escapes such as \0 and \r\n to Lua. A callback given a context gets it as
// first argument, which is how table.insert collects the body in chunks. infilesize is 12 because
// 'first,' and 'second' have 6 bytes each. Write callbacks that return nothing count as success,
// and a 404 does not make perform raise an error.
TEST_F(Lcurl, GetAndPostWithCallbacks)
{
    EXPECT_EQ(RunScript(Script(R"(
local curl = require 'lcurl'
assert(curl == lcurl)
local chunks, headers = {}, {}
local e = curl.easy()
assert(e:setopt_url(HTTP .. '/hello') == e)
e:setopt(curl.OPT_WRITEFUNCTION, table.insert, chunks)
e:setopt_headerfunction(function(h) headers[#headers + 1] = h end)
assert(e:perform() == e)
assert(table.concat(chunks) == 'hello from the server')
assert(e:getinfo(curl.INFO_RESPONSE_CODE) == 200 and e:getinfo_response_code() == 200)
assert(e:getinfo_effective_url() == HTTP .. '/hello')
local seen = false
for _, h in ipairs(headers) do seen = seen or h == 'X-Zv: yes\r\n' end
assert(seen and headers[1]:match('^HTTP/1%.%d 200'), table.concat(headers, '|'))

-- POST through a table of options, written to an object with a write method.
local sink = {parts = {}}
function sink:write(data) self.parts[#self.parts + 1] = data return #data end
local p = curl.easy{url = HTTP .. '/echo', postfields = 'a=1&b=\0two', httpheader = {'X-Extra: x1'},
                    writefunction = sink}
p:perform()
assert(p:getinfo_response_code() == 201)
assert(table.concat(sink.parts) == 'got:a=1&b=\0two|x1', table.concat(sink.parts))

-- An upload read from a callback, in pieces no larger than asked for.
local pieces, sizes = {'first,', 'second'}, {}
local u = curl.easy{url = HTTP .. '/put', upload = true, infilesize = 12}
u:setopt_readfunction(function(size) sizes[#sizes + 1] = size return table.remove(pieces, 1) end)
local got = {}
u:setopt_writefunction(function(d) got[#got + 1] = d end)
u:perform()
assert(table.concat(got) == 'got:first,second|' and sizes[1] > 0)

-- Answered 404: a transfer that worked.
local n = curl.easy{url = HTTP .. '/missing', writefunction = function() end}
n:perform()
assert(n:getinfo_response_code() == 404)

assert(e:escape('a b&c/\xc3\xa9') == 'a%20b%26c%2F%C3%A9')
assert(e:unescape('a%20b%00c') == 'a b\0c')
e:close()
assert(not pcall(e.perform, e))

-- HTTPS with the test's certificate, and without it.
local body = {}
local s = curl.easy{url = HTTPS .. '/hello', cainfo = CERT}
s:setopt_writefunction(function(d) body[#body + 1] = d end)
s:perform()
assert(s:getinfo_response_code() == 200 and table.concat(body) == 'hello from the server')
local ok, err = pcall(function()
  curl.easy{url = HTTPS .. '/hello', cainfo = '/nonexistent', writefunction = print}:perform()
end)
assert(not ok and getmetatable(err) == false and err:category() == curl.ERROR_EASY, tostring(err))
)")),
              "");
}

// lcurl raises error objects, while lcurl.safe returns nil and the error. The file: URL is tried
// directly, after reset and as a redirect target, since each is a separate way the protocol limit
// could be lost.
TEST_F(Lcurl, ErrorsRaisedOrReturned)
{
    struct Case
    {
        const char *code;
        const char *error; // "" when the script must succeed
    } cases[] = {
        {"local ok, err = pcall(function() lcurl.easy{url = REFUSED}:perform() end)\n"
         "assert(not ok and err:no() == lcurl.E_COULDNT_CONNECT and err:name() == "
         "'COULDNT_CONNECT')\n"
         "assert(tostring(err):find('[CURL-EASY][COULDNT_CONNECT]', 1, true) and err:msg() ~= '')",
         ""},
        {"local e = _G['lcurl.safe'].easy{url = REFUSED}\n"
         "local r, err = e:perform()\n"
         "assert(r == nil and err:no() == 7 and err:category() == 'CURL-EASY')",
         ""},
        {"lcurl.easy{url = REFUSED}:perform()", "[CURL-EASY][COULDNT_CONNECT]"},
        {"lcurl.easy{url = 'file:///etc/hostname'}:perform()", "[UNSUPPORTED_PROTOCOL]"},
        {"local e = lcurl.easy{url = 'file:///etc/hostname'} e:reset()\n"
         "e:setopt_url('file:///etc/hostname') e:perform()",
         "[UNSUPPORTED_PROTOCOL]"},
        {"lcurl.easy{url = HTTP .. '/to-file', followlocation = true}:perform()",
         "[UNSUPPORTED_PROTOCOL]"},
        {"local r, err = _G['lcurl.safe'].easy{url = 'file:///etc/hostname'}:perform()\n"
         "assert(r == nil and err:name() == 'UNSUPPORTED_PROTOCOL')",
         ""},
        {"lcurl.easy{url = HTTP .. '/hello', writefunction = function() return false end}"
         ":perform()",
         "[WRITE_ERROR]"},
        {"lcurl.easy{url = HTTP .. '/hello', writefunction = function() error('from write') end}"
         ":perform()",
         "from write"},
        {"lcurl.easy{nosuchoption = 1}", "unknown curl option: nosuchoption"},
        {"lcurl.easy():setopt_url(1)", "bad argument #2"},
        {"lcurl.easy():setopt_httpheader({1})", "list of strings expected"},
        {"lcurl.easy():setopt_writefunction({})", "object without a 'write' method"},
        {"lcurl.multi()", "multi is not available in this build"},
        {"assert(lcurl.version():find('libcurl'))", ""},
    };
    // The outer pcall lets an error object be turned into a string the C++ side can search, and
    // level 0 keeps Lua from adding a position to it.
    for (const Case &c : cases) {
        // An uncaught error object shows as its text.
        std::string got =
            RunScript(Script(std::string("local ok, err = pcall(function()\n") + c.code +
                             "\nend)\nif not ok then error(tostring(err), 0) end"));
        // An empty expectation demands plain success; another one need only appear somewhere in
        // the error text.
        if (!*c.error)
            EXPECT_EQ(got, "") << c.code;
        else
            EXPECT_NE(got.find(c.error), std::string::npos) << c.code << "\n" << got;
    }
}

// A server that takes the connection and never answers holds a transfer no longer than the
// script's time limit (curl's own time-out is far off), and pcall cannot carry the script on.
TEST_F(Lcurl, PerformEndsAtTheTimeLimit)
{
    int port = 0;
    int s = Bound(port);
    // The system completes connections to a listening socket by itself, so curl connects and then
    // waits; without listen it would be refused at once.
    ASSERT_EQ(listen(s, 8), 0); // connections wait in the backlog, never answered
    std::string silent = "local SILENT = 'http://127.0.0.1:" + std::to_string(port) + "/'\n";
    const char *cases[] = {
        "lcurl.easy{url = SILENT, timeout = 8}:perform()",
        "local e = lcurl.easy{url = SILENT, timeout = 8, noprogress = true}\n"
        "pcall(e.perform, e) function after() end",
        "local r, err = _G['lcurl.safe'].easy{url = SILENT, timeout = 8}:perform()\n"
        "function after() end",
    };
    // Each snippet gets its own script state, so an after function defined by one case could not
    // be seen in the next.
    for (const char *code : cases) {
        Error e;
        zvscript scr(1, 20191, &e);
        scr.SetMaxTime(1);
        EXPECT_FALSE(scr.doStr((silent + code).c_str(), &e)) << code;
        EXPECT_EQ(Text(e), "Script ran over time limit of 00:00:01.") << code;
        // Well before curl's own 8 s time-out, with room for a loaded machine.
        EXPECT_LE(scr.getElapsedTime(), std::string("00:00:04")) << code;
        // after is defined behind the perform call, so its absence shows that the script stopped
        // there, even where pcall or lcurl.safe would turn an ordinary error into a value.
        EXPECT_FALSE(scr.fnExists("after")) << code;
    }
    close(s);
}

// Chaining setopt_url and setopt works because the first returns the handle. The second perform
// passes its callback as an argument, and that answer must land in again. cURL raises its errors,
// while cURL.safe returns nil and the error.
TEST_F(Lcurl, CurlModuleOverEachNativeModule)
{
    EXPECT_EQ(RunScript(Script(R"(
local cURL = require 'cURL'
assert(require('cURL') == cURL and cURL.OPT_URL == lcurl.OPT_URL)
local body = {}
local e = cURL.easy{url = HTTP .. '/hello', writefunction = function(d) body[#body + 1] = d end}
e:perform()
assert(e:getinfo_response_code() == 200 and table.concat(body) == 'hello from the server')
-- Callbacks given to perform, for that transfer.
local again = {}
e:setopt_url(HTTP .. '/echo'):setopt{postfields = 'x'}
e:perform{writefunction = function(d) again[#again + 1] = d end}
assert(table.concat(again) == 'got:x|')
local ok, err = pcall(function() cURL.easy{url = REFUSED}:perform() end)
assert(not ok and err:name() == 'COULDNT_CONNECT')
assert(not pcall(cURL.easy, 'not a table'))
assert(not pcall(cURL.multi))

local safe = require 'cURL.safe'
local r, serr = safe.easy{url = REFUSED}:perform()
assert(r == nil and serr:no() == safe.E_COULDNT_CONNECT)
r, serr = safe.easy{url = 'file:///etc/hostname'}:perform()
assert(r == nil and serr:name() == 'UNSUPPORTED_PROTOCOL')
)")),
              "");
}

} // namespace
