// The HTTP server as clients meet it on a socket: routes, read-only methods,
// bounds on requests, authentication, and serving on after every refusal.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_program/http/http_server.h"
#include "tests/support/http_client.h"

namespace {

// openssl passwd -6 -salt abcdefgh 's3cret:pass'
const std::string kHash =
    "$6$abcdefgh$UdAaYF6HFqfFy2NZ5dhO20ih7xep4vyownVVyYNIzh0VPdB8zQAwuEYxbJo8L3E9/yJE4E1OgtM75gKdzUzIm.";
const std::string kRightCredential = "Authorization: Basic bW9uaXRvcjpzM2NyZXQ6cGFzcw==\r\n";  // monitor:s3cret:pass

struct Server {
    std::mutex mutex;
    std::vector<std::string> logged;
    HttpServer server;
    explicit Server(std::optional<HttpAuthConfig> auth = std::nullopt)
        : server(ListenAddress{"127.0.0.1", 0}, std::move(auth), [this](const std::string& line) {
              std::lock_guard lock(mutex);
              logged.push_back(line);
          }) {
        server.add_route("/hello", [](const HttpRequest& r) {
            std::string body = "hello";
            for (const auto& [k, v] : r.query) body += " " + k + "=" + v;
            return HttpResponse{200, "text/plain", body};
        });
        server.start();
    }
    uint16_t port() const { return server.port(); }
};

}  // namespace

TEST(HttpServer, AnswersReadOnlyRequestsAndRefusesTheRest) {
    Server s;
    EXPECT_EQ(s.server.url(), "http://127.0.0.1:" + std::to_string(s.port()) + "/");
    struct Case {
        std::string request;
        int status;
        const char* body_start;  // "" for no check
    } cases[] = {
        {"GET /hello?a=1&b=%20x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, "hello a=1 b= x"},
        {"GET /nothing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, "no such page: /nothing"},
        {"GET /hello/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, ""},
        {"POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405, "only GET"},
        {"PUT /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405, ""},
        {"DELETE /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"PATCH /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"OPTIONS /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"TRACE /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, ""},
        {"BREW /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400, ""},
        {"GET /" + std::string(HttpServer::kMaxTargetBytes, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n", 414, ""},
        {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nConnection: close\r\n\r\n", 414, ""},
        {"GET /hello HTTP/1.1\r\nX: " + std::string(10'000, 'b') + "\r\nConnection: close\r\n\r\n", 400, ""},
        {[] {
             std::string r = "GET /hello HTTP/1.1\r\nConnection: close\r\n";
             for (size_t i = 0; i < HttpServer::kMaxHeaders; ++i) r += "X-" + std::to_string(i) + ": 1\r\n";
             return r + "\r\n";
         }(),
         431, ""},
        {"garbage\r\n\r\n", 400, ""},
    };
    for (const Case& c : cases) {
        HttpReply r = send_http(s.port(), c.request);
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

TEST(HttpServer, ServesFilesOfAMountedFolder) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "voka-http-static";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "page.html") << "<p>hi</p>";
    Server s;
    EXPECT_FALSE(s.server.mount_static("/nowhere/", (dir / "missing").string()));
    HttpServer other(ListenAddress{"127.0.0.1", 0}, std::nullopt, {});
    ASSERT_TRUE(other.mount_static("/static/", dir.string()));
    other.start();
    HttpReply r = http_get(other.port(), "/static/page.html");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>hi</p>");
    EXPECT_EQ(r.headers["content-type"], "text/html");
    EXPECT_EQ(http_get(other.port(), "/static/../http_server_test.cpp").status, 404);
    EXPECT_EQ(http_get(other.port(), "/static/page.html", "", "DELETE").status, 405);
    std::filesystem::remove_all(dir);
}

TEST(HttpServer, WantsTheRightCredentialAndLogsEachRefusedClientOnce) {
    Server s(HttpAuthConfig{"monitor", kHash});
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

TEST(HttpServer, SaysWhyItCannotListen) {
    Server s;
    HttpServer second(ListenAddress{"127.0.0.1", s.port()}, std::nullopt, {});
    try {
        second.start();
        FAIL() << "a second server listened on a taken port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(s.port())),
                  std::string::npos)
            << e.what();
    }
}
