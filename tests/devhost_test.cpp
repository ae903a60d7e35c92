// The loopback host under hostile local clients: forged headers, bodies it must not read, connections
// left open or closed by the client, floods and descriptor exhaustion. Each test runs the real
// brenza-devhost in a data folder of its own and speaks raw HTTP to it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "test_support.h"

namespace brenza {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

class Devhost {
 public:
  // With `descriptor_limit`, the devhost starts with that limit on open descriptors; with `test_hooks`, it
  // answers the test hooks.
  explicit Devhost(const TempDir& dir, rlim_t descriptor_limit = 0, bool test_hooks = false) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string home = (dir / "home").string(), data = (dir / "data").string();
    fs::create_directories(home);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // Only the standard three: a descriptor the test runner left open would count against the limits
      // the tests set, and a high-numbered one would leave the host more numbers than they mean to.
      ::close_range(3, ~0U, 0);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      if (descriptor_limit != 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = descriptor_limit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      ::execl(BRENZA_BUILD_DIR "/brenza-devhost", "brenza-devhost", test_hooks ? "--test-hooks" : nullptr,
              static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
      std::string text(line);
      if (text.starts_with("listening ")) port_ = std::stoi(text.substr(text.rfind(':') + 1));
      for (auto [label, token] : {std::pair{"main ", &token_}, std::pair{"splash ", &splash_token_}}) {
        if (!text.starts_with(label)) continue;
        *token = text.substr(text.find("#token=") + 7);
        while (!token->empty() && token->back() == '\n') token->pop_back();
      }
      if (!token_.empty() && !splash_token_.empty()) break;
    }
    std::fclose(lines);
    if (port_ == 0 || token_.empty() || splash_token_.empty()) {
      throw std::runtime_error("the devhost did not print its addresses");
    }
  }
  ~Devhost() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The main window's token, and the splash window's.
  const std::string& token() const { return token_; }
  const std::string& splash_token() const { return splash_token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // Sockets the devhost holds open (its listener among them).
  int open_sockets() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
    }
    return count;
  }
  // Descriptors the devhost holds open.
  int open_descriptors() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  }
  // The descriptor limit under which the devhost has exactly `free` numbers left to open (a limit bounds
  // the numbers, and the open ones need not be the lowest).
  rlim_t limit_leaving(int free) const {
    std::set<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      open.insert(std::stoi(entry.path().filename().string()));
    }
    int number = 0;
    for (int left = free; left > 0; ++number) left -= open.count(number) == 0;
    return static_cast<rlim_t>(number);
  }
  // Waits up to five seconds for the devhost's open sockets to fall to at most `count`.
  int settle_sockets(int count) const {
    return wait_for([&](int now) { return now <= count; }, [&] { return open_sockets(); });
  }
  // Waits up to five seconds for the devhost's open sockets to reach at least `count`.
  int rise_sockets(int count) const {
    return wait_for([&](int now) { return now >= count; }, [&] { return open_sockets(); });
  }

  // Reads `measure` until `reached` holds of it or five seconds have passed; the last reading.
  template <class Reached, class Measure>
  static int wait_for(Reached reached, Measure measure) {
    int now = measure();
    for (int i = 0; i < 100 && !reached(now); ++i) {
      std::this_thread::sleep_for(50ms);
      now = measure();
    }
    return now;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string splash_token_;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // At most five seconds: a host that stopped accepting must fail the test, not hang it.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = ETIMEDOUT;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, 5000) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    rc = error == 0 ? 0 : -1;
    errno = error;
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early; what it answered is still read
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until the server closes the connection; `closed` is false when it was still open after 5 s, `reset`
// tells a connection reset by the server from one it closed in order.
struct Answer {
  std::string text;
  bool closed = false;
  bool reset = false;
  int status() const { return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0; }
  std::string body() const {
    const auto at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
  }
};
// With `whole_reply`, stops as soon as the head and the Content-Length bytes of the body have arrived (an
// event stream: its head). `wait`
// only keeps a stuck host from hanging the test.
bool complete(const std::string& text) {
  const auto end = text.find("\r\n\r\n");
  // An event stream has no length and no end: its head is the whole of it that can be waited for.
  if (end != std::string::npos && text.find("\r\nContent-Type: text/event-stream\r\n") < end) return true;
  const auto length = text.find("\r\nContent-Length: ");
  if (end == std::string::npos || length == std::string::npos || length > end) return false;
  return text.size() - end - 4 >= std::stoul(text.substr(length + 18));
}
Answer read_answer(int fd, bool whole_reply = false, std::chrono::seconds wait = 5s) {
  Answer answer;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  while (std::chrono::steady_clock::now() < until && !(whole_reply && complete(answer.text))) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      answer.closed = true;
      answer.reset = n < 0 && errno == ECONNRESET;
      break;
    }
    answer.text.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

// Closes with a reset, leaving no connection waiting on either side.
void reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

Answer exchange(int port, const std::string& request, std::chrono::seconds wait = 5s) {
  const int fd = connect_to(port);
  send_all(fd, request);
  Answer answer = read_answer(fd, false, wait);
  reset(fd);
  return answer;
}

std::string call(const Devhost& d, const std::string& command, const std::string& extra_headers = "") {
  return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + d.host() + "\r\nX-Brenza-Token: " + d.token() +
         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n" + extra_headers + "\r\n{}";
}

TEST(Devhost, RefusesForgedHeadersAndTargets) {
  TempDir dir;
  Devhost d(dir);
  const std::string body = "Content-Length: 2\r\n\r\n{}";
  const std::string token = "X-Brenza-Token: " + d.token() + "\r\n";
  const std::string host = "Host: " + d.host() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Every refused request asks to record the consent; none may reach the program.
  const Case cases[] = {
      {"two Host headers, the right one last",
       "POST /ipc/accept_terms HTTP/1.1\r\nHost: evil.example\r\n" + host + token + body, 403},
      {"two Host headers, the right one first",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + "Host: evil.example\r\n" + token + body, 403},
      {"no Host header", "POST /ipc/accept_terms HTTP/1.1\r\n" + token + body, 403},
      {"absolute target naming another host",
       "POST http://evil.example/ipc/accept_terms HTTP/1.1\r\n" + host + token + body, 400},
      {"absolute target naming this host",
       "POST " + d.origin() + "/ipc/accept_terms HTTP/1.1\r\n" + host + token + body, 400},
      {"two token headers, the good one last",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + "X-Brenza-Token: 0\r\n" + token + body, 403},
      {"two token headers, both good", "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + token + body, 403},
      {"valid token from another site",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + "Origin: https://evil.example\r\n" + body, 403},
      {"valid token from an opaque origin",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + "Origin: null\r\n" + body, 403},
      {"two origins, its own last",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + "Origin: null\r\nOrigin: " + d.origin() + "\r\n" + body,
       403},
      {"event stream with two tokens",
       "GET /events?token=0&token=" + d.token() + " HTTP/1.1\r\n" + host + "\r\n", 403},
      {"chunked body", "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token +
                           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411},
      {"two body lengths",
       "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + "Content-Length: 2\r\n" + body, 400},
      {"folded header", "POST /ipc/accept_terms HTTP/1.1\r\n" + host + token + "X-Other: a\r\n b\r\n" + body, 400},
      {"page from its own origin", "GET /index.html HTTP/1.1\r\n" + host + "Origin: " + d.origin() + "\r\n\r\n", 200},
      {"call from its own origin", call(d, "terms_status", "Origin: " + d.origin() + "\r\n"), 200},
  };
  for (const auto& c : cases) {
    const Answer answer = exchange(d.port(), c.request);
    EXPECT_EQ(answer.status(), c.status) << c.name << "\n" << answer.text;
    EXPECT_TRUE(answer.closed) << c.name << ": the connection stays open after the reply";
    EXPECT_NE(answer.text.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
  }
  const Answer status = exchange(d.port(), call(d, "terms_status"));
  EXPECT_EQ(status.body(), "false") << "a refused request reached the program";
}

TEST(Devhost, ABodyThatCannotBeReadIsRefusedBeforeAnyCommand) {
  TempDir dir;
  Devhost d(dir);
  const auto post = [&](const std::string& command, const std::string& body) {
    return exchange(d.port(), "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + d.host() + "\r\nX-Brenza-Token: " +
                                  d.token() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  std::string deep;
  for (int i = 0; i < 20'000; ++i) deep += R"({"a":)";
  deep += R"({"k":1,"k":2})" + std::string(20'000, '}');
  const struct {
    std::string body;
    const char* refusal;
  } refused[] = {
      {"{no json", "invalid args for command `accept_terms`: el cuerpo de la llamada no es JSON válido"},
      {R"({"a":1,"a":2})", "invalid args `a` for command `accept_terms`: duplicate field `a`"},
      {deep, "invalid args for command `accept_terms`: el cuerpo de la llamada tiene más de 64 niveles anidados"},
  };
  for (const auto& c : refused) {
    const Answer answer = post("accept_terms", c.body);
    EXPECT_EQ(answer.status(), 400) << c.refusal;
    EXPECT_EQ(answer.body(), Json(c.refusal).dump());
  }
  ASSERT_EQ(post("terms_status", "{}").body(), "false") << "a refused body reached the command";
  ASSERT_EQ(post("accept_terms", "{}").status(), 200);
  // A member given twice is refused wherever it is, with the member of the body that holds it.
  const std::string root = dir.path().string();
  const Answer twice =
      post("inspect", R"({"id":1,"options":{"kind":"large","roots":[")" + root + R"("],"recursive":true,"kind":"empty"}})");
  EXPECT_EQ(twice.status(), 400);
  EXPECT_EQ(twice.body(), Json("invalid args `options` for command `inspect`: duplicate field `kind`").dump());
  const Answer progress = post("inspection_progress", R"({"id":"x","id":1})");
  EXPECT_EQ(progress.status(), 400) << progress.text;
  EXPECT_EQ(progress.body(), Json("invalid args `id` for command `inspection_progress`: duplicate field `id`").dump());
}

TEST(Devhost, RefusesLargeBodiesBeforeReadingThem) {
  TempDir dir;
  Devhost d(dir);
  struct Case {
    const char* name;
    std::string token;
    std::string length;
    int status;
  };
  const Case cases[] = {
      {"1 GiB with a token", d.token(), "1073741824", 413},
      {"1 GiB without a token", "", "1073741824", 403},
      {"just above the limit", d.token(), std::to_string((16u << 20) + 1), 413},
      {"a length beyond 64 bits", d.token(), "99999999999999999999999", 413},
  };
  for (const auto& c : cases) {
    // Only the head is sent: the answer and the close must come without any byte of the body.
    std::string head = "POST /ipc/terms_status HTTP/1.1\r\nHost: " + d.host() + "\r\n";
    if (!c.token.empty()) head += "X-Brenza-Token: " + c.token + "\r\n";
    head += "Content-Length: " + c.length + "\r\n\r\n";
    const Answer answer = exchange(d.port(), head);
    EXPECT_EQ(answer.status(), c.status) << c.name << "\n" << answer.text;
    EXPECT_TRUE(answer.closed) << c.name;
  }
  // A body of exactly the limit is read and judged on its content (16 MiB take a while in a sanitizer build
  // on a busy machine: the wait is longer).
  const std::string body(16u << 20, ' ');
  const Answer answer = exchange(d.port(), "POST /ipc/terms_status HTTP/1.1\r\nHost: " + d.host() +
                                               "\r\nX-Brenza-Token: " + d.token() +
                                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                 60s);
  EXPECT_EQ(answer.status(), 400) << answer.text;
}

TEST(Devhost, ConnectionsDoNotPileUp) {
  TempDir dir;
  Devhost d(dir);
  const int baseline = d.open_sockets();

  // Keep-alive requests whose client closes after the answer, and connections closed before a request.
  for (int round = 0; round < 100; ++round) {
    const int fd = connect_to(d.port());
    if (round % 2 == 0) {
      send_all(fd, call(d, "terms_status", "Connection: keep-alive\r\n"));
      const Answer answer = read_answer(fd, true);
      ASSERT_EQ(answer.status(), 200) << "round " << round;
    }
    ::close(fd);
  }
  EXPECT_LE(d.settle_sockets(baseline), baseline) << "connections closed by the client are still held";

  // Many idle connections at once: the host holds a bounded number of them and still answers later.
  std::vector<int> idle;
  for (int i = 0; i < 150; ++i) idle.push_back(connect_to(d.port()));
  // The host fills its 64 places, and holds no more however many wait: when full it lets the oldest
  // unfinished one go before it accepts the next.
  EXPECT_GE(d.rise_sockets(baseline + 64), baseline + 64);
  EXPECT_LE(d.open_sockets(), baseline + 64);
  for (int fd : idle) ::close(fd);
  EXPECT_LE(d.settle_sockets(baseline), baseline);
  EXPECT_EQ(exchange(d.port(), call(d, "terms_status")).status(), 200);
}

TEST(Devhost, IdleConnectionsGiveWayToTheNextCall) {
  TempDir dir;
  Devhost d(dir);
  // More connections than the host has places, none of which ever sends a whole head (no token needed).
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to(d.port()));
  send_all(idle.back(), "GET /index.html HTTP/1.1\r\nHost: ");  // a head begun and never ended
  // A real call is answered within the client's ordinary wait, not after the 15 s given to a head.
  const Answer answer = exchange(d.port(), call(d, "terms_status"));
  EXPECT_EQ(answer.status(), 200) << answer.text;
  EXPECT_EQ(answer.body(), "false");
  for (int fd : idle) ::close(fd);
}

TEST(Devhost, SurvivesAFloodOfForeignRequests) {
  TempDir dir;
  Devhost d(dir);
  const int baseline = d.open_sockets();
  const std::string foreign =
      "GET /index.html HTTP/1.1\r\nHost: evil.example\r\nConnection: keep-alive\r\n\r\n";
  for (int i = 0; i < 20000; ++i) {
    const Answer answer = exchange(d.port(), foreign);
    ASSERT_TRUE(answer.status() == 403 && answer.closed) << "request " << i << "\n" << answer.text;
  }
  EXPECT_LE(d.settle_sockets(baseline), baseline);
  EXPECT_EQ(exchange(d.port(), call(d, "terms_status")).status(), 200);
}

TEST(Devhost, KeepsAcceptingAfterRunningOutOfDescriptors) {
  TempDir dir;
  Devhost d(dir);
  // Leave the devhost a few descriptors only, then take them all.
  const int sockets = d.open_sockets();
  const int used = d.open_descriptors();
  rlimit saved{};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, nullptr, &saved), 0) << std::strerror(errno);
  const rlimit limit{d.limit_leaving(4), saved.rlim_max};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(connect_to(d.port()));
  // The host takes connections until only the two descriptors it keeps for its own work are left.
  const int full = used + 2;
  ASSERT_GE(Devhost::wait_for([&](int now) { return now >= full; }, [&] { return d.open_descriptors(); }), full);
  // Connections that never send a head give way to a real call, as they do when every place is taken:
  // otherwise a live call queued behind clients already gone would be let go unanswered.
  const Answer among_idle = exchange(d.port(), call(d, "terms_status"));
  EXPECT_EQ(among_idle.status(), 200) << among_idle.text;
  EXPECT_LE(Devhost::wait_for([&](int now) { return now <= full; }, [&] { return d.open_descriptors(); }), full);
  for (int fd : clients) ::close(fd);
  // It sees them closed and lets them go.
  EXPECT_LE(d.settle_sockets(sockets), sockets);
  // Still the low limit: the host serves one connection after another again.
  for (int i = 0; i < 3; ++i) {
    const Answer answer = exchange(d.port(), call(d, "terms_status"));
    EXPECT_EQ(answer.status(), 200) << "request " << i << "\n" << answer.text;
  }
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(exchange(d.port(), call(d, "terms_status")).status(), 200);
}

// The head of a request that never ends.
std::string half_head() { return "GET /index.html HTTP/1.1\r\nHost: "; }

// Sends one byte to each of `sockets` every 50 ms until it is destroyed: bodies that come but never
// arrive in full.
class Trickle {
 public:
  explicit Trickle(const std::vector<int>& sockets) : thread_([this, sockets] {
    while (!stop_) {
      for (int fd : sockets) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(50ms);
    }
  }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A real call is answered, in order, while the host is flooded by `flood`, and before any of the flood's
// connections runs out of the time given to a request (15 s, answered 408): their places were given up
// by the rules for giving way, not by that limit. The wait only keeps a stuck host from hanging the test,
// and is past that limit so that a slow machine shows which of the two freed the place.
void expect_answered(const Devhost& d, const char* name, const std::vector<int>& flood) {
  const Answer answer = exchange(d.port(), call(d, "terms_status"), 40s);
  EXPECT_EQ(answer.status(), 200) << name << "\n" << answer.text;
  EXPECT_FALSE(answer.reset) << name;
  int timed_out = 0;
  for (int fd : flood) {
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
    timed_out += n > 12 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 408");
  }
  EXPECT_EQ(timed_out, 0) << name << ": the call waited for the flood's requests to run out of time";
}

TEST(Devhost, BodiesThatDoNotArriveGiveWayToTheNextCall) {
  struct Case {
    const char* name;
    std::string head;  // with {host} and {token}
  };
  const Case cases[] = {
      // A page has no body: it is refused at its head, with no token needed to send it.
      {"pages asked for with a body", "GET / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 16777216\r\n\r\n"},
      {"HEAD requests with a body", "HEAD / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 16777216\r\n\r\n"},
      // A call may carry a body; one that comes a byte at a time gives way as an unfinished head does.
      {"calls whose body trickles",
       "POST /ipc/terms_status HTTP/1.1\r\nHost: {host}\r\nX-Brenza-Token: {token}\r\nContent-Length: 16777216\r\n\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Devhost d(dir);
    std::string head = c.head;
    head.replace(head.find("{host}"), 6, d.host());
    if (const auto at = head.find("{token}"); at != std::string::npos) head.replace(at, 7, d.token());
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i) {
      flood.push_back(connect_to(d.port()));
      send_all(flood.back(), head + "x");
    }
    {
      Trickle trickle(flood);
      expect_answered(d, c.name, flood);
    }
    for (int fd : flood) reset(fd);
  }
}

TEST(Devhost, AnsweredConnectionsGiveWayToTheNextCall) {
  TempDir dir;
  Devhost d(dir);
  // Clients that are answered (refused) and then neither read nor close: each answered connection waits a
  // while for its client to close before it is let go, but not while a real call waits for its place.
  std::vector<int> flood;
  const std::string foreign = "GET /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n";
  for (int i = 0; i < 400; ++i) {
    flood.push_back(connect_to(d.port()));
    send_all(flood.back(), foreign);
  }
  expect_answered(d, "answered connections left open", flood);
  for (int fd : flood) reset(fd);
}

TEST(Devhost, GetAndHeadWithABodyAreRefusedAtTheHead) {
  TempDir dir;
  Devhost d(dir);
  for (const std::string method : {"GET", "HEAD"}) {
    // Only the head is sent: the answer and the close come without any byte of the body.
    const Answer answer =
        exchange(d.port(), method + " /index.html HTTP/1.1\r\nHost: " + d.host() + "\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(answer.status(), 400) << method << "\n" << answer.text;
    EXPECT_TRUE(answer.closed) << method;
  }
  // An empty body is no body.
  const Answer empty =
      exchange(d.port(), "GET /index.html HTTP/1.1\r\nHost: " + d.host() + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(empty.status(), 200) << empty.text;
}

// Stops the host while it lives, and lets it go on after, whatever the test does meanwhile.
class Stopped {
 public:
  // Returns once the host has stopped: a signal takes effect a moment after it is sent.
  explicit Stopped(const Devhost& d) : pid_(d.pid()) {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
  }
  ~Stopped() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

TEST(Devhost, ACallQueuedBehindIdleClientsAtTheDescriptorLimitIsAnswered) {
  TempDir dir;
  Devhost d(dir);
  rlimit saved{};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, nullptr, &saved), 0) << std::strerror(errno);
  const rlimit limit{d.limit_leaving(4), saved.rlim_max};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  // While the host is stopped, idle clients and then a real call queue up: it accepts them in one go once
  // it runs again, with room for a few of them. Those taken before the call give way to it, wherever it
  // stands in the queue, rather than the call being let go unanswered.
  for (int idle = 16; idle < 24; ++idle) {
    std::vector<int> clients;
    int real = -1;
    {
      Stopped stopped(d);
      for (int i = 0; i < idle; ++i) clients.push_back(connect_to(d.port()));
      real = connect_to(d.port());
      send_all(real, call(d, "terms_status"));
    }
    const Answer answer = read_answer(real, false, 10s);
    reset(real);
    EXPECT_EQ(answer.status(), 200) << "behind " << idle << " idle clients\n" << answer.text;
    for (int fd : clients) reset(fd);
  }
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
}

TEST(Devhost, ACallAcceptedAmongHalfHeadsIsRead) {
  TempDir dir;
  Devhost d(dir);
  const int baseline = d.open_sockets();
  std::vector<int> flood;
  for (int i = 0; i < 64; ++i) {
    flood.push_back(connect_to(d.port()));
    send_all(flood.back(), half_head());
  }
  ASSERT_GE(d.rise_sockets(baseline + 64), baseline + 64);
  // While the host is stopped, a real call and then more half heads than it has places queue up: it
  // accepts them all in one go once it runs again. The call, accepted first, must not be the one let go
  // once the older half heads are gone.
  int real = -1;
  {
    Stopped stopped(d);
    real = connect_to(d.port());
    send_all(real, call(d, "terms_status"));
    for (int i = 0; i < 100; ++i) {
      flood.push_back(connect_to(d.port()));
      send_all(flood.back(), half_head());
    }
  }
  const Answer answer = read_answer(real, false, 10s);
  reset(real);
  EXPECT_EQ(answer.status(), 200) << answer.text;
  EXPECT_FALSE(answer.reset);
  for (int fd : flood) reset(fd);
}

// How a connection stands for its client, without waiting: closed in order, reset, or still open.
enum class Ending { Open, Closed, Reset };
Ending ending(int fd) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return Ending::Closed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Ending::Open : Ending::Reset;
  }
}

TEST(Devhost, CallsAreAnsweredAtADescriptorLimitWhileClientsConnectAndClose) {
  TempDir dir;
  Devhost d(dir, 64);
  // Clients connect and close at once, as fast as they can: the host runs short of descriptors over and
  // over, on connections whose clients are already gone.
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < 2; ++t) {
    loops.emplace_back([&] {
      while (!stop) {
        try {
          ::close(connect_to(d.port()));
          ++churned;
        } catch (const std::exception&) {
        }
      }
    });
  }
  while (churned < 2000) std::this_thread::sleep_for(10ms);
  // Every real call is answered, none let go unanswered or reset. A call behind the churn waits for the
  // host to get through the listen queue, not for pauses; the wait only keeps a stuck host from hanging
  // the test.
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = exchange(d.port(), call(d, "terms_status"), 30s);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(answer.status(), 200) << "call " << i << (answer.closed ? ", closed" : "") << "\n" << answer.text;
    EXPECT_FALSE(answer.reset) << "call " << i;
  }
  stop = true;
  for (auto& t : loops) t.join();
  // Measured, not judged: a busy machine may be slower.
  RecordProperty("slowest_call_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

TEST(Devhost, AtTheDescriptorLimitANewConnectionWaitsInsteadOfBeingLetGo) {
  TempDir dir;
  Devhost d(dir);
  // Two event streams, each the only one of its window, which never give way, then a limit that leaves the
  // host only the descriptors it keeps for its own work.
  std::vector<int> streams;
  for (const std::string& token : {d.token(), d.splash_token()}) {
    const int i = static_cast<int>(streams.size());
    streams.push_back(connect_to(d.port()));
    send_all(streams.back(), "GET /events?token=" + token + " HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n");
    char buf[256];
    ASSERT_GT(::recv(streams.back(), buf, sizeof buf, 0), 0) << "stream " << i << " did not start";
  }
  rlimit saved{};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, nullptr, &saved), 0) << std::strerror(errno);
  const rlimit limit{d.limit_leaving(2), saved.rlim_max};
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  // A call meanwhile waits in the listen queue rather than being taken and closed unanswered; once a
  // stream ends, it is answered.
  const int real = connect_to(d.port());
  send_all(real, call(d, "terms_status"));
  const Answer early = read_answer(real, false, 1s);
  EXPECT_FALSE(early.closed && early.status() == 0) << "let go unanswered";
  ::close(streams.front());
  const Answer answer = early.closed ? early : read_answer(real, false, 10s);
  EXPECT_EQ(answer.status(), 200) << answer.text;
  reset(real);
  ::close(streams.back());
  ASSERT_EQ(::prlimit(d.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
}

TEST(Devhost, BytesThatCanNeverBeAHeadAreRefusedAtOnce) {
  TempDir dir;
  Devhost d(dir);
  const std::string host = "Host: " + d.host();
  const std::string malformed = Json("Solicitud rechazada: la solicitud HTTP no es válida.").dump();
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
  };
  // The first bytes of a TLS handshake (a ClientHello record, as a browser sends to an https:// address).
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const Case cases[] = {
      {"lines ended by a bare LF", "GET /index.html HTTP/1.1\n" + host + "\n\n", malformed},
      {"a bare LF after the request line only", "GET /index.html HTTP/1.1\r\n" + host + "\n", malformed},
      {"a CR alone", "GET /index.html HTTP/1.1\r" + host, malformed},
      {"a TLS handshake", hello, Json("Solicitud rechazada: esta dirección solo admite HTTP sin cifrar.").dump()},
      {"a first byte no method begins with", std::string("\x01GET / HTTP/1.1", 15), malformed},
  };
  for (const auto& c : cases) {
    // Answered while the client still waits, not when the time given to a head (15 s) runs out with 408.
    const Answer answer = exchange(d.port(), c.bytes, 10s);
    EXPECT_EQ(answer.status(), 400) << c.name << "\n" << answer.text;
    EXPECT_EQ(answer.body(), c.body) << c.name;
    EXPECT_TRUE(answer.closed && !answer.reset) << c.name;
  }
}

TEST(Devhost, AConnectionLetGoIsClosedInOrder) {
  TempDir dir;
  Devhost d(dir);
  const int baseline = d.open_sockets();
  // Every place is taken by a head that never ends.
  std::vector<int> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(connect_to(d.port()));
    send_all(slow.back(), half_head());
  }
  ASSERT_GE(d.rise_sockets(baseline + 64), baseline + 64);
  // While the host is stopped each sends more of its head than the host reads at a time, and real calls
  // queue up: the oldest heads give way to them with bytes still unread. The host reads and drops those
  // before it closes, so their clients see the connection end, not a reset.
  std::vector<int> calls;
  {
    Stopped stopped(d);
    for (int fd : slow) send_all(fd, "X-Filler: " + std::string(20'000, 'a'));
    for (int i = 0; i < 8; ++i) {
      calls.push_back(connect_to(d.port()));
      send_all(calls.back(), call(d, "terms_status"));
    }
  }
  for (int fd : calls) {
    const Answer answer = read_answer(fd, false, 10s);
    EXPECT_EQ(answer.status(), 200) << answer.text;
    reset(fd);
  }
  int closed = 0;
  for (int fd : slow) {
    const Ending end = ending(fd);
    EXPECT_NE(end, Ending::Reset) << "a connection let go was reset";
    closed += end == Ending::Closed;
    reset(fd);
  }
  EXPECT_GE(closed, 8) << "fewer connections gave way than calls came";
}

TEST(Devhost, PageCallsAreAnsweredUnderASustainedFlood) {
  TempDir dir;
  Devhost d(dir);
  // Threads open connections as fast as they can (thousands a second), one sending nothing on them, two
  // half a head; each keeps its last 32 open. Meanwhile pages are asked for one after another: every one
  // is answered, none reset (a connection let go with its request unread would be).
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> flooders;
  for (int t = 0; t < 3; ++t) {
    flooders.emplace_back([&, silent = t == 0] {
      std::vector<int> ring;
      while (!stop) {
        try {
          const int fd = connect_to(d.port());
          if (!silent) send_all(fd, half_head());
          ring.push_back(fd);
          ++opened;
        } catch (const std::exception&) {
        }
        if (ring.size() > 32) {
          ::close(ring.front());
          ring.erase(ring.begin());
        }
      }
      for (int fd : ring) ::close(fd);
    });
  }
  const std::string page = "GET /index.html HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n";
  int calls = 0;
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    ++calls;
    try {
      const int fd = connect_to(d.port());
      send_all(fd, page);
      const Answer answer = read_answer(fd, true, 10s);
      reset(fd);
      if (answer.status() != 200 || answer.reset) {
        ADD_FAILURE() << "page call " << calls << (answer.reset ? " reset" : " unanswered") << "\n" << answer.text.substr(0, 200);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "page call " << calls << ": " << e.what();
    }
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& t : flooders) t.join();
  EXPECT_GT(calls, 0);
  EXPECT_GT(opened.load(), 500) << "the flood did not reach the host";
}

// ---- What a request carries: a body read to its length, pages served from bytes unpacked once, the port

std::string post(const Devhost& d, const std::string& command, const std::string& body) {
  return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + d.host() + "\r\nX-Brenza-Token: " + d.token() +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DevhostRequests, ABodyIsReadToItsLength) {
  using namespace std::string_literals;
  TempDir dir;
  Devhost d(dir);
  const std::string not_json = "invalid args for command `accept_terms`: el cuerpo de la llamada no es JSON válido";
  // A NUL byte does not end the body: what follows it is read, and the NUL itself is no JSON.
  for (const std::string& body : {"{}\0{\"a\":1,\"a\":2}"s, "{\"a\":1}\0garbage"s, "{}\0"s}) {
    const Answer answer = exchange(d.port(), post(d, "accept_terms", body));
    EXPECT_EQ(answer.status(), 400) << answer.text;
    EXPECT_EQ(answer.body(), Json(not_json).dump());
  }
  EXPECT_EQ(exchange(d.port(), post(d, "terms_status", "{}")).body(), "false") << "a refused body reached the command";
}

TEST(DevhostRequests, ACommandNameIsCappedAndRepeatedOnlyWhenShort) {
  TempDir dir;
  Devhost d(dir);
  const std::string too_long = "La llamada es demasiado grande: el nombre del comando pasa de 128 bytes.";
  const auto not_permitted = [](const std::string& name) {
    return "La ventana `main` no tiene permiso para usar el comando `" + name + "`.";
  };
  const struct {
    const char* what;
    std::string name;
    int status;
    std::string refusal;
  } cases[] = {
      {"a name at the cap", std::string(128, 'n'), 403, not_permitted(std::string(128, 'n'))},
      {"a name one byte past it", std::string(129, 'n'), 413, too_long},
      {"a name that fills most of a head", "terms_status" + std::string(30'000, 'n'), 413, too_long},
      // What a page's unpaired surrogate becomes in a path, and the same surrogate's bytes sent raw: the name
      // is the page's text, each surrogate as U+FFFD, as the desktop host reads it from its message.
      {"a replacement character", "terms_status%EF%BF%BDxyz", 403, not_permitted("terms_status\uFFFDxyz")},
      {"a surrogate's bytes", "terms_status\xED\xA0\x80", 403, not_permitted("terms_status\uFFFD\uFFFD\uFFFD")},
      // The cap counts the bytes of that text, not of its escapes in the path.
      {"an escaped name at the cap", std::string(125, 'n') + "%EF%BF%BD", 403,
       not_permitted(std::string(125, 'n') + "\uFFFD")},
      {"an escaped name past it", std::string(127, 'n') + "%EF%BF%BD", 413, too_long},
      {"a letter escaped at the cap", std::string(126, 'n') + "%C3%A9", 403, not_permitted(std::string(126, 'n') + "\u00E9")},
      {"a stray percent sign", "terms%status%4", 403, not_permitted("terms%status%4")},
  };
  for (const auto& c : cases) {
    const Answer answer = exchange(d.port(), post(d, c.name, "{}"));
    EXPECT_EQ(answer.status(), c.status) << c.what;
    EXPECT_EQ(answer.body(), Json(c.refusal).dump()) << c.what;
  }
  EXPECT_EQ(exchange(d.port(), post(d, "terms_status", "{}")).body(), "false");
}

// The largest file of the page build (the main script), as the host serves it.
std::string largest_asset() {
  std::string largest;
  std::uintmax_t size = 0;
  for (const auto& entry : fs::directory_iterator(BRENZA_BUILD_DIR "/dist/assets")) {
    if (entry.file_size() > size) {
      size = entry.file_size();
      largest = "/assets/" + entry.path().filename().string();
    }
  }
  return largest;
}

TEST(DevhostRequests, AssetRequestsLeftUnreadDoNotHoldUpACall) {
  TempDir dir;
  Devhost d(dir, 0, true);
  const std::string asset = largest_asset();
  ASSERT_FALSE(asset.empty());
  // While the host is stopped, requests for the main script whose clients go without reading the answer
  // queue up (as many as the system's listen queue holds), and then a real call. Unpacking the script takes
  // milliseconds: done for each of them, the call would wait for seconds behind them (4,000: 14 s or more).
  const std::string request = "GET " + asset + " HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n";
  const int burst = std::min(4000, std::stoi(test::read_file("/proc/sys/net/core/somaxconn")) - 16);
  int real = -1;
  {
    Stopped stopped(d);
    for (int i = 0; i < burst; ++i) {
      const int fd = connect_to(d.port());
      send_all(fd, request);
      ::close(fd);
    }
    real = connect_to(d.port());
    send_all(real, call(d, "terms_status"));
  }
  // The wait only keeps a stuck host from hanging the test: how long the burst takes is the machine's (and a
  // sanitizer build's) speed; what the fault was is measured below.
  const Answer answer = read_answer(real, false, 40s);
  reset(real);
  EXPECT_EQ(answer.status(), 200) << "behind " << burst << " requests for " << asset << "\n" << answer.text;
  // What keeps the call from waiting does not depend on the machine's speed: the script was unpacked once.
  const Answer unpacked = exchange(d.port(), "POST /test/pages-unpacked HTTP/1.1\r\nHost: " + d.host() +
                                                 "\r\nX-Brenza-Token: " + d.token() + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(unpacked.body(), "1") << unpacked.text;
  // The script is still served whole, byte for byte; a HEAD request gets its length and no byte of it.
  const std::string bytes = test::read_file(BRENZA_BUILD_DIR "/dist" + asset);
  const int fd = connect_to(d.port());
  send_all(fd, request);
  const Answer page = read_answer(fd, true, 10s);
  reset(fd);
  EXPECT_EQ(page.status(), 200) << page.text.substr(0, 200);
  EXPECT_TRUE(complete(page.text));
  EXPECT_TRUE(page.body() == bytes) << page.body().size() << " bytes served of " << bytes.size();
  const Answer head = exchange(d.port(), "HEAD " + asset + " HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n");
  EXPECT_EQ(head.status(), 200) << head.text;
  EXPECT_NE(head.text.find("\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head.text;
  EXPECT_EQ(head.body(), "");
}

TEST(DevhostRequests, APortInUseIsNamedAsSuch) {
  // A socket of the test's holds a port; the host asked to listen there says so and ends.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int port = ntohs(addr.sin_port);

  TempDir dir;
  fs::create_directories(dir / "home");
  const std::string err = (dir / "err").string();
  const std::string command = "HOME='" + (dir / "home").string() + "' XDG_DATA_HOME='" + (dir / "data").string() +
                              "' timeout -s KILL 60 '" BRENZA_BUILD_DIR "/brenza-devhost' --port " +
                              std::to_string(port) + " > /dev/null 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ::close(taken);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string said = test::read_file(dir / "err");
  EXPECT_EQ(said, "El puerto " + std::to_string(port) + " ya está en uso: elige otro con --port.\n");
}

// ---- Methods, paths and tokens: what reaches a window

// Sends `request` and reads its whole reply, or an event stream's head (the stream stays open).
Answer head_of(int port, const std::string& request) {
  const int fd = connect_to(port);
  send_all(fd, request);
  Answer answer = read_answer(fd, true, 10s);
  reset(fd);
  return answer;
}

TEST(DevhostRequests, EveryMethodOnEveryPathIsAnsweredAndOnlyATokenReachesAWindow) {
  TempDir dir;
  Devhost d(dir, 0, true);
  std::string asset;
  for (const auto& entry : fs::directory_iterator(BRENZA_BUILD_DIR "/dist/assets")) {
    asset = "/assets/" + entry.path().filename().string();
    break;
  }
  ASSERT_FALSE(asset.empty());
  // Each path the host serves: a page, a page file, one it does not have, and those of a window, which take
  // its token (the stream in its address, a call and a test hook in their header) and one method each.
  struct Path {
    std::string path;
    bool window;
    const char* method;  // the one a window's path takes
    int page_status;     // for GET and HEAD, on a page's path
  };
  const Path paths[] = {
      {"/", false, nullptr, 200},
      {asset, false, nullptr, 200},
      {"/no-such-page", false, nullptr, 404},
      {"/events", true, "GET", 0},
      {"/ipc/terms_status", true, "POST", 0},
      {"/test/pages-unpacked", true, "POST", 0},
  };
  const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT", "BREW"};
  for (const auto& p : paths) {
    for (const std::string method : methods) {
      for (const bool with_token : {false, true}) {
        const bool events = p.path == "/events";
        const bool bodiless = method == "GET" || method == "HEAD";
        std::string request = method + " " + p.path + (events && with_token ? "?token=" + d.token() : "") +
                              " HTTP/1.1\r\nHost: " + d.host() + "\r\n";
        if (with_token && !events) request += "X-Brenza-Token: " + d.token() + "\r\n";
        request += bodiless ? "\r\n" : "Content-Length: 2\r\n\r\n{}";
        int expected = 405;
        if (p.window && !with_token) expected = 403;
        else if (p.window && method == p.method) expected = 200;
        else if (!p.window && bodiless) expected = p.page_status;
        const std::string name = method + " " + p.path + (with_token ? " with the token" : " without a token");
        const Answer answer = head_of(d.port(), request);
        EXPECT_EQ(answer.status(), expected) << name << "\n" << answer.text.substr(0, 300);
        EXPECT_FALSE(answer.reset) << name;
        if (expected == 200 && events) {
          EXPECT_NE(answer.text.find("Content-Type: text/event-stream"), std::string::npos) << name;
        } else {
          EXPECT_EQ(answer.text.find("text/event-stream"), std::string::npos) << name << ": reached the stream";
        }
        if (method == "HEAD") {
          EXPECT_EQ(answer.body(), "") << name;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(d.pid(), &status, WNOHANG), 0)
            << name << " ended the host" << (WIFSIGNALED(status) ? " with signal " + std::to_string(WTERMSIG(status)) : "");
      }
    }
  }
  // Nothing refused reached the program, and the host still answers.
  EXPECT_EQ(exchange(d.port(), call(d, "terms_status")).body(), "false");
}

TEST(DevhostRequests, WithoutTestHooksNoTestPathReachesTheHost) {
  TempDir dir;
  Devhost d(dir);
  // Each hook asked as a test asks it, with the main window's token: without --test-hooks its path is a
  // page's, which takes GET and HEAD only.
  for (const std::string hook : {"picker", "drop", "pages-unpacked"}) {
    const std::string body = hook == "picker" ? R"(["/srv/elegida"])" : "{}";
    const Answer answer = exchange(d.port(), "POST /test/" + hook + " HTTP/1.1\r\nHost: " + d.host() +
                                                 "\r\nX-Brenza-Token: " + d.token() +
                                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer.status(), 405) << hook << "\n" << answer.text;
    EXPECT_EQ(answer.body().find("elegida"), std::string::npos) << hook;
  }
  // No answer was queued for the folder picker: it answers as the user's cancel.
  EXPECT_EQ(exchange(d.port(), call(d, "shell.open_folders")).body(), "null");
}

TEST(DevhostRequests, ACallIsAnsweredWhileAWindowHoldsManyEventStreams) {
  TempDir dir;
  Devhost d(dir);
  // As many streams of the main window as the host has places (a page opened in many tabs, or a client
  // that opens them on purpose): the older ones give way, as a newer one of the same window stands for it.
  std::vector<int> streams;
  for (int i = 0; i < 64; ++i) {
    streams.push_back(connect_to(d.port()));
    send_all(streams.back(), "GET /events?token=" + d.token() + " HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n");
  }
  // The wait only keeps a stuck host from hanging the test: before, the call had no place until a stream
  // closed.
  const Answer answer = exchange(d.port(), call(d, "terms_status"), 20s);
  EXPECT_EQ(answer.status(), 200) << answer.text;
  EXPECT_FALSE(answer.reset);
  // The newest stream stays open; those let go were closed in order.
  char buf[256];
  pollfd p{streams.back(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  ASSERT_GT(::recv(streams.back(), buf, sizeof buf, 0), 0);
  EXPECT_EQ(ending(streams.back()), Ending::Open) << "the window's newest stream was let go";
  int closed = 0;
  for (int fd : streams) {
    const Ending end = ending(fd);
    EXPECT_NE(end, Ending::Reset);
    closed += end == Ending::Closed;
  }
  EXPECT_GE(closed, 1);
  for (int fd : streams) reset(fd);
}

}  // namespace
}  // namespace brenza
