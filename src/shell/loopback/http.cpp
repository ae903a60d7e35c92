#include "shell/loopback/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/descriptors.h"
#include "platform/text.h"
#include "shell/host.h"

namespace brenza::loopback::http {

namespace {

// After its reply a connection reads and drops what the client still sends, for at most this long and
// this much, so that closing it does not reset the connection before the client has read the reply.
constexpr guint kLingerMilliseconds = 2000;
constexpr std::size_t kLingerBytes = 64 * 1024;
// Connections the system queues for accepting (capped by its own limit): room for a burst while the host
// is busy, since one the queue has no room for waits a second or more for its client to try again.
constexpr int kListenBacklog = 4096;
// A failed accept (descriptors exhausted, ...) is retried after this pause; so is a connection waiting
// while descriptors run short and no connection can give way (the program's own work may hold them).
constexpr guint kAcceptRetryMilliseconds = 100;
// Every place taken, connections still reading their request are looked at again after this: one may
// give way by then.
constexpr guint kGraceRetryMilliseconds = 20;
// Descriptors connections never take: the program's own work (the files its commands read, a pipe) must
// still find some while a flood of connections holds the rest.
constexpr int kSpareDescriptors = 2;
// A body keeps its place while it arrives: after this grace, at no less than this pace on average. A page's
// own call comes over the loopback at many times that pace; a body sent a byte at a time does not.
constexpr gint64 kBodyGraceMicroseconds = 250'000;
constexpr gint64 kBodyBytesPerSecond = 1 << 20;
// A connection that has sent nothing yet may be a real client between its connect and its request: it is
// let go for a newer one only after this long. On a busy machine a client can be held up for a good part
// of a second between the two, and one let go meanwhile finds its connection closed before it could ask:
// with a hundred callers at once a twentieth of a second lost a few calls in a thousand. While another
// connection is being answered, a place will soon be free without it: it keeps its place longer still.
constexpr gint64 kSilentChanceMicroseconds = 250'000;
constexpr gint64 kSilentChanceWhileAnsweringMicroseconds = 1'000'000;
// A reply that the system takes no more of, because its client does not read, keeps its place this long
// without progress; then it may give way. Progress is any byte the system takes: a waiting reply is offered
// its next bytes whenever its place is judged, since the socket is reported writable again only once a
// good part of its buffer is free, which a slow reader of a large reply takes many seconds to do. A client
// that reads at all, even on a busy machine, lets the system take some well within it.
constexpr gint64 kStalledReplyMicroseconds = 1'000'000;
// What a connection let go reads and drops first, so that closing it sends no reset for unread bytes.
constexpr std::size_t kDiscardBytes = 64 * 1024;

constexpr std::string_view kMalformed = "Solicitud rechazada: la solicitud HTTP no es válida.";
constexpr std::string_view kNotAPath = "Solicitud rechazada: la dirección pedida no es una ruta de este equipo.";
constexpr std::string_view kHeadTooLarge = "Solicitud rechazada: los encabezados son demasiado grandes.";
constexpr std::string_view kTooSlow = "Solicitud rechazada: la solicitud tardó demasiado.";
constexpr std::string_view kNeedsLength = "Solicitud rechazada: el cuerpo debe indicar su longitud.";
constexpr std::string_view kBodyNotAllowed = "Solicitud rechazada: una petición GET o HEAD no lleva cuerpo.";
constexpr std::string_view kEncrypted = "Solicitud rechazada: esta dirección solo admite HTTP sin cifrar.";

Response refusal(unsigned status, std::string_view text) {
  return {status, "application/json", shell::error_body(std::string(text)), {}};
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Response> parse_request_head(std::string_view head, Request& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return refusal(400, kMalformed);
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, last - first - 1);
  std::string_view version = line.substr(last + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return refusal(400, kMalformed);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refusal(400, kMalformed);
  if (target.empty() || target.find(' ') != std::string_view::npos) return refusal(400, kMalformed);
  // Only a path of this server: an absolute address (another host) or "*" is refused.
  if (target.front() != '/' || target.starts_with("//")) return refusal(400, kNotAPath);
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refusal(400, kMalformed);
  }
  request.method = method;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);

  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
    const std::size_t colon = line.find(':');
    // No folded lines, no space before the colon, no empty names, no control characters.
    if (colon == std::string_view::npos || colon == 0) return refusal(400, kMalformed);
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return refusal(400, kMalformed);
    std::string_view value = trim(line.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return refusal(400, kMalformed);
    }
    request.headers.emplace_back(lower(name), std::string(value));
  }
  return std::nullopt;
}

