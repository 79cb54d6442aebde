#include "host/console/Console.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/Utf8Text.h"
#include "host/BuildVersion.h"
#include "host/console/ConsoleError.h"
#include "host/console/ConsoleRoutes.h"
#include "support/HttpProbe.h"
#include "support/ScriptedServer.h"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Exchange;
using testing::GetRequest;
using testing::PostRequest;
using testing::ScriptedServer;

const std::string kToken = "correct horse battery staple";
const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";

// The sample world, a console on 127.0.0.1 and the loop between them.
struct ConsoleFixture {
  explicit ConsoleFixture(const std::string& token = kToken,
                          std::chrono::milliseconds actionWait = 3s)
      : actions(server, server.Poster(), actionWait), console(server.Snapshots(), actions) {
    console.Start("127.0.0.1:0", token);
  }
  testing::HttpAnswer Get(const std::string& path, const std::string& headers = "") {
    return Exchange(console.Port(), GetRequest(path, headers));
  }
  testing::HttpAnswer Post(const std::string& path, const std::string& body,
                           const std::string& headers = kBearer) {
    return Exchange(console.Port(), PostRequest(path, body, headers));
  }

  ScriptedServer server;
  ActionRunner actions;
  Console console;
};

// Reads the exposition text as a scraper would, failing the test at the first line that breaks
// the format; the samples by "name{labels}".
std::map<std::string, double> Scrape(const std::string& text) {
  static const std::regex kComment(R"(# (HELP|TYPE) (velmora_[a-z_]+) (.+))");
  static const std::regex kSample(R"((velmora_[a-z_]+)(\{(.*)\})? ([0-9.e+-]+))");
  static const std::regex kLabel(R"re(([a-z_]+)="((?:[^"\\]|\\[\\"n])*)"(,|$))re");
  std::map<std::string, std::string> types;
  std::map<std::string, double> samples;
  std::string family;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kComment)) {
      family = match[2];
      if (match[1] == "TYPE") types[family] = match[3];
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, match, kSample)) << line;
    std::string name = match[1];
    EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
    const std::string& type = types[family];
    if (type == "summary")
      EXPECT_TRUE(name == family + "_sum" || name == family + "_count") << line;
    else
      EXPECT_EQ(name, family) << line;
    EXPECT_EQ(type == "counter", name.size() > 6 && name.ends_with("_total")) << line;
    std::string labels = match[3];
    EXPECT_EQ(ValidUtf8(labels), labels) << "label values must be UTF-8";
    for (std::sregex_iterator it(labels.begin(), labels.end(), kLabel), end; it != end; ++it)
      EXPECT_NE((*it)[0].length(), 0u);
    std::string rest = std::regex_replace(labels, kLabel, "");
    EXPECT_EQ(rest, "") << "unreadable labels in " << line;
    std::string key = name + "{" + labels + "}";
    EXPECT_FALSE(samples.count(key)) << "twice: " << key;
    samples[key] = std::stod(match[4]);
  }
  return samples;
}

double Value(const std::map<std::string, double>& samples, const std::string& key) {
  auto found = samples.find(key);
  if (found != samples.end()) return found->second;
  ADD_FAILURE() << "no sample " << key;
  return -1;
}

