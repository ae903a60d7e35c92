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

class Answering final : public Handler {
 public:
  std::optional<Response> screen(const Request&) override { return std::nullopt; }
  void handle(Request&, std::shared_ptr<Exchange> exchange) override { exchange->respond({200, "text/plain", "hecho", {}}); }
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

  Answering handler_;
  GMainContext* context_;
  std::unique_ptr<Server> server_;
};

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
  std::string answer;
  for (int turn = 0; turn < 100 && answer.find("hecho") == std::string::npos; ++turn) {
    g_main_context_iteration(context_, FALSE);
    pollfd p{real, POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) continue;
    char buf[512];
    const ssize_t n = ::recv(real, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << (answer.empty() ? "let go unanswered" : answer);
  for (int fd : {idle[0], idle[1], real, later[0], later[1]}) ::close(fd);
}

}  // namespace
}  // namespace brenza::loopback::http