std::optional<Response> refuse_early(std::string_view received, std::size_t checked) {
  if (received.empty()) return std::nullopt;
  // A TLS handshake record (type 0x16), as a browser sends to an https:// address.
  if (received[0] == 0x16) return refusal(400, kEncrypted);
  if (!is_token_char(received[0])) return refusal(400, kMalformed);
  // The byte before the new ones is looked at again: a CR at the end of the last bytes needs its next one.
  for (std::size_t i = checked == 0 ? 0 : checked - 1; i < received.size(); ++i) {
    if (received[i] == '\n' && (i == 0 || received[i - 1] != '\r')) return refusal(400, kMalformed);
    if (received[i] == '\r' && i + 1 < received.size() && received[i + 1] != '\n') return refusal(400, kMalformed);
  }
  return std::nullopt;
}

std::optional<Response> body_length(const Request& request, std::size_t max_body, std::size_t& length) {
  length = 0;
  if (!request.values("transfer-encoding").empty()) return refusal(411, kNeedsLength);
  const auto declared = request.values("content-length");
  if (declared.empty()) return std::nullopt;
  if (declared.size() > 1) return refusal(400, kMalformed);
  const std::string_view text = declared.front();
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    return refusal(400, kMalformed);
  }
  // A page or an event stream is asked for without a body: one declared is refused before it is read.
  if (value != 0 && (request.method == "GET" || request.method == "HEAD")) return refusal(400, kBodyNotAllowed);
  if (ec == std::errc::result_out_of_range || value > max_body) return refusal(413, shell::kCallTooLarge);
  length = static_cast<std::size_t>(value);
  return std::nullopt;
}

namespace {

std::string head_text(const Response& response, std::optional<std::size_t> length) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + shell::reason_phrase(response.status) + "\r\n";
  if (!response.type.empty()) text += "Content-Type: " + response.type + "\r\n";
  if (length) text += "Content-Length: " + std::to_string(*length) + "\r\n";
  text += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

// Reads and drops what a socket about to be closed has received and nobody read: closing a socket with
// unread bytes resets the connection instead of ending it in order.
void discard_pending(GSocket* socket) {
  char buf[16384];
  for (std::size_t dropped = 0; dropped < kDiscardBytes;) {
    const gssize n = g_socket_receive_with_blocking(socket, buf, sizeof buf, FALSE, nullptr, nullptr);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::vector<std::string_view> Request::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [key, value] : headers) {
    if (key == name) found.emplace_back(value);
  }
  return found;
}

std::optional<std::string> Request::single_parameter(std::string_view name) const {
  std::optional<std::string> found;
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    if (found) return std::nullopt;
    found = std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return found;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      const int high = platform::hex_digit_value(text[at + 1]), low = platform::hex_digit_value(text[at + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    decoded += text[at];
  }
  return decoded;
}

// One accepted connection: reads one request, hands it on, writes its reply and closes.
class Connection final : public Exchange, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, GSocket* socket, std::uint64_t serial, std::uint64_t round)
      : server_(&server), socket_(socket), serial_(serial), round_(round) {}
  ~Connection() override { release(); }

  void start() {
    accepted_ = server_->limits_.clock();
    watch_input();
    deadline_ = g_timeout_source_new_seconds(server_->limits_.head_seconds);
    g_source_set_callback(deadline_, &Connection::on_deadline, this, nullptr);
    g_source_attach(deadline_, server_->context_);
  }

  void respond(Response response) override {
    if (state_ != State::Waiting) return;
    body_ = std::move(response.body);
    reply(response, body_);
  }

  void respond_lasting(const Response& head, std::string_view body) override {
    if (state_ != State::Waiting) return;
    reply(head, body);
  }

  void reply(const Response& head, std::string_view body) {
    out_ = head_text(head, body.size());
    // The body follows the head as it is: joined, a page file's bytes would be copied once more for each
    // request.
    body_left_ = request_.method == "HEAD" ? std::string_view() : body;
    state_ = State::Replying;
    progress_ = server_->limits_.clock();
    flush();
  }

  void start_stream(const Response& head, std::string channel) override {
    if (state_ != State::Waiting) return;
    channel_ = std::move(channel);
    out_ = head_text(head, std::nullopt);
    state_ = State::Streaming;
    flush();
  }

