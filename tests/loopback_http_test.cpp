// The loopback host's HTTP server in this process, on a main context the test turns by hand: which
// connection gives way, judged however slowly the host runs.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shell/loopback/http.h"

namespace brenza::loopback::http {
namespace {

// Larger than any buffer the system gives a socket: a client that reads none of it stalls its reply.
const std::string& big_reply() {
  static const std::string bytes(64u << 20, 'x');
  return bytes;
}

class Answering final : public Handler {
 public:
  std::optional<Response> screen(const Request&) override { return std::nullopt; }
  void handle(Request& request, std::shared_ptr<Exchange> exchange) override {
    if (request.path == "/big") return exchange->respond_lasting({200, "text/plain", {}, {}}, big_reply());
    exchange->respond({200, "text/plain", "hecho", {}});
  }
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

class SlowHost : public ::testing::Test {
 protected:
  SlowHost() : context_(g_main_context_new()) {
    Limits limits;
    limits.max_connections = 2;
    limits.clock = slow_clock;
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

  Answering handler_;
  GMainContext* context_;
  std::unique_ptr<Server> server_;
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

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

}  // namespace
}  // namespace brenza::loopback::http
