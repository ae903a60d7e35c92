// The loopback host's HTTP server in this process, on a main context the test turns by hand: which
// connection gives way, judged however slowly the host runs.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "shell/loopback/http.h"

namespace brenza::loopback::http {
namespace {

// Larger than any buffer the system gives a socket: a client that reads none of it stalls its reply.
const std::string& big_reply() {
  static const std::string bytes(64u << 20, 'x');
  return bytes;
}

// Larger than what the system buffers for a socket, on both ends, and read whole by a patient client.
const std::string& large_reply() {
  static const std::string bytes(6u << 20, 'y');
  return bytes;
}

class Answering final : public Handler {
 public:
  std::optional<Response> screen(const Request&) override { return std::nullopt; }
  void handle(Request& request, std::shared_ptr<Exchange> exchange) override {
    if (request.path == "/big") return exchange->respond_lasting({200, "text/plain", {}, {}}, big_reply());
    if (request.path == "/large") return exchange->respond_lasting({200, "text/plain", {}, {}}, large_reply());
    if (request.path == "/hold") {
      // Answered later by the test; what the test does meanwhile runs while the server dispatches.
      held = std::move(exchange);
      if (on_held) on_held();
      return;
    }
    exchange->respond({200, "text/plain", "hecho", {}});
  }
  std::shared_ptr<Exchange> held;
  std::function<void()> on_held;
};

// Every reading of the clock is 100 ms after the one before: a host so slowly run that each step of an
// accept round outlasts the moment a silent connection is given.
gint64 slow_clock() {
  static gint64 now = 0;
  return now += 100'000;
}

int connect_to(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// Waits until the system has delivered what `fd` sent to its peer (the peer has acknowledged every byte), so
// that the server finds it unread in its socket; at most two seconds.
void wait_delivered(int fd) {
  for (int i = 0; i < 2000; ++i) {
    tcp_info info{};
    socklen_t size = sizeof info;
    int unsent = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && ::ioctl(fd, SIOCOUTQ, &unsent) == 0 &&
        info.tcpi_unacked == 0 && unsent == 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A call with no body, answered at once.
constexpr const char* kCall = "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";

class SlowHost : public ::testing::Test {
 protected:
  explicit SlowHost(std::size_t places = 2, gint64 (*clock)() = slow_clock) : context_(g_main_context_new()) {
    Limits limits;
    limits.max_connections = places;
    limits.clock = clock;
    server_ = std::make_unique<Server>(handler_, limits, context_);
    EXPECT_TRUE(server_->listen(0).ok());
  }
  ~SlowHost() override {
    server_.reset();
    g_main_context_unref(context_);
  }
  // Turns the main context until nothing is left to do now.
  void settle() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // Turns the main context until `fd` has an answer or is closed; returns what came.
  std::string answer_on(int fd) {
    std::string answer;
    for (int turn = 0; turn < 100 && answer.find("hecho") == std::string::npos; ++turn) {
      g_main_context_iteration(context_, FALSE);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer;
  }

  // Sends the call the handler holds on `holder`, and turns the main context until it is held.
  void hold_call(int holder) {
    send_text(holder, "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
    wait_delivered(holder);
    for (int turn = 0; turn < 200 && handler_.held == nullptr; ++turn) g_main_context_iteration(context_, FALSE);
    ASSERT_NE(handler_.held, nullptr);
  }
  // Answers the held call, then a call on `next`, which has been waiting for a place: both answered.
  void answer_held_then(int holder, int next) {
    handler_.held->respond({200, "text/plain", "hecho", {}});
    EXPECT_TRUE(answer_on(holder).starts_with("HTTP/1.1 200"));
    send_text(next, kCall);
    EXPECT_TRUE(answer_on(next).starts_with("HTTP/1.1 200"));
  }

  Answering handler_;
  GMainContext* context_;
  std::unique_ptr<Server> server_;
};

TEST_F(SlowHost, AClientThatHasNotSentYetGivesWayAfterOneWhoseBodyFellBehind) {
  const std::string request = "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  // The older place: a client whose request is slow to follow its connect, as on a busy machine. The newer
  // one: a call whose body stopped coming.
  const int quiet = connect_to(server_->port());
  settle();
  const int stalled = connect_to(server_->port());
  send_text(stalled, "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n");
  settle();
  for (int i = 0; i < 5; ++i) slow_clock();  // half a second, and not a byte of the body
  // A third call needs a place: the stalled body gives it up, not the client still about to send.
  const int next = connect_to(server_->port());
  send_text(next, request);
  const std::string next_answer = answer_on(next);
  EXPECT_TRUE(next_answer.starts_with("HTTP/1.1 200")) << (next_answer.empty() ? "let go unanswered" : next_answer);
  send_text(quiet, request);
  const std::string quiet_answer = answer_on(quiet);
  EXPECT_TRUE(quiet_answer.starts_with("HTTP/1.1 200")) << (quiet_answer.empty() ? "let go unanswered" : quiet_answer);
  for (int fd : {quiet, stalled, next}) ::close(fd);
}

TEST_F(SlowHost, AReplyItsClientDoesNotReadGivesWayOnceItHasStalled) {
  // Both places held by clients that asked for a large reply and read none of it.
  big_reply();
  int held[2];
  for (int& fd : held) {
    fd = connect_to(server_->port());
    send_text(fd, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  settle();
  for (int i = 0; i < 10; ++i) slow_clock();  // a second, and nothing of either reply read
  // A call needs a place: a stalled reply gives it up. Before, the call waited until a client went away.
  const int next = connect_to(server_->port());
  send_text(next, "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
  const std::string answer = answer_on(next);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << (answer.empty() ? "not answered" : answer);
  for (int fd : {held[0], held[1], next}) ::close(fd);
}

TEST_F(SlowHost, AConnectionIsNotLetGoInTheRoundThatTookIt) {
  // Both places held by clients that never send, taken and looked at before.
  const int idle[] = {connect_to(server_->port()), connect_to(server_->port())};
  settle();
  // A call, its request already sent, then two more silent clients, all taken in one round: the idle
  // ones give way to the first two. The call's request has not been read when the last one comes, and
  // by the clock it has been silent for long; it still keeps its place, and is answered.
  const int real = connect_to(server_->port());
  const std::string request = "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(real, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  const int later[] = {connect_to(server_->port()), connect_to(server_->port())};
  const std::string answer = answer_on(real);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << (answer.empty() ? "let go unanswered" : answer);
  for (int fd : {idle[0], idle[1], real, later[0], later[1]}) ::close(fd);
}

TEST_F(SlowHost, ARequestThatComesWhileItsPlaceIsJudgedIsAnswered) {
  // Both places taken: a client that has not sent yet, and a call the handler holds unanswered.
  const int quiet = connect_to(server_->port());
  settle();
  const int holder = connect_to(server_->port());
  settle();
  // A third client waits for a place. In the same turn of the main loop, the held call is read and, before
  // the server judges who gives way, the quiet client's request comes (as it does on a busy machine
  // between the system's answer to the poll and the accept round). It must not be the one let go: its
  // request would be read and dropped unanswered.
  handler_.on_held = [&] {
    send_text(quiet, kCall);
    wait_delivered(quiet);
    for (int i = 0; i < 20; ++i) slow_clock();  // two seconds: by its silence alone, it could give way
  };
  const int next = connect_to(server_->port());
  hold_call(holder);
  const std::string answer = answer_on(quiet);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << (answer.empty() ? "let go unanswered" : answer);
  // The held call is answered too, and then the waiting client has its place.
  answer_held_then(holder, next);
  for (int fd : {quiet, holder, next}) ::close(fd);
}

TEST_F(SlowHost, AClientSlowToSendKeepsItsPlaceWhileAnotherIsAnswered) {
  // Both places taken: a client that has not sent yet, and a call being answered (the handler holds it).
  const int quiet = connect_to(server_->port());
  settle();
  const int holder = connect_to(server_->port());
  hold_call(holder);
  // A third client waits for a place, a few tenths of a second after the first one's connect, and nothing
  // sent on it yet: a real client held up on a busy machine. The held call will free a place soon; the
  // first client keeps its own, and is answered once its request comes.
  const int next = connect_to(server_->port());
  g_main_context_iteration(context_, FALSE);
  send_text(quiet, kCall);
  const std::string answer = answer_on(quiet);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << (answer.empty() ? "let go unanswered" : answer);
  answer_held_then(holder, next);
  for (int fd : {quiet, holder, next}) ::close(fd);
}

TEST_F(SlowHost, AHeadSplitRightAfterACarriageReturnIsJudgedAsAWhole) {
  // The first read ends with a CR: whether it ends a line is known only from the next read's first byte.
  const struct {
    const char* first;
    const char* second;
    bool taken;
  } cases[] = {
      {"GET /x HTTP/1.1\r", "\nHost: h\r\n\r\n", true},
      {"GET /x HTTP/1.1\r\nHost: h\r", "\n\r\n", true},
      {"GET /x HTTP/1.1\r\nHost: h\r\n\r", "\n", true},
      {"GET /x HTTP/1.1\r", "\r\n", false},
      {"GET /x HTTP/1.1\r", "Host: h\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\nHost: h\r", "\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    const std::string whole = std::string(c.first) + c.second;
    // The early check alone, given the bytes in one read and in two.
    const bool refused_whole = refuse_early(whole).has_value();
    EXPECT_EQ(refused_whole, refuse_early(whole, std::strlen(c.first)).has_value()) << whole;
    if (!c.taken && whole.find("\r\n\r\n") == std::string::npos) {
      EXPECT_TRUE(refused_whole) << whole;
    }
    // The server, reading them in two.
    const int fd = connect_to(server_->port());
    send_text(fd, c.first);
    wait_delivered(fd);
    settle();
    send_text(fd, c.second);
    const std::string answer = answer_on(fd);
    EXPECT_TRUE(answer.starts_with(c.taken ? "HTTP/1.1 200" : "HTTP/1.1 400"))
        << whole << (answer.empty() ? ": no answer" : "\n" + answer);
    ::close(fd);
  }
}

// A clock the test sets.
gint64 set_now = 0;
gint64 set_clock() { return set_now; }

// One place only, and a clock that moves when the test says.
class OnePlaceHost : public SlowHost {
 protected:
  OnePlaceHost() : SlowHost(1, set_clock) {}
};

TEST_F(OnePlaceHost, ALargeReplyReadSlowlyButSteadilyArrivesWhole) {
  // A client reads a reply far larger than the system's buffers, 128 KB every fifth of a second, while other
  // clients connect and close beside it, each waiting for its place. The reply keeps it: the system keeps
  // taking its bytes, although never so many at once that the socket is reported writable again.
  large_reply();
  const int reader = connect_to(server_->port());
  send_text(reader, "GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string received;
  bool closed = false;
  for (int step = 0; step < 2000 && !closed; ++step) {
    const int churn = connect_to(server_->port());
    ::close(churn);
    set_now += 200'000;
    // The host runs a moment: its retries while a client waits for a place come every 20 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::size_t taken = 0; taken < (128u << 10);) {
      char buf[16384];
      const ssize_t n = ::recv(reader, buf, std::min(sizeof buf, (128u << 10) - taken), MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    }
  }
  const auto body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << "no reply";
  EXPECT_EQ(received.size() - body - 4, large_reply().size()) << (closed ? "cut" : "not finished");
  ::close(reader);
}

}  // namespace
}  // namespace brenza::loopback::http