TEST(ConsoleMetrics, ParseAsTheExpositionFormatAndFollowTheScriptedServer) {
  ConsoleFixture fixture;
  fixture.server.Change([](ConsoleSnapshot& world) {
    world.Networks.push_back({"Q\"\n\\\xF6", 5002, true, 0, 4, {}, {}});
    auto& counters = world.Counters;
    counters.CountLogin(LoginOutcome::kAccepted);
    counters.CountLogin(LoginOutcome::kAccepted);
    counters.CountLogin(LoginOutcome::kPasswordRefused);
    for (int code : {1, 2, 3, 1, 2, 3, 4, 4, 4, 77}) counters.CountMessage(code);
    counters.CountLookup(LookupOutcome::kLocated, 250000);
    counters.CountLookup(LookupOutcome::kTimedOut, 2000000);
    counters.CountRewrite(true, 1500);
    world.OutputQueueBytes = 4096;
    world.StartedAt = 1767225600;
  });
  auto before = fixture.Get("/metrics");
  EXPECT_EQ(before.Status, 200);
  EXPECT_EQ(before.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  auto first = Scrape(before.Body);
  EXPECT_EQ(Value(first, "velmora_logins_total{outcome=\"accepted\"}"), 2);
  EXPECT_EQ(Value(first, "velmora_logins_total{outcome=\"password_refused\"}"), 1);
  EXPECT_EQ(Value(first, "velmora_messages_received_total{code=\"4\"}"), 3);
  EXPECT_EQ(Value(first, "velmora_messages_received_total{code=\"other\"}"), 1);
  EXPECT_EQ(Value(first, "velmora_messages_received_total{code=\"999\"}"), 0);
  EXPECT_EQ(Value(first, "velmora_messages_received_total{code=\"8\"}"), 0);  // unused, still shown
  EXPECT_EQ(Value(first, "velmora_network_members{network=\"Lobby\",port=\"5000\"}"), 2);
  EXPECT_EQ(Value(first, "velmora_network_seats_capacity{network=\"Arena\",port=\"5001\"}"), 0);
  EXPECT_EQ(Value(first, "velmora_network_seats_used{network=\"Q\\\"\\n\\\\\xEF\xBF\xBD\",port=\"5002\"}"),
            0);
  EXPECT_EQ(Value(first, "velmora_connections{state=\"waiting_for_lookup\"}"), 1);
  EXPECT_EQ(Value(first, "velmora_location_lookup_duration_seconds_sum{}"), 2.25);
  EXPECT_EQ(Value(first, "velmora_location_lookup_duration_seconds_count{}"), 2);
  EXPECT_EQ(Value(first, "velmora_network_file_rewrite_duration_seconds_count{}"), 1);
  EXPECT_EQ(Value(first, "velmora_output_queue_bytes{}"), 4096);
  EXPECT_EQ(Value(first, "velmora_start_time_seconds{}"), 1767225600);
  EXPECT_EQ(Value(first, "velmora_build_info{version=\"" + std::string(BuildVersion()) + "\"}"),
            1);

  // A kick from the console, then a member who leaves by itself.
  ASSERT_EQ(fixture.Post("/api/networks/Lobby/kick", R"({"user":"ann","reason":"afk"})").Status,
            200);
  fixture.server.Change([](ConsoleSnapshot& world) {
    world.Networks[0].Members.clear();
    world.Networks[0].SeatsUsed = 0;
    world.Counters.CountDeparture(DepartureReason::kReset);
  });
  auto after = Scrape(fixture.Get("/metrics").Body);
  EXPECT_EQ(Value(after, "velmora_network_members{network=\"Lobby\",port=\"5000\"}"), 0);
  EXPECT_EQ(Value(after, "velmora_departures_total{reason=\"closed\"}"), 1);
  EXPECT_EQ(Value(after, "velmora_departures_total{reason=\"reset\"}"), 1);
  EXPECT_EQ(Value(after, "velmora_logins_total{outcome=\"accepted\"}"), 2);
}

TEST(ConsoleJson, AnswersNetworksMembersAndBansOfTheSnapshot) {
  ConsoleFixture fixture;
  fixture.server.Change([](ConsoleSnapshot& world) {
    world.Networks.push_back({"A/B", 5003, true, 0, 2, {}, {}});
    world.Networks[0].Members[1].Name = "B\xF6\"b";
  });

  auto networks = json::parse(fixture.Get("/api/networks").Body);
  ASSERT_EQ(networks["networks"].size(), 3u);
  EXPECT_EQ(networks["networks"][0],
            json::parse(R"({"name":"Lobby","port":5000,"enabled":true,"seatsUsed":2,
                            "capacity":10,"members":2})"));
  EXPECT_EQ(networks["networks"][1]["enabled"], false);

  auto answer = fixture.Get("/api/networks/lobby/members");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  auto members = json::parse(answer.Body);
  EXPECT_EQ(members["network"], "Lobby");
  auto ann = members["members"][0];
  EXPECT_EQ(ann["name"], "Ann");
  EXPECT_EQ(ann["address"], "127.0.0.2");
  EXPECT_EQ(ann["location"], "Springfield");
  EXPECT_EQ(ann["country"], "Utopia");
  EXPECT_EQ(ann["x"], 10);
  EXPECT_EQ(ann["y"], 20);
  EXPECT_EQ(ann["facet"], 1);
  EXPECT_EQ(ann["hp"], 57);
  EXPECT_EQ(ann["inBattle"], true);
  EXPECT_EQ(ann["isDead"], false);
  EXPECT_EQ(ann["messagesSent"], 12);
  EXPECT_TRUE(std::regex_match(ann["connectedSince"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(members["members"][1]["name"], "B\xEF\xBF\xBD\"b");
  EXPECT_EQ(members["members"][1]["isDead"], true);

  auto bans = json::parse(fixture.Get("/api/networks/Lobby/bans").Body);
  EXPECT_EQ(bans["bans"][0]["id"], 1);
  EXPECT_EQ(bans["bans"][0]["by"], "Operator");
  EXPECT_EQ(bans["bans"][0]["reason"], "spam");

  EXPECT_EQ(fixture.Get("/api/networks/A%2FB/members").Status, 200) << "an encoded / in a name";
  EXPECT_EQ(fixture.Get("/api/networks/Nowhere/members").Status, 404);
  EXPECT_EQ(fixture.Get("/api/networks/Lobby/other").Status, 404);
  EXPECT_EQ(fixture.Get("/").Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(fixture.Get("/console.js").Status, 200);
  EXPECT_EQ(fixture.Post("/api/networks", "{}").Status, 405);
}

TEST(ConsoleAccess, LoopbackReadsNeedNoTokenButWrongTokensAndActionsDo) {
  ConsoleFixture fixture;
  EXPECT_EQ(fixture.Get("/api/networks").Status, 200);
  EXPECT_EQ(fixture.Get("/api/networks", "Authorization: Bearer wrong-token-wrong-token\r\n").Status,
            401);
  // A page elsewhere that makes its own name resolve to 127.0.0.1 reads nothing.
  EXPECT_EQ(Exchange(fixture.console.Port(), "GET /api/networks HTTP/1.1\r\nHost: evil.example\r\n"
                                            "Connection: close\r\n\r\n")
                .Status,
            401);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/kick", R"({"user":"Ann"})", "").Status, 401);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/kick", R"({"user":"Ann"})",
                         "Authorization: Bearer wrong-token-wrong-token\r\n")
                .Status,
            401);
  EXPECT_EQ(fixture.server.World().Networks[0].Members.size(), 2u);

  ConsoleFixture tokenless("");
  EXPECT_EQ(tokenless.Get("/api/networks").Status, 200);
  EXPECT_EQ(tokenless.Post("/api/networks/Lobby/kick", R"({"user":"Ann"})", "").Status, 403);
  EXPECT_EQ(json::parse(tokenless.Get("/api/access").Body),
            json::parse(R"({"tokenConfigured":false,"reads":true,"actions":false})"));
}

TEST(ConsoleAccess, StartRefusesABindBeyondLoopbackWithoutAToken) {
  ScriptedServer server;
  ActionRunner actions(server, server.Poster());
  Console console(server.Snapshots(), actions);
  EXPECT_THROW(console.Start("0.0.0.0:0", ""), ConsoleError);
  EXPECT_THROW(console.Start("[::]:0", ""), ConsoleError);
  EXPECT_THROW(console.Start("127.0.0.1:0", "too-short"), ConsoleError);
  for (const char* bad : {"127.0.0.1", "::1:9480", ":9480", "127.0.0.1:", "127.0.0.1:70000"})
    EXPECT_THROW(console.Start(bad, kToken), ConsoleError) << bad;
  EXPECT_FALSE(console.Running());
  console.Start("", kToken);
  EXPECT_FALSE(console.Running()) << "no address: the console stays off";
}

// Beyond loopback, tried on the routes themselves so that no test listens beyond loopback.
TEST(ConsoleAccess, BeyondLoopbackEverythingButMetricsAndThePageNeedsTheToken) {
  ScriptedServer server;
  ActionRunner actions(server, server.Poster());
  ConsoleRoutes routes(server.Snapshots(), actions, ConsoleAccess(false, kToken));
  auto request = [](std::string method, std::vector<std::string> path, std::string bearer = "",
                    std::string body = "") {
    platform::HttpServerRequest r;
    r.Method = std::move(method);
    r.PathSegments = std::move(path);
    r.Headers = {{"host", "127.0.0.1"}, {"content-type", "application/json"}};
    if (!bearer.empty()) r.Headers.emplace_back("authorization", "Bearer " + bearer);
    r.Body = std::move(body);
    return r;
  };
  EXPECT_EQ(routes.Handle(request("GET", {"metrics"})).Status, 200);
  EXPECT_EQ(routes.Handle(request("GET", {})).Status, 200);
  auto refused = routes.Handle(request("GET", {"api", "networks"}));
  EXPECT_EQ(refused.Status, 401);
  EXPECT_EQ(refused.Headers[0].first, "WWW-Authenticate");
  EXPECT_EQ(routes.Handle(request("GET", {"api", "networks"}, "wrong-token-wrong-token")).Status,
            401);
  EXPECT_EQ(routes.Handle(request("GET", {"api", "networks"}, kToken)).Status, 200);

  EXPECT_EQ(routes.Handle(request("POST", {"api", "login"}, "", R"({"token":"nope"})")).Status,
            401);
  auto login = routes.Handle(request("POST", {"api", "login"}, "", R"({"token":")" + kToken + "\"}"));
  ASSERT_EQ(login.Status, 200);
  std::string cookie;
  for (auto& [name, value] : login.Headers)
    if (name == "Set-Cookie") cookie = value;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find(kToken), std::string::npos) << "the cookie is not the token";
  auto withCookie = request("GET", {"api", "networks", "Lobby", "bans"});
  withCookie.Cookies = {{"velmora_console", cookie.substr(16, cookie.find(';') - 16)}};
  EXPECT_EQ(routes.Handle(withCookie).Status, 200);

  auto kick = request("POST", {"api", "networks", "Lobby", "kick"}, "", R"({"user":"Ann"})");
  EXPECT_EQ(routes.Handle(kick).Status, 401);
  kick.Cookies = withCookie.Cookies;
  kick.Headers[1].second = "text/plain";
  EXPECT_EQ(routes.Handle(kick).Status, 415) << "a form posted from another site";
  kick.Headers[1].second = "application/json";
  EXPECT_EQ(routes.Handle(kick).Status, 200);
  EXPECT_EQ(server.World().Networks[0].Members.size(), 1u);
}

TEST(ConsoleActions, RunOnTheLoopAndAnswerWhatHappened) {
  ConsoleFixture fixture;
  auto ban = fixture.Post("/api/networks/LOBBY/ban", R"({"user":"Bob","reason":"cheating"})");
  EXPECT_EQ(ban.Status, 200) << ban.Body;
  EXPECT_EQ(json::parse(ban.Body)["ok"], true);
  auto world = fixture.server.World();
  ASSERT_EQ(world.Networks[0].Bans.size(), 2u);
  EXPECT_EQ(world.Networks[0].Bans[1].Reason, "cheating");
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/lift", R"({"id":2})").Status, 200);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/lift", R"({"id":2})").Status, 404);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/announce", R"({"text":"restart at noon"})").Status,
            200);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/kick", R"({"user":"Nobody"})").Status, 404);
  EXPECT_EQ(fixture.server.Log().back(), "Nobody on network Lobby Kicked:  (web console)");

  for (auto [body, why] : std::vector<std::pair<std::string, std::string>>{
           {R"({"reason":"x"})", "no user"},
           {R"({"user":")" + std::string(257, 'u') + "\"}", "user too long"},
           {R"({"user":"Ann","reason":")" + std::string(1025, 'r') + "\"}", "reason too long"},
           {R"({"user":["Ann"]})", "not flat"},
           {"user=Ann", "not JSON"}})
    EXPECT_EQ(fixture.Post("/api/networks/Lobby/kick", body).Status, 400) << why;
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/lift", R"({"id":"x"})").Status, 400);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/announce", R"({"text":""})").Status, 400);
  EXPECT_EQ(fixture.Post("/api/networks/Nowhere/kick", R"({"user":"Ann"})").Status, 404);
}

TEST(ConsoleActions, AStalledLoopGetsBoundedWaitsAndABoundedQueue) {
  ConsoleFixture fixture(kToken, 100ms);
  fixture.server.Hold(true);
  for (size_t i = 0; i < ActionRunner::kMaxWaiting; ++i)
    EXPECT_EQ(fixture.Post("/api/networks/Lobby/announce", R"({"text":"hello"})").Status, 504);
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/announce", R"({"text":"hello"})").Status, 503);
  fixture.server.Hold(false);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fixture.server.Log().size() < ActionRunner::kMaxWaiting &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fixture.server.Log().size(), ActionRunner::kMaxWaiting) << "late actions still ran";
  EXPECT_EQ(fixture.Post("/api/networks/Lobby/announce", R"({"text":"hello"})").Status, 200);
}

}  // namespace
}  // namespace velmora::console
