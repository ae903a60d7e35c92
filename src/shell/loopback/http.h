// A small HTTP/1.1 server on GIO sockets for the loopback host, built so that a local web page or any
// other local process cannot exhaust or confuse it:
// - one request per connection: every reply ends with "Connection: close" and the connection is closed;
// - a bounded number of open connections, and never so many that fewer than two descriptors are left for
//   the program's own work; past either bound, while a new connection waits, one that has had its chance
//   is closed to make room: first a head left unfinished, a body not arriving, a reply its client does not
//   read (the system has taken none of it for a second) or one that only lingers after its reply; then an
//   event stream for which a newer one of the same channel stands; last one that has not sent a byte for a
//   moment (longer while another connection is being answered, as a place will soon be free without it);
//   the earliest accepted first within each. One still reading its request whose input has come
//   and not yet been read is never the one (the request may be whole now), nor one accepted in the same
//   round as the new one; judged by what each input watch has read, so that nothing is read and no request
//   handed on while accepting. What a connection let go has sent is read and dropped first, so that the close is no reset.
//   When nothing can give way, new connections wait in the listen queue, and the next round follows once
//   the last round's connections have been read;
// - a failed accept (descriptors exhausted, ...) pauses accepting for a moment and never ends it;
// - the request head is limited in size and time, and is screened (Host, token, origin) before any byte
//   of the body is read; a body is read only with a Content-Length of at most the given limit, and never
//   for GET or HEAD;
// - only origin-form targets ("/path?query"); a client that closes its end closes the connection.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace brenza::loopback::http {

struct Request {
  std::string method;
  std::string path;   // the target before '?', as sent
  std::string query;  // the target after '?', as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in the order sent
  std::string body;

  // Every value of the header `name` (lower case), in the order sent.
  std::vector<std::string_view> values(std::string_view name) const;
  // The value of the query parameter `name` when it appears exactly once; nothing otherwise.
  std::optional<std::string> single_parameter(std::string_view name) const;
};

// A part of a path with each %XX escape (two hex digits) read as the byte it stands for, as a browser wrote
// the page's text into it; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text);

struct Response {
  unsigned status = 200;
  std::string type;  // Content-Type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

// Reads the request line and the header fields of `head` (the bytes before the blank line that ends it)
// into `request`. Nothing when they are well formed, else the refusal to answer with. Only origin-form
// targets are taken; no folded lines, no space before a colon, no control characters.
std::optional<Response> parse_request_head(std::string_view head, Request& request);

// The refusal for the first bytes of a request (`received`, its head not yet ended) when no ending can make
// them a head this server takes: a line ended by a bare LF or a CR alone, or a first byte that cannot begin
// a method (a TLS handshake among them). Nothing while they may still become one. Answered at once rather
// than after the time a head is given. `checked`: how many of the bytes an earlier call already passed.
std::optional<Response> refuse_early(std::string_view received, std::size_t checked = 0);

// The reply side of one accepted request. Held by whoever answers; answering a connection that has
// closed meanwhile does nothing.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Writes the reply; the connection closes once it is sent.
  virtual void respond(Response response) = 0;
  // The same with `body` in place of the response's own: bytes that outlive every connection (a page
  // file's, kept for the program's life), sent as they are, so that no copy of them is made per request.
  virtual void respond_lasting(const Response& head, std::string_view body) = 0;
  // Starts an open-ended reply (an event stream): the head now, then `send` for each piece; it ends when
  // either side closes. Of the streams of one `channel` (one window's), only the newest keeps its place
  // when a new connection needs it: the older ones may give way.
  virtual void start_stream(const Response& head, std::string channel) = 0;
  virtual bool send(std::string_view data) = 0;
  virtual bool open() const = 0;
};

struct Limits {
  std::size_t max_connections = 64;
  std::size_t max_head = 32 * 1024;       // request line and headers
  std::size_t max_body = 16u << 20;
  guint head_seconds = 15;                // time allowed for the whole request to arrive
  std::size_t max_stream_backlog = 4u << 20;  // unsent bytes of an event stream before it is dropped
  gint64 (*clock)() = g_get_monotonic_time;   // the time connections are judged by, in microseconds
};

// The body length the request declares, into `length`. A refusal for a body this server does not read.
std::optional<Response> body_length(const Request& request, std::size_t max_body, std::size_t& length);

class Handler {
 public:
  virtual ~Handler() = default;
  // Called once the head has arrived and before any of the body is read: a response refuses the request
  // (and the body is never read), nothing lets it go on.
  virtual std::optional<Response> screen(const Request& request) = 0;
  // Called with the whole request; answer through `exchange`, now or later.
  virtual void handle(Request& request, std::shared_ptr<Exchange> exchange) = 0;
};

class Connection;

class Server {
 public:
  Server(Handler& handler, Limits limits, GMainContext* context);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free one). A port another socket holds fails with the system
  // error EADDRINUSE, any other failure with the system's text.
  Result<void> listen(unsigned port);
  unsigned port() const { return port_; }

 private:
  friend class Connection;
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  void accept_all();
  // Watches the listener for the next round (unless a round is running or a retry is set).
  void watch_listener();
  // Stops watching the listener, and with `milliseconds`, runs the next round after that long. A retry set
  // `after_failure` (a failed accept) is waited for; any other is cut short by a close or a reply.
  void pause_listener(guint milliseconds, bool after_failure);
  // The connection to let go for the next one, when every place is taken or descriptors run short, of those
  // taken before accept round `round`: first the earliest whose head is unfinished, whose body is not
  // arriving, whose reply its client does not read, or that only lingers after its reply; then the earliest
  // event stream for which a newer one of its channel stands; then the earliest that has not sent a byte
  // after its moment, which is longer while another connection is being answered. Judged by what each
  // input watch has read; one still reading its request whose input waits unread is passed over, and
  // `unread` says so. None when every one is being answered or still has its chance.
  std::shared_ptr<Connection> next_to_give_way(std::uint64_t round, bool& unread);
  // No room and none can be given up now: stops accepting until one can.
  // `unread`: a connection passed over because its input is waiting: the next round follows its reading.
  void wait_for_place(std::uint64_t round, bool short_of_descriptors, bool unread);
  // A place is free or may be given up: accepting goes on unless it waits for a failed accept's retry.
  void resume_accepting();
  void closed(Connection* connection);

  Handler& handler_;
  Limits limits_;
  GMainContext* context_;
  GSocket* listener_ = nullptr;
  GSource* watch_ = nullptr;
  GSource* retry_ = nullptr;
  unsigned port_ = 0;
  std::uint64_t next_serial_ = 0;
  std::uint64_t rounds_ = 0;
  bool in_round_ = false;
  bool retry_after_failure_ = false;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
};

}  // namespace brenza::loopback::http
