// The HTTP server as clients meet it on a socket: routes, read-only methods,
// bounds on heads, connections and time, files, streamed bodies,
// authentication, and serving on after every refusal.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/voka-host/http/http_server.h"
#include "tests/support/http_client.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// 's3cret:pass' in SHA-512 crypt with its fewest rounds (1,000): well under the
// slow-check warning even under qemu-arm, where the default 5,000 is not.
const std::string kRoundsHash =
    "$6$rounds=1000$abcdefgh$giMZ34IKSrV61FW1pLmeJNI844ZKRUzuLqDV3JHGpe8segbSS16Gy5KIEUQ0PxeZ8ydK9YzuEKYEpLnoA3/LI.";
const std::string kRightCredential = "Authorization: Basic bW9uaXRvcjpzM2NyZXQ6cGFzcw==\r\n";  // monitor:s3cret:pass

// A body of `pieces` pieces of "x" * `piece_bytes`, then the end, or a
// failure after `fail_after` pieces.
class CountingSource : public BodySource {
public:
    CountingSource(int pieces, size_t piece_bytes, int fail_after = -1)
        : pieces_(pieces), piece_bytes_(piece_bytes), fail_after_(fail_after) {}
    size_t read(std::span<char> out) override {
        if (given_ == fail_after_) throw std::runtime_error("the source broke");
        if (given_ == pieces_) return 0;
        const size_t n = std::min(out.size(), piece_bytes_ - offset_);
        std::fill_n(out.begin(), n, 'x');
        offset_ += n;
        if (offset_ == piece_bytes_) offset_ = 0, ++given_;
        return n;
    }

private:
    int pieces_;
    size_t piece_bytes_;
    int fail_after_;
    int given_ = 0;
    size_t offset_ = 0;
};

struct Server {
    std::mutex mutex;
    std::vector<std::string> logged;
    HttpServer server;
    explicit Server(HttpServerSettings settings = {ListenAddress{"127.0.0.1", 0}})
        : server(std::move(settings), [this](const std::string& line) {
              std::lock_guard lock(mutex);
              logged.push_back(line);
          }) {
        server.add_route("/hello", [](const HttpRequest& r) {
            std::string body = "hello";
            for (const auto& [k, v] : r.query) body += " " + k + "=" + v;
            return HttpResponse{200, "text/plain", body};
        });
        server.add_route("/stream", [](const HttpRequest&) {
            return HttpResponse{200, "text/plain", "", {}, std::make_unique<CountingSource>(40, 1000)};
        });
        server.add_route("/broken", [](const HttpRequest&) {
            return HttpResponse{200, "text/plain", "", {}, std::make_unique<CountingSource>(40, 1000, 3)};
        });
        server.start();
    }
    uint16_t port() const { return server.port(); }
};

HttpServerSettings with_limits(HttpLimits limits) { return {ListenAddress{"127.0.0.1", 0}, std::nullopt, limits}; }

// A request whose head is `head_bytes` long in all, with `fields` header
// fields "X-n: aaa…" besides its "Connection: close".
std::string request_with_head(size_t head_bytes, size_t fields) {
    std::string r = "GET /hello HTTP/1.1\r\nConnection: close\r\n";
    const size_t room = head_bytes - r.size() - 2;  // the fields' lines, before the blank line
    for (size_t i = 0; i < fields; ++i) {
        std::string line = "X-" + std::to_string(i) + ": ";
        const size_t length = i + 1 < fields ? room / fields : room - (fields - 1) * (room / fields);
        line.append(length - line.size() - 2, 'a');
        r += line + "\r\n";
    }
    return r + "\r\n";
}

long long ms_since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

}  // namespace

