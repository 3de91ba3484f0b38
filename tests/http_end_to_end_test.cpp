// voka-host's HTTP side as its users meet it: voka-host on the bundled
// example site (the embedded simulator) with --listen, its /metrics checked
// by promtool, its JSON API, its refusals, and a real Prometheus server
// scraping it until the simulator's DC voltage comes back from a query.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/end_to_end.h"
#include "tests/support/http_client.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string kServing = "voka-host: serving HTTP on ";

// The simulator's DC voltage in the bundled example scenario.
double scenario_dc_volts() {
    std::ifstream in(std::string(VOKA_SCENARIO_DIR) + "/example-site.json");
    std::stringstream text;
    text << in.rdbuf();
    return parse_json(text.str())["site"]["dc"][0]["v"].asDouble();
}

// voka-host on the bundled example with --listen 127.0.0.1:0 (or on a site
// file); its output is drained on a thread of its own so that it never
// blocks on a full pipe.
struct ListeningHost {
    Workdir& w;
    ChildProcess host;
    uint16_t port = 0;
    std::string url;  // as it says it serves
    std::mutex mutex;
    std::condition_variable said;
    std::vector<std::string> notices;  // the text of each event since the last wait, guarded by mutex
    std::thread drain;

    explicit ListeningHost(Workdir& dir, std::vector<std::string> args = {"--listen", "127.0.0.1:0"})
        : w(dir), host(VOKA_HOST_PATH, with_output_and_database(std::move(args), dir)) {
        while (const auto line = host.next_line()) {
            const Json::Value e = parse_json(*line);
            const std::string text = e["text"].asString();
            if (e["event"].asString() == "notice" && text.rfind(kServing, 0) == 0) {
                url = text.substr(kServing.size());
                port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
                break;
            }
        }
        drain = std::thread([this] {
            while (const auto line = host.next_line(60'000)) {
                std::lock_guard lock(mutex);
                notices.push_back(parse_json(*line)["text"].asString());
                said.notify_all();
            }
        });
    }
    // Waits up to 10 s for a notice that holds `text`; the notice, or "" when none came.
    std::string wait_for_notice(const std::string& text) {
        std::unique_lock lock(mutex);
        std::string found;
        said.wait_for(lock, 10s, [&] {
            for (const std::string& n : notices)
                if (n.find(text) != std::string::npos) found = n;
            return !found.empty();
        });
        notices.clear();
        return found;
    }
    static std::vector<std::string> with_output_and_database(std::vector<std::string> args, const Workdir& dir) {
        for (const char* more : {"--json", "--db"}) args.emplace_back(more);
        args.push_back(dir.path("h.db"));
        return args;
    }
    // A clean stop: exit 0 (under a sanitizer, also no report of its own).
    ~ListeningHost() {
        host.signal(SIGTERM);
        drain.join();
        EXPECT_EQ(host.exit_status(), 0) << host.errors();
    }
    // Polls `target` until `done` holds for its body or `timeout` passes; the last reply.
    template <class Done>
    HttpReply wait_for(const std::string& target, Done done, std::chrono::seconds timeout = 20s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        HttpReply r;
        while (std::chrono::steady_clock::now() < until) {
            r = http_get(port, target);
            if (r.status == 200 && done(r.body)) break;
            std::this_thread::sleep_for(200ms);
        }
        return r;
    }
};

// A real Prometheus scraping with `scrape` (the job's settings beyond its
// target) finds the simulator's DC voltage within 40 s; the last answer of
// its query.
Json::Value prometheus_scrapes(Workdir& w, uint16_t port, const std::string& scrape) {
    const uint16_t prometheus_port = free_port();
    const std::string config = w.write("prometheus.yml", "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                                                         "scrape_configs:\n"
                                                         "  - job_name: voka\n" +
                                                             scrape +
                                                             "    static_configs: [{targets: ['127.0.0.1:" +
                                                             std::to_string(port) + "']}]\n");
    ChildProcess prometheus("/usr/bin/prometheus",
                            {"--config.file=" + config, "--storage.tsdb.path=" + w.path("tsdb"),
                             "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                            false);
    const double volts = scenario_dc_volts();
    Json::Value answer;
    double found = 0;
    for (auto until = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < until && found != volts;
         std::this_thread::sleep_for(500ms)) {
        const HttpReply r = http_get(prometheus_port, "/api/v1/query?query=voka_dc_voltage_volts");
        if (r.status != 200) continue;
        answer = parse_json(r.body);
        const Json::Value& result = answer["data"]["result"];
        if (result.size() == 1) found = std::stod(result[0]["value"][1].asString());
    }
    EXPECT_EQ(found, volts) << answer.toStyledString() << prometheus.errors();
    prometheus.signal(SIGTERM);
    EXPECT_TRUE(prometheus.exit_status(10'000));
    return answer;
}

}  // namespace

TEST(HttpEndToEnd, ServesMetricsPromtoolAcceptsAndTheJsonApi) {
    Workdir w;
    ListeningHost h(w);
    ASSERT_NE(h.port, 0) << h.host.errors();
    const double volts = scenario_dc_volts();

    // Once a round has published, the DC voltage is a sample and promtool finds nothing wrong.
    const HttpReply metrics =
        h.wait_for("/metrics", [](const std::string& b) { return b.find("voka_dc_voltage_volts{") != std::string::npos; });
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics.body.find("voka_up{system=\"example\"} 1\n"), std::string::npos) << metrics.body;
    std::ofstream(w.path("metrics.txt")) << metrics.body;
    const auto [status, lint] = run("promtool check metrics < " + w.path("metrics.txt"));
    EXPECT_EQ(status, 0) << lint;
    EXPECT_EQ(lint, "") << lint;

    // The state: the example's one system, its DC unit with the simulator's voltage.
    const Json::Value state = parse_json(http_get(h.port, "/api/v1/state").body);
    ASSERT_EQ(state["systems"].size(), 1u);
    const Json::Value& ps = state["systems"][0];
    EXPECT_EQ(ps["name"].asString(), "example");
    EXPECT_GE(ps["rounds"].asUInt(), 1u);
    EXPECT_GT(ps["counters"]["sent"].asUInt(), 0u);
    uint32_t dc_id = 0;
    for (const Json::Value& d : ps["devices"])
        if (d["record_type"].asInt() == 5189) {
            dc_id = d["data_id"].asUInt();
            EXPECT_DOUBLE_EQ(d["fields"]["v"].asDouble(), volts);
        }
    ASSERT_NE(dc_id, 0u) << state.toStyledString();

    // History of that unit, newest first, decoded.
    const std::string history_target = "/api/v1/history?data_id=" + std::to_string(dc_id) + "&since=1h&limit=5";
    const HttpReply history = h.wait_for(history_target, [](const std::string& b) {
        return parse_json(b)["records"].size() > 0;
    });
    ASSERT_EQ(history.status, 200) << history.body;
    const Json::Value records = parse_json(history.body)["records"];
    ASSERT_GE(records.size(), 1u) << history.body;
    EXPECT_LE(records.size(), 5u);
    EXPECT_EQ(records[0]["record_type"].asInt(), 5189);
    EXPECT_DOUBLE_EQ(records[0]["fields"]["v"].asDouble(), volts);
    for (Json::ArrayIndex i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i - 1]["time"].asString(), records[i]["time"].asString());

    // Refusals, each followed by a request that is still served.
    struct Case {
        std::string target, method;
        int status;
    } cases[] = {
        {"/metrics", "POST", 405},
        {"/api/v1/state", "DELETE", 405},
        {"/api/v1/history?data_id=abc", "GET", 400},
        {"/api/v1/history?data_id=21&limit=100000", "GET", 400},
        {"/api/v1/history", "GET", 400},
        {"/nothing-here", "GET", 404},
        {"/metrics?" + std::string(30'000, 'x'), "GET", 414},
    };
    for (const Case& c : cases) {
        const HttpReply r = http_get(h.port, c.target, "", c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target.substr(0, 50);
        if (c.status == 400) {
            EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << "one line: " << r.body;
        }
        EXPECT_EQ(http_get(h.port, "/metrics").status, 200);
    }
}


TEST(HttpEndToEnd, PrometheusScrapesTheSimulatorsDcVoltage) {
    Workdir w;
    ListeningHost h(w);
    ASSERT_NE(h.port, 0) << h.host.errors();
    const Json::Value answer = prometheus_scrapes(w, h.port, "");
    EXPECT_EQ(answer["data"]["result"][0]["metric"]["system"].asString(), "example");
    EXPECT_EQ(answer["data"]["result"][0]["metric"]["job"].asString(), "voka");
}

// HTTPS with a certificate made by openssl: Prometheus scrapes with
// `scheme: https` and the certificate as its CA, as the README shows.
TEST(HttpEndToEnd, PrometheusScrapesOverTls) {
    Workdir w;
    ASSERT_EQ(make_certificate(w), "");
    const std::string site = w.write(
        "site.json", R"({"power_systems": [{"name": "example", "data_id": 1, "acSetting": [{"data_id": 11}],
                          "dcSetting": [{"data_id": 21}], "rcSetting": {}}],
                         "http": {"listen": "127.0.0.1:0", "tls": {"cert_file": "cert.pem", "key_file": "key.pem"}}})");
    ListeningHost h(w, {site});
    ASSERT_NE(h.port, 0) << h.host.errors();
    EXPECT_EQ(h.url, "https://127.0.0.1:" + std::to_string(h.port) + "/");
    const Json::Value answer =
        prometheus_scrapes(w, h.port, "    scheme: https\n    tls_config: {ca_file: '" + w.path("cert.pem") + "'}\n");
    EXPECT_EQ(answer["data"]["result"][0]["metric"]["system"].asString(), "example");
}

// A reload applies a new password at once: the old one is refused, the new
// accepted; an address the new settings cannot bind keeps the server as it was.
TEST(HttpEndToEnd, AReloadAppliesANewPasswordAndKeepsTheServerWhenItCannotBind) {
    Workdir w;
    const auto hash = [](const std::string& password) {
        std::string out = run("openssl passwd -6 '" + password + "'").second;
        return out.substr(0, out.find('\n'));
    };
    const auto site = [&](const std::string& password_hash, uint16_t port) {
        return w.write("site.json", R"({"power_systems": [{"name": "example", "data_id": 1, "acSetting": [{"data_id": 11}],
                                       "dcSetting": [{"data_id": 21}], "rcSetting": {}}],
                                     "http": {"listen": "127.0.0.1:)" + std::to_string(port) +
                                        R"(", "auth": {"user": "monitor", "password_hash": ")" + password_hash + R"("}}})");
    };
    const uint16_t port = free_port();
    ListeningHost h(w, {site(hash("old-pass"), port)});
    ASSERT_EQ(h.port, port) << h.host.errors();
    const std::string old_pass = "Authorization: Basic bW9uaXRvcjpvbGQtcGFzcw==\r\n";  // monitor:old-pass
    const std::string new_pass = "Authorization: Basic bW9uaXRvcjpuZXctcGFzcw==\r\n";  // monitor:new-pass
    EXPECT_EQ(http_get(port, "/metrics", old_pass).status, 200);

    site(hash("new-pass"), port);
    h.host.signal(SIGHUP);
    EXPECT_NE(h.wait_for_notice("HTTP settings changed"), "");
    EXPECT_EQ(http_get(port, "/metrics", old_pass).status, 401);
    EXPECT_EQ(http_get(port, "/metrics", new_pass).status, 200);

    // Another address, but one already taken: the server goes on as it was.
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length);
    site(hash("third-pass"), ntohs(a.sin_port));
    h.host.signal(SIGHUP);
    const std::string said = h.wait_for_notice("cannot be served");
    EXPECT_NE(said.find("still serving with the former settings on http://127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << said;
    EXPECT_EQ(http_get(port, "/metrics", new_pass).status, 200);
    close(blocker);
}