  bool send(std::string_view data) override {
    if (state_ != State::Streaming) return false;
    if (out_.size() - sent_ + data.size() > server_->limits_.max_stream_backlog) {
      close();  // the client does not read its stream
      return false;
    }
    out_.append(data);
    flush();
    return state_ == State::Streaming;
  }

  bool open() const override { return state_ != State::Closed; }

  // Accept order: a lower serial was accepted earlier.
  std::uint64_t serial() const { return serial_; }
  // The server's accept round that took it.
  std::uint64_t round() const { return round_; }
  // Still reading its request: nothing has been handed on for it yet.
  bool reading_request() const { return state_ == State::Head || state_ == State::Body; }
  // Whether it may be let go for a newer connection (at `now`, monotonic), judged by what its input watch
  // has read so far: its head is not finished (when it has sent nothing, only once it has had time to),
  // its body is not arriving at the pace that a client on this machine sends it, the system has taken
  // nothing of its reply for a while because its client does not read it, or it has its reply and only
  // lingers. An event stream is judged by the server, against the other streams of its channel.
  // `silent_chance`: how long one that has sent nothing keeps its place.
  bool may_give_way(gint64 now, gint64 silent_chance) const {
    if (state_ == State::Lingering) return true;
    if (state_ == State::Replying) return stalled() && now - progress_ >= kStalledReplyMicroseconds;
    if (state_ == State::Head) return !in_.empty() || now - accepted_ >= silent_chance;
    if (state_ != State::Body) return false;
    const gint64 elapsed = now - body_started_;
    return elapsed >= kBodyGraceMicroseconds &&
           static_cast<gint64>(request_.body.size()) < elapsed * kBodyBytesPerSecond / 1'000'000;
  }
  // Writing a reply that the system takes no more of for now: its client has not read what was sent.
  bool stalled() const { return state_ == State::Replying && output_ != nullptr; }
  // Its request is handed on and its reply is coming or being taken by the system: its place will be free
  // soon.
  bool being_answered() const { return state_ == State::Waiting || (state_ == State::Replying && !stalled()); }
  // Offers the system the rest of a stalled reply: what it takes is progress, though the socket is not yet
  // reported writable. The connection may finish its reply, or close, meanwhile.
  void offer_rest() {
    if (stalled()) flush();
  }
  // An open-ended reply, and the channel it belongs to.
  bool streaming() const { return state_ == State::Streaming; }
  const std::string& channel() const { return channel_; }
  // Input has come that its watch has not read yet (or its client has closed): what it is is not known.
  bool unread_waiting() const { return socket_ != nullptr && g_socket_condition_check(socket_, G_IO_IN) != 0; }
  // Accepted and still waiting for the first byte of its request.
  bool silent() const { return state_ == State::Head && in_.empty(); }
  // Closes the connection without a reply, to make room for a newer one.
  void drop() {
    if (socket_ != nullptr) discard_pending(socket_);
    close();
  }

  // Closes the socket and stops every watch, without telling the server.
  void release() {
    state_ = State::Closed;
    drop_source(input_);
    drop_source(output_);
    drop_source(deadline_);
    if (socket_ != nullptr) {
      g_socket_close(socket_, nullptr);
      g_object_unref(socket_);
      socket_ = nullptr;
    }
  }

 private:
  enum class State {
    Head,       // reading the request line and headers
    Body,       // reading the declared body
    Waiting,    // the request is handed on; waiting for its reply
    Replying,   // writing the reply, then lingering
    Streaming,  // an open-ended reply
    Lingering,  // reply sent: dropping what the client still sends until it closes
    Closed,
  };