TEST(HttpServer, AnswersReadOnlyRequestsAndRefusesTheRest) {
    Server s;
    EXPECT_EQ(s.server.url(), "http://127.0.0.1:" + std::to_string(s.port()) + "/");
    struct Case {
        std::string request;
        int status;  // 0: closed without an answer
        const char* body_start;  // "" for no check
    } cases[] = {
        {"GET /hello?a=1&b=%20x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, "hello a=1 b= x"},
        {"GET /hello HTTP/1.0\r\n\r\n", 200, "hello"},
        {"GET /nothing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, "no such page: /nothing"},
        {"GET /hello/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, ""},
        {"POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405, "only GET"},
        {"GET /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 200, "hello"},
        {"PUT /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405, ""},
        {"DELETE /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"PATCH /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"OPTIONS /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"TRACE /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"BREW /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"GET /" + std::string(HttpLimits{}.max_target_bytes, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n", 414, ""},
        {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n", 414, ""},
        {"GET /hello HTTP/1.1\r\nX: " + std::string(10'000, 'b') + "\r\nConnection: close\r\n\r\n", 200, "hello"},
        {"GET /hello HTTP/1.1\r\nbroken field\r\n\r\n", 400, ""},
        {"GET /hello HTTP/2.0\r\n\r\n", 505, ""},
        {"garbage\r\n\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        HttpReply r = send_http(s.port(), c.request, 3000);
        EXPECT_EQ(r.status, c.status) << c.request.substr(0, 60);
        EXPECT_EQ(r.body.rfind(c.body_start, 0), 0u) << r.body;
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "GET, HEAD");
        }
        // Whatever came before, the server still answers.
        EXPECT_EQ(http_get(s.port(), "/hello").status, 200) << "after " << c.request.substr(0, 60);
    }
    HttpReply head = http_get(s.port(), "/hello", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers["content-length"], "5");
}

// Every answer of the server's own says nosniff and carries the policy that
// keeps a page to its own scripts and styles.
TEST(HttpServer, EveryAnswerCarriesTheSecurityHeaders) {
    Server s;
    for (const auto& [target, method] : {std::pair{"/hello", "GET"}, std::pair{"/nothing", "GET"},
                                         std::pair{"/hello", "POST"}, std::pair{"/stream", "GET"}}) {
        HttpReply r = http_get(s.port(), target, "", method);
        EXPECT_NE(r.status, 0) << target;
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << method << " " << target;
        const std::string csp = r.headers["content-security-policy"];
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    }
}

// A head is bounded in bytes and fields before anything it asks is done:
// under max_head_bytes it is served, above it 431 and closed, whether the
// library's pool or our count catches it. (A flood of header lines:
// tests/hostile.)
TEST(HttpServer, BoundsTheHeadInBytesAndFields) {
    Server s;
    const HttpLimits limits;
    struct Case {
        size_t head_bytes, fields;
        int status;
    } cases[] = {
        {1'000, 1, 200},
        {limits.max_head_bytes - 100, 1, 200},
        {limits.max_head_bytes - 100, limits.max_header_fields - 2, 200},
        {limits.max_head_bytes + 1'000, 1, 431},                           // ours: the pool holds it
        {limits.max_head_bytes + 1'000, limits.max_header_fields - 2, 431},
        {40'000, 4, 431},                                                  // the library's: past the pool
        {3'000, limits.max_header_fields + 1, 431},
    };
    for (const Case& c : cases) {
        HttpReply r = send_http(s.port(), request_with_head(c.head_bytes, c.fields), 3000);
        EXPECT_EQ(r.status, c.status) << c.head_bytes << " bytes in " << c.fields << " fields";
        EXPECT_EQ(r.headers["connection"], "close");
        EXPECT_EQ(http_get(s.port(), "/hello").status, 200);
    }
}

TEST(HttpServer, ServesFilesOfAMountedFolderAndNothingOutsideIt) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "voka-http-static";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "www" / "sub");
    std::filesystem::create_directories(dir / "www" / "folder");
    std::ofstream(dir / "www" / "page.html") << "<p>hi</p>";
    std::ofstream(dir / "www" / "app.js") << "let a = 1;";
    std::ofstream(dir / "www" / "sub" / "index.html") << "sub index";
    std::ofstream(dir / "www" / ".hidden") << "secret";
    std::ofstream(dir / "outside.txt") << "outside";
    std::filesystem::create_symlink("page.html", dir / "www" / "alias.html");

    HttpServer other(HttpServerSettings{ListenAddress{"127.0.0.1", 0}}, {});
    std::filesystem::create_directories(dir / "root");
    std::ofstream(dir / "root" / "index.html") << "root index";
    EXPECT_FALSE(other.mount_static("/nowhere/", (dir / "missing").string()));
    // Mounted first, "/" still leaves "/static/" to its own folder.
    ASSERT_TRUE(other.mount_static("/", (dir / "root").string()));
    ASSERT_TRUE(other.mount_static("/static/", (dir / "www").string()));
    other.start();
    struct Case {
        std::string target;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", 200, "root index", "text/html; charset=utf-8"},
        {"/static/page.html", 200, "<p>hi</p>", "text/html; charset=utf-8"},
        {"/static/app.js", 200, "let a = 1;", "text/javascript; charset=utf-8"},
        {"/static/alias.html", 200, "<p>hi</p>", "text/html; charset=utf-8"},
        {"/static/sub/", 200, "sub index", "text/html; charset=utf-8"},
        {"/static/sub/../page.html", 404, "", ""},
        {"/static/../outside.txt", 404, "", ""},
        {"/static/%2e%2e/outside.txt", 404, "", ""},
        {"/static/sub/%2e%2e/%2e%2e/outside.txt", 404, "", ""},
        {"/static//page.html", 404, "", ""},
        {"/static/./page.html", 404, "", ""},
        {"/static/.hidden", 404, "", ""},
        {"/static/folder", 404, "", ""},
        {"/static/folder/", 404, "", ""},
        {"/static/missing.html", 404, "", ""},
        {"/static", 404, "", ""},
    };
    for (const Case& c : cases) {
        HttpReply r = http_get(other.port(), c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        if (c.status != 200) continue;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(r.headers["content-type"], c.type) << c.target;
    }
    HttpReply head = http_get(other.port(), "/static/page.html", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "9");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(http_get(other.port(), "/static/page.html", "", "DELETE").status, 405);
    std::filesystem::remove_all(dir);
}

TEST(HttpServer, StreamsABodyAndCutsItOffWhenItsSourceFails) {
    Server s;
    HttpReply whole = http_get(s.port(), "/stream");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(whole.body, std::string(40'000, 'x'));
    // The status is sent before the source fails: the body ends early.
    const HttpReply broken = http_get(s.port(), "/broken");
    EXPECT_EQ(broken.status, 200);
    EXPECT_LT(broken.body.size(), 40'000u);
    EXPECT_EQ(http_get(s.port(), "/hello").status, 200);
}

// A head trickled in one byte at a time is cut off when head_timeout is up,
// counted from the connection's start (each byte would restart an idle
// time-out); a connection that sends nothing goes the same way; meanwhile
// other clients are answered at once.
TEST(HttpServer, ClosesAConnectionWhoseHeadIsLate) {
    HttpLimits limits;
    limits.head_timeout = 1500ms;
    Server s(with_limits(limits));
    const auto start = SteadyClock::now();
    const int trickling = connect_loopback(s.port(), "127.0.0.2");
    const int silent = connect_loopback(s.port(), "127.0.0.2");
    ASSERT_GE(trickling, 0);
    ASSERT_GE(silent, 0);
    const std::string head = "GET /hello HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(100, 's');
    bool cut = false;
    for (size_t i = 0; i < head.size() && !cut; ++i) {
        if (send(trickling, &head[i], 1, MSG_NOSIGNAL) != 1) break;
        const auto asked = SteadyClock::now();
        EXPECT_EQ(http_get(s.port(), "/hello").status, 200);
        EXPECT_LT(ms_since(asked), 500);
        cut = closed_by_server(trickling, 100);
    }
    const long long cut_after_ms = ms_since(start);
    EXPECT_TRUE(cut);
    EXPECT_GE(cut_after_ms, 1400);
    EXPECT_LT(cut_after_ms, 4000);
    EXPECT_TRUE(closed_by_server(silent, 1000));
    close(trickling);
    close(silent);

    // On a kept-alive connection the next head is held to the same time.
    const int kept = connect_loopback(s.port());
    const std::string request = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char answer[2048];
    EXPECT_GT(recv(kept, answer, sizeof answer, 0), 0);
    const auto answered = SteadyClock::now();
    send(kept, "GET", 3, MSG_NOSIGNAL);
    EXPECT_TRUE(closed_by_server(kept, 3000));
    EXPECT_GE(ms_since(answered), 1400);
    close(kept);
}

TEST(HttpServer, RefusesConnectionsBeyondItsLimitsAtOnce) {
    HttpLimits limits;
    limits.max_connections = 3;
    limits.max_connections_per_address = 2;
    Server s(with_limits(limits));
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) held.push_back(connect_loopback(s.port(), "127.0.0.2"));
    // A third from the same address is closed as soon as it is accepted.
    const int third = connect_loopback(s.port(), "127.0.0.2");
    const auto asked = SteadyClock::now();
    EXPECT_TRUE(closed_by_server(third, 1000));
    EXPECT_LT(ms_since(asked), 500);
    close(third);
    for (const int fd : held) EXPECT_FALSE(closed_by_server(fd, 50)) << "a connection within the limit was closed";
    // Another address is still served, up to the limit in all.
    EXPECT_EQ(send_http(s.port(), "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n", 2000, "127.0.0.3").status, 200);
    held.push_back(connect_loopback(s.port(), "127.0.0.3"));
    const int fourth = connect_loopback(s.port(), "127.0.0.4");
    EXPECT_TRUE(closed_by_server(fourth, 1000));
    close(fourth);
    for (const int fd : held) close(fd);
}

TEST(HttpServer, StopsAtOnceWithConnectionsOpen) {
    auto s = std::make_unique<Server>();
    std::vector<int> open;
    for (int i = 0; i < 4; ++i) open.push_back(connect_loopback(s->port()));
    send(open[0], "GET /hel", 8, MSG_NOSIGNAL);
    const auto asked = SteadyClock::now();
    s->server.stop();
    EXPECT_LT(ms_since(asked), 500);
    for (const int fd : open) {
        EXPECT_TRUE(closed_by_server(fd, 1000));
        close(fd);
    }
}

TEST(HttpServer, WantsTheRightCredentialAndLogsEachRefusedClientOnce) {
    Server s(HttpServerSettings{ListenAddress{"127.0.0.1", 0}, HttpAuthConfig{"monitor", kRoundsHash}});
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"", 401},
        {"Authorization: Basic bW9uaXRvcjp3cm9uZw==\r\n", 401},  // monitor:wrong
        {"Authorization: Bearer abc\r\n", 401},
        {kRightCredential, 200},
    };
    for (const Case& c : cases) {
        HttpReply r = http_get(s.port(), "/hello", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers;
        if (c.status == 401) {
            EXPECT_EQ(r.headers["www-authenticate"], "Basic realm=\"voka-host\", charset=\"UTF-8\"");
        }
    }
    // Without a credential, even a refused method says only 401; with it, 405.
    EXPECT_EQ(http_get(s.port(), "/hello", "", "POST").status, 401);
    EXPECT_EQ(http_get(s.port(), "/hello", kRightCredential, "POST").status, 405);
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.logged.size(), 1u);
    EXPECT_NE(s.logged[0].find("from 127.0.0.1"), std::string::npos) << s.logged[0];
}

TEST(HttpServer, WarnsAtStartOfAPasswordHashThatTakesLongToCheck) {
    // A bcrypt hash of cost 12: hundreds of milliseconds a check.
    const std::string slow = "$2b$12$bfNyNSIouTvhaBpJ1SqS4OwPi1QU8aTUUISnbvbpYyXhstk4NPxOe";
    Server s(HttpServerSettings{ListenAddress{"127.0.0.1", 0}, HttpAuthConfig{"monitor", slow}});
    Server quick(HttpServerSettings{ListenAddress{"127.0.0.1", 0}, HttpAuthConfig{"monitor", kRoundsHash}});
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.logged.size(), 1u);
    EXPECT_NE(s.logged[0].find("one check of the password hash takes"), std::string::npos) << s.logged[0];
    std::lock_guard quick_lock(quick.mutex);
    EXPECT_TRUE(quick.logged.empty());
}

TEST(HttpServer, SaysWhyItCannotListen) {
    Server s;
    HttpServer second(HttpServerSettings{ListenAddress{"127.0.0.1", s.port()}}, {});
    try {
        second.start();
        FAIL() << "a second server listened on a taken port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(s.port())),
                  std::string::npos)
            << e.what();
    }
}