  static gboolean on_input(GSocket*, GIOCondition, gpointer data) {
    auto self = static_cast<Connection*>(data)->shared_from_this();
    self->receive();
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_output(GSocket*, GIOCondition, gpointer data) {
    auto self = static_cast<Connection*>(data)->shared_from_this();
    g_source_unref(std::exchange(self->output_, nullptr));
    self->flush();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_deadline(gpointer data) {
    auto self = static_cast<Connection*>(data)->shared_from_this();
    g_source_unref(std::exchange(self->deadline_, nullptr));
    if (self->state_ == State::Head && self->in_.empty()) {
      self->close();  // an idle connection (a browser's spare one): nothing to answer
    } else if (self->state_ == State::Head || self->state_ == State::Body) {
      self->refuse(refusal(408, kTooSlow));
    } else if (self->state_ == State::Lingering) {
      self->close();
    }
    return G_SOURCE_REMOVE;
  }

  void watch_input() {
    input_ = g_socket_create_source(socket_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(input_, G_SOURCE_FUNC(&Connection::on_input), this, nullptr);
    g_source_attach(input_, server_->context_);
  }

  void drop_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }

  // Reads once; whether bytes came and the connection is still open.
  bool receive() {
    char buf[16384];
    // Read only what the current state may take, so that nothing past the declared body is kept.
    std::size_t want = sizeof buf;
    if (state_ == State::Head) want = std::min(want, server_->limits_.max_head + 4 - in_.size());
    if (state_ == State::Body) want = std::min(want, body_length_ - request_.body.size());
    GError* error = nullptr;
    const gssize n = g_socket_receive(socket_, buf, want, nullptr, &error);
    if (n < 0) {
      const bool again = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (!again) close();
      return false;
    }
    if (n == 0) {
      // The client closed its end: nobody is left to read a reply.
      close();
      return false;
    }
    const std::string_view data(buf, static_cast<std::size_t>(n));
    switch (state_) {
      case State::Head: read_head(data); break;
      case State::Body: read_body(data); break;
      case State::Lingering:
        lingered_ += data.size();
        if (lingered_ > kLingerBytes) close();
        break;
      default: break;  // bytes after the request are dropped
    }
    return state_ != State::Closed;
  }

  void read_head(std::string_view data) {
    const std::size_t checked = in_.size();
    in_.append(data);
    // The blank line may begin among the bytes that came before.
    const std::size_t end = in_.find("\r\n\r\n", checked < 3 ? 0 : checked - 3);
    if (end == std::string::npos) {
      // Bytes that can never end as a head this server takes are answered now, not when its time is up.
      if (auto refused = refuse_early(in_, checked)) return refuse(std::move(*refused));
      if (in_.size() > server_->limits_.max_head) refuse(refusal(431, kHeadTooLarge));
      return;
    }
    if (end > server_->limits_.max_head) return refuse(refusal(431, kHeadTooLarge));
    if (auto refused = parse_request_head(std::string_view(in_).substr(0, end), request_)) {
      return refuse(std::move(*refused));
    }
    if (auto refused = server_->handler_.screen(request_)) return refuse(std::move(*refused));
    if (auto refused = body_length(request_, server_->limits_.max_body, body_length_)) {
      return refuse(std::move(*refused));
    }
    std::string rest = in_.substr(end + 4);
    in_.clear();
    in_.shrink_to_fit();
    state_ = State::Body;
    body_started_ = server_->limits_.clock();
    request_.body.reserve(body_length_);
    read_body(rest);
  }

  void read_body(std::string_view data) {
    request_.body.append(data.substr(0, body_length_ - request_.body.size()));
    if (request_.body.size() < body_length_) return;
    drop_source(deadline_);
    state_ = State::Waiting;
    server_->handler_.handle(request_, shared_from_this());
  }

  // Answers a request that is not handed on; its body is never read.
  void refuse(Response response) {
    state_ = State::Waiting;
    respond(std::move(response));
  }

  void flush() {
    while (sent_ < out_.size() || !body_left_.empty()) {
      const bool head = sent_ < out_.size();
      const std::string_view pending = head ? std::string_view(out_).substr(sent_) : body_left_;
      GError* error = nullptr;
      const gssize n = g_socket_send(socket_, pending.data(), pending.size(), nullptr, &error);
      if (n < 0) {
        const bool again = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_error_free(error);
        if (!again) return close();
        if (output_ == nullptr) {
          output_ = g_socket_create_source(socket_, G_IO_OUT, nullptr);
          g_source_set_callback(output_, G_SOURCE_FUNC(&Connection::on_output), this, nullptr);
          g_source_attach(output_, server_->context_);
        }
        return;
      }
      if (head) sent_ += static_cast<std::size_t>(n);
      else body_left_.remove_prefix(static_cast<std::size_t>(n));
      if (n > 0) progress_ = server_->limits_.clock();
    }
    out_.clear();
    sent_ = 0;
    body_.clear();
    if (state_ == State::Replying) linger();
  }

  void linger() {
    state_ = State::Lingering;
    server_->resume_accepting();  // it may give way now
    g_socket_shutdown(socket_, FALSE, TRUE, nullptr);
    drop_source(deadline_);
    deadline_ = g_timeout_source_new(kLingerMilliseconds);
    g_source_set_callback(deadline_, &Connection::on_deadline, this, nullptr);
    g_source_attach(deadline_, server_->context_);
  }

  void close() {
    if (state_ == State::Closed) return;
    auto keep = shared_from_this();
    release();
    server_->closed(this);
  }

  Server* server_;
  GSocket* socket_;
  std::uint64_t serial_;
  std::uint64_t round_;
  GSource* input_ = nullptr;
  GSource* output_ = nullptr;
  GSource* deadline_ = nullptr;
  State state_ = State::Head;
  std::string in_;
  Request request_;
  std::size_t body_length_ = 0;
  gint64 accepted_ = 0;
  gint64 body_started_ = 0;
  std::string out_;
  std::string body_;             // a reply's own body
  std::string_view body_left_;   // what is left to send of the reply's body, once `out_` (its head) is sent
  std::size_t sent_ = 0;
  gint64 progress_ = 0;  // when the system last took bytes of the reply (or the reply began)
  std::string channel_;  // an event stream's channel
  std::size_t lingered_ = 0;
};

Server::Server(Handler& handler, Limits limits, GMainContext* context)
    : handler_(handler), limits_(limits), context_(context) {}

Server::~Server() {
  if (watch_ != nullptr) {
    g_source_destroy(watch_);
    g_source_unref(watch_);
  }
  if (retry_ != nullptr) {
    g_source_destroy(retry_);
    g_source_unref(retry_);
  }
  // Connections still held by pending replies see themselves closed.
  auto connections = std::move(connections_);
  for (auto& [raw, connection] : connections) connection->release();
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
}

Result<void> Server::listen(unsigned port) {
  GError* error = nullptr;
  listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listener_ != nullptr) {
    g_socket_set_blocking(listener_, FALSE);
    g_socket_set_listen_backlog(listener_, kListenBacklog);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_object_unref(loopback);
    const bool ok = g_socket_bind(listener_, address, TRUE, &error) && g_socket_listen(listener_, &error);
    g_object_unref(address);
    if (ok) {
      GSocketAddress* local = g_socket_get_local_address(listener_, &error);
      if (local != nullptr) {
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
      }
    }
  }
  if (error != nullptr) {
    const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    std::string text = error->message;
    g_error_free(error);
    if (taken) return Error::system(EADDRINUSE);
    return Error::message(text);
  }
  watch_listener();
  return {};
}

void Server::watch_listener() {
  if (watch_ != nullptr || retry_ != nullptr || in_round_) return;
  watch_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(watch_, G_SOURCE_FUNC(&Server::on_incoming), this, nullptr);
  g_source_attach(watch_, context_);
}

void Server::pause_listener(guint milliseconds, bool after_failure) {
  if (watch_ != nullptr) {
    g_source_destroy(watch_);
    g_source_unref(watch_);
    watch_ = nullptr;
  }
  if (milliseconds == 0 || retry_ != nullptr) return;
  retry_after_failure_ = after_failure;
  retry_ = g_timeout_source_new(milliseconds);
  g_source_set_callback(retry_, +[](gpointer data) -> gboolean {
    auto* self = static_cast<Server*>(data);
    g_source_unref(std::exchange(self->retry_, nullptr));
    self->accept_all();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
  g_source_attach(retry_, context_);
}

gboolean Server::on_incoming(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<Server*>(data);
  // Each round ends by watching the listener anew, so that its watch comes after the input watch of every
  // connection taken so far: in each turn of the main loop, what has come for them is read before the
  // next round judges them.
  g_source_unref(std::exchange(self->watch_, nullptr));
  self->accept_all();
  return G_SOURCE_REMOVE;
}

void Server::accept_all() {
  const std::uint64_t round = ++rounds_;
  // A connection closed during the round does not watch the listener meanwhile: the round does that
  // anew when it ends.
  in_round_ = true;
  const int listener = g_socket_get_fd(listener_);
  while (true) {
    // Room for one more: a free place, and descriptors for it with some left for the program's own work.
    // Without room, and only while a connection is waiting for it, one that has had its chance gives way.
    const bool full = connections_.size() >= limits_.max_connections;
    const bool short_of_descriptors =
        !full && !platform::leaves_spare_descriptors(listener, kSpareDescriptors + 1);
    if (full || short_of_descriptors) {
      if (g_socket_condition_check(listener_, G_IO_IN) == 0) break;
      bool unread = false;
      auto give_way = next_to_give_way(round, unread);
      if (give_way == nullptr) {
        in_round_ = false;
        return wait_for_place(round, short_of_descriptors, unread);
      }
      give_way->drop();
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &error);
    if (socket == nullptr) {
      const bool again = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (again) break;
      // Out of descriptors (the program's own work took them) or another passing failure: try again
      // shortly, never give up.
      in_round_ = false;
      return pause_listener(kAcceptRetryMilliseconds, true);
    }
    g_socket_set_blocking(socket, FALSE);
    auto connection = std::make_shared<Connection>(*this, socket, next_serial_++, round);
    connections_.emplace(connection.get(), connection);
    connection->start();
  }
  in_round_ = false;
  watch_listener();
}

std::shared_ptr<Connection> Server::next_to_give_way(std::uint64_t round, bool& unread) {
  // Replies the system has taken no more of are offered their next bytes first: a slow reader's reply
  // shows its progress so. Apart from that, judged only by what has been read for each: nothing is read
  // here, so no request is handed on in the middle of accepting. Connections taken in this round have not
  // had their input read yet; none of them is chosen.
  std::vector<std::shared_ptr<Connection>> stalled;
  for (const auto& [raw, connection] : connections_) {
    if (connection->stalled()) stalled.push_back(connection);
  }
  for (const auto& connection : stalled) connection->offer_rest();  // may close it: not while iterating
  const gint64 now = limits_.clock();
  bool answering = false;
  for (const auto& [raw, connection] : connections_) answering = answering || connection->being_answered();
  const gint64 silent_chance = answering ? kSilentChanceWhileAnsweringMicroseconds : kSilentChanceMicroseconds;
  // The newest stream of each channel keeps its place.
  std::unordered_map<std::string, std::uint64_t> newest_stream;
  for (const auto& [raw, connection] : connections_) {
    if (!connection->streaming()) continue;
    auto& newest = newest_stream[connection->channel()];
    newest = std::max(newest, connection->serial() + 1);
  }
  // First those that have had their chance (a head or body that falls behind, a reply not read, a reply
  // already sent), then streams for which a newer one stands, and last one that has sent nothing: on a
  // busy machine a client's request can follow its connect by more than its moment. Earliest first.
  std::vector<std::pair<std::pair<int, std::uint64_t>, std::shared_ptr<Connection>>> candidates;
  for (const auto& [raw, connection] : connections_) {
    if (connection->round() == round) continue;
    int rank = 0;
    if (connection->streaming()) {
      if (newest_stream[connection->channel()] == connection->serial() + 1) continue;
      rank = 1;
    } else if (!connection->may_give_way(now, silent_chance)) {
      continue;
    } else if (connection->silent()) {
      rank = 2;
    }
    candidates.push_back({{rank, connection->serial()}, connection});
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, connection] : candidates) {
    // What came for one still reading its request may be the rest of it, or all of it: let go now, it
    // would be read and dropped unanswered. Its watch reads it first.
    if (connection->reading_request() && connection->unread_waiting()) {
      unread = true;
      continue;
    }
    return connection;
  }
  return nullptr;
}

void Server::wait_for_place(std::uint64_t round, bool short_of_descriptors, bool unread) {
  // Nothing may give way now. Connections taken in this round, or passed over because input waits for
  // them, are judged once the main loop has read what came for them: the next round follows right after
  // that. One still reading its request, or writing a reply its client does not read, may give way a
  // little later (a silent one once its moment has passed, a body once it falls behind, a reply once it has
  // stalled long enough): looked at again shortly. Otherwise the next close or reply resumes accepting;
  // short of descriptors, the program's own work may be what holds them, and accepting is tried again as
  // after a failed accept.
  bool this_round = unread, later = false;
  for (const auto& [raw, connection] : connections_) {
    if (connection->reading_request()) this_round = this_round || connection->round() == round;
    later = later || connection->reading_request() || connection->stalled();
  }
  if (this_round) return watch_listener();
  if (later) return pause_listener(kGraceRetryMilliseconds, false);
  pause_listener(short_of_descriptors ? kAcceptRetryMilliseconds : 0, false);
}

void Server::closed(Connection* connection) {
  connections_.erase(connection);
  resume_accepting();
}

void Server::resume_accepting() {
  // Within a round the round itself goes on; after a failed accept, only its retry.
  if (in_round_ || watch_ != nullptr || listener_ == nullptr) return;
  if (retry_ != nullptr) {
    if (retry_after_failure_) return;
    g_source_destroy(retry_);
    g_source_unref(std::exchange(retry_, nullptr));
  }
  watch_listener();
}

}  // namespace brenza::loopback::http
