// The websocket endpoint on Boost.Beast over Asio and OpenSSL: one
// io_context run by the loop thread, a TLS 1.2+ context, the HTTP upgrade
// request checked before the websocket accept, no compression, a read limit,
// and per-connection write queues with a bound.
#include "server/halvorn_websocket_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "halvorn.h"

namespace halvorn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

hvn_logger& logger() { return *hvn_logger::get_logger(); }

// Refusals that are still answered with 503 while the server is full; past
// them a connection is closed unanswered.
constexpr size_t max_refusing_connections = 64;

// Connections closed at once for the handshake caps are logged at most this
// often, so that a flood of them does not flood the log as well.
constexpr std::chrono::seconds handshake_refusal_log_interval{1};

// Equal when both texts hash alike; the comparison takes the same time
// wherever they differ, and the time of hashing depends only on the length
// of the offered text.
bool same_secret(std::string_view offered, std::string_view expected) {
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int na = 0;
  unsigned int nb = 0;
  if (EVP_Digest(offered.data(), offered.size(), a, &na, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), b, &nb, EVP_sha256(), nullptr) != 1 ||
      na != nb) {
    return false;
  }
  return CRYPTO_memcmp(a, b, na) == 0;
}

// Opening a FIFO or a device could block the loop thread or read endless
// data, so only regular files are handed to OpenSSL.
std::string regular_file_problem(const std::string& path, const char* what) {
  if (path.empty()) return std::string("no ") + what + " file is configured";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("the ") + what + " file cannot be read";
  if (!S_ISREG(st.st_mode)) return std::string("the ") + what + " file is not a regular file";
  return {};
}

// Processes the host starts must not inherit the listener (it would keep
// the port bound after stop) or a client's connection.
void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The client's address; an IPv4 client of the dual-stack listener comes
// as a v4-mapped IPv6 address and is counted as the IPv4 one.
asio::ip::address source_of(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  const asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

// Listens on every IPv6 and IPv4 address of the port with one dual-stack
// socket, or on every IPv4 address where the host has no IPv6.
void listen_on_all_addresses(tcp::acceptor& acceptor, uint16_t port) {
  error_code ec;
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) {
    keep_from_children(acceptor.native_handle());
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), port), ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    acceptor.open(tcp::v4());
    keep_from_children(acceptor.native_handle());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port));
  }
  acceptor.listen(asio::socket_base::max_listen_connections);
}

// One start's agreement with its loop thread, under its mutex: the loop
// either answers before start gives up on it, or finds that start gave up
// and never listens.
struct start_attempt {
  std::mutex mutex;
  std::condition_variable answered_or_given_up;
  bool answered = false;
  bool given_up = false;
  std::string problem;  // the answer: empty when it listens
  std::atomic<bool> ended{false};  // the thread has returned, or is about to
};

struct message {
  std::shared_ptr<const std::string> text;
  bool binary = false;
};

class session;

// State of one run shared by the loop and its sessions; sessions keep it
// alive, so it outlives the io_context that destroys them.
struct registry {
  const endpoint_settings* settings = nullptr;
  const endpoint_handlers* handlers = nullptr;
  asio::io_context* ioc = nullptr;
  ssl::context* tls = nullptr;
  std::unordered_set<session*> sessions;  // every connection of this run
  size_t open = 0;                        // upgraded connections
  size_t refusing = 0;                    // connections being refused with 503
  size_t handshaking = 0;                 // accepted, not yet upgraded (refusing ones too)
  std::map<asio::ip::address, size_t> handshaking_from;  // the same, per source address
  size_t unlogged_handshake_refusals = 0;
  std::chrono::steady_clock::time_point handshake_refusal_logged{};
  bool stopping = false;
  asio::steady_timer* grace = nullptr;  // these three are null once the loop has ended
  asio::steady_timer* retry = nullptr;
  tcp::acceptor* acceptor = nullptr;
  std::function<void(message, std::weak_ptr<session>)> reply;  // hand-over to the loop
  std::atomic<size_t>* open_count = nullptr;
  std::atomic<size_t>* handshaking_count = nullptr;

  size_t handshaking_from_address(const asio::ip::address& source) const {
    const auto found = handshaking_from.find(source);
    return found == handshaking_from.end() ? 0 : found->second;
  }
  void handshake_started(const asio::ip::address& source) {
    ++handshaking;
    ++handshaking_from[source];
    handshaking_count->store(handshaking, std::memory_order_relaxed);
  }
  void handshake_ended(const asio::ip::address& source) {
    --handshaking;
    const auto found = handshaking_from.find(source);
    if (--found->second == 0) handshaking_from.erase(found);
    handshaking_count->store(handshaking, std::memory_order_relaxed);
  }
  void note_handshake_refusal(const asio::ip::address& source) {
    ++unlogged_handshake_refusals;
    const auto now = std::chrono::steady_clock::now();
    if (handshake_refusal_logged != std::chrono::steady_clock::time_point{} &&
        now - handshake_refusal_logged < handshake_refusal_log_interval) {
      return;
    }
    logger().log(HVN_LOG_WARNING,
                 "Closed %zu websocket connection(s) at once, the last from %s: too many "
                 "connections are still in the TLS handshake or the upgrade request (at most "
                 "%zu, %zu from one address)",
                 unlogged_handshake_refusals, source.to_string().c_str(),
                 settings->max_handshakes, settings->max_handshakes_per_address);
    unlogged_handshake_refusals = 0;
    handshake_refusal_logged = now;
  }

  void session_gone() {
    open_count->store(open, std::memory_order_relaxed);
    if (stopping && sessions.empty() && grace != nullptr) grace->cancel();
  }
};

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, std::shared_ptr<registry> run, asio::ip::address source,
          bool refuse)
      : run(std::move(run)),
        ws(std::move(socket), *this->run->tls),
        source(std::move(source)),
        refuse(refuse) {
    this->run->sessions.insert(this);
    this->run->handshake_started(this->source);
    if (refuse) ++this->run->refusing;
  }

  ~session() {
    leave_handshake();
    run->sessions.erase(this);
    if (refuse) --run->refusing;
    if (opened) {
      --run->open;
      logger().log(HVN_LOG_INFO, "A Websocket Connection was Closed");
    }
    run->session_gone();
  }

  void start() {
    beast::get_lowest_layer(ws).expires_after(run->settings->handshake_timeout);
    ws.next_layer().async_handshake(
        ssl::stream_base::server,
        [self = shared_from_this()](const error_code& ec) { self->on_handshake(ec); });
  }

  // Open, or answering the upgrade: a client may see its upgrade accepted
  // before this side has run its accept handler, and events published
  // meanwhile must reach it too.
  bool takes_events() const { return (opened || accepting) && !dropped; }

  // Queues a message; a client whose queue would pass the bound is dropped.
  void enqueue(message m) {
    if (dropped || close_requested) return;
    queued_bytes += m.text->size();
    if (queued_bytes > run->settings->max_queued_bytes) {
      logger().log(HVN_LOG_WARNING,
                   "A websocket client is not reading: more than %zu bytes are queued for it, "
                   "so it is closed",
                   run->settings->max_queued_bytes);
      drop();
      return;
    }
    queue.push_back(std::move(m));
    // Until the upgrade is accepted the answer is still being written; the
    // queue goes out after it.
    if (opened && !writing) write_next();
  }

  // Sends a close frame once the queued messages have gone.
  void request_close() {
    if (dropped || close_requested) return;
    close_requested = true;
    if (!opened) {
      drop();
      return;
    }
    if (!writing) close_now();
  }

  void drop() {
    if (dropped) return;
    dropped = true;
    error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  }

 private:
  void on_handshake(const error_code& ec) {
    if (ec) return;
    parser.emplace();
    parser->header_limit(8192);
    parser->body_limit(0);
    http::async_read(ws.next_layer(), buffer, *parser,
                     [self = shared_from_this()](const error_code& e, size_t) {
                       self->on_request(e);
                     });
  }

  void answer(http::status status, const char* body) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "text/plain");
    response->set(http::field::connection, "close");
    response->body() = body;
    response->prepare_payload();
    http::async_write(ws.next_layer(), *response,
                      [self = shared_from_this(), response](const error_code&, size_t) {
                        self->drop();
                      });
  }

  void on_request(const error_code& ec) {
    if (ec) return;
    const auto& request = parser->get();
    if (refuse) {
      answer(http::status::service_unavailable, "The server has too many connections.\n");
      return;
    }
    if (!websocket::is_upgrade(request)) {
      answer(http::status::bad_request, "This server only serves websocket upgrades.\n");
      return;
    }
    logger().log(HVN_LOG_INFO, "Upgrade");
    const auto header = request.find(run->settings->authentification_key);
    if (header == request.end() ||
        !same_secret(header->value(), run->settings->authentification_value)) {
      logger().log(HVN_LOG_INFO, "Refused a websocket upgrade without valid authentication");
      answer(http::status::unauthorized, "Authentication failed.\n");
      return;
    }
    // Bytes read past the request came before this side's answer, which a
    // websocket client must wait for; taken as frames they would end up as
    // the text of the first message.
    if (buffer.size() != 0) {
      logger().log(HVN_LOG_WARNING,
                   "Refused a websocket upgrade: the client sent %zu bytes before the upgrade "
                   "was answered",
                   buffer.size());
      answer(http::status::bad_request,
             "Send websocket frames only once the upgrade has been answered.\n");
      return;
    }
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = run->settings->handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(run->settings->max_message_bytes);
    accepting = true;
    ws.async_accept(request, [self = shared_from_this()](const error_code& e) {
      self->on_accept(e);
    });
  }

  // Counted until its upgrade is accepted: the handshake caps apply to it.
  void leave_handshake() {
    if (!handshaking) return;
    handshaking = false;
    run->handshake_ended(source);
  }

  void on_accept(const error_code& ec) {
    accepting = false;
    if (ec) return;
    parser.reset();
    leave_handshake();
    opened = true;
    ++run->open;
    run->open_count->store(run->open, std::memory_order_relaxed);
    logger().log(HVN_LOG_INFO, "New WebSocket Connection Opened");
    if (run->stopping) {
      request_close();
      return;
    }
    read_next();
    if (!writing) write_next();
  }

  void read_next() {
    ws.async_read(buffer, [self = shared_from_this()](const error_code& ec, size_t) {
      self->on_read(ec);
    });
  }

  void on_read(const error_code& ec) {
    if (ec) {
      if (ec == websocket::error::closed) return;
      // A message past the limit or a text frame that is not UTF-8 ends the
      // connection; Beast has already failed it.
      drop();
      return;
    }
    const bool binary = !ws.got_text();
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!dropped && !close_requested) serve(std::move(text), binary);
    if (!dropped && !close_requested) read_next();
  }

  void serve(std::string text, bool binary) {
    if (text == "ping") return;
    logger().log(HVN_LOG_INFO, "server received the request: %s", text.c_str());
    bool to_all = false;
    std::string reply = run->handlers->serve(std::move(text), &to_all);
    if (to_all) {
      logger().log(HVN_LOG_INFO, "Sending response to all clients: %s", reply.c_str());
      run->handlers->broadcast(std::move(reply));
    } else {
      logger().log(HVN_LOG_INFO, "Sending response to only requester client: %s", reply.c_str());
      // Through the loop's queue, so that it follows the events this
      // request raised.
      run->reply(message{std::make_shared<const std::string>(std::move(reply)), binary},
                 weak_from_this());
    }
  }

  void write_next() {
    if (queue.empty()) {
      writing = false;
      if (close_requested) close_now();
      return;
    }
    writing = true;
    ws.text(!queue.front().binary);
    ws.async_write(asio::buffer(*queue.front().text),
                   [self = shared_from_this()](const error_code& ec, size_t) {
                     self->on_write(ec);
                   });
  }

  void on_write(const error_code& ec) {
    queued_bytes -= queue.front().text->size();
    queue.pop_front();
    if (ec) {
      drop();
      return;
    }
    if (!dropped) write_next();
  }

  void close_now() {
    if (dropped || closing) return;
    closing = true;
    ws.async_close(websocket::close_code::going_away,
                   [self = shared_from_this()](const error_code&) { self->drop(); });
  }

  std::shared_ptr<registry> run;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::empty_body>> parser;
  std::deque<message> queue;
  size_t queued_bytes = 0;
  asio::ip::address source;
  bool handshaking = true;
  bool refuse = false;
  bool opened = false;
  bool accepting = false;  // the upgrade's answer is being written
  bool writing = false;
  bool close_requested = false;
  bool closing = false;
  bool dropped = false;
};

}  // namespace

struct websocket_endpoint::implementation {
  endpoint_settings settings;
  endpoint_handlers handlers;
  std::thread loop_thread;
  std::atomic<std::thread::id> loop_id{};
  std::atomic<size_t> open_count{0};
  std::atomic<size_t> handshaking_count{0};
  // Threads of starts that gave up on them while they loaded the TLS files;
  // each ends without listening.
  std::vector<std::pair<std::thread, std::shared_ptr<start_attempt>>> late_starts;

  // Hand-over to the loop: guards the pointers below, held only to post.
  std::mutex hand_over;
  asio::io_context* live = nullptr;
  std::shared_ptr<registry> live_run;

  void post(std::function<void(registry&)> work) {
    std::lock_guard<std::mutex> lock(hand_over);
    if (live == nullptr) return;
    asio::post(*live, [run = live_run, work = std::move(work)] { work(*run); });
  }

  void loop(start_attempt& attempt);
  void accept_next(tcp::acceptor& acceptor, const std::shared_ptr<registry>& run,
                   asio::steady_timer& retry);
  void join() {
    if (loop_thread.joinable() && std::this_thread::get_id() != loop_thread.get_id())
      loop_thread.join();
  }
  // Joins the late starts' threads that have ended; with `all`, waits for
  // every one (each only finishes loading its key).
  void join_late_starts(bool all) {
    for (auto it = late_starts.begin(); it != late_starts.end();) {
      if (all || it->second->ended.load()) {
        it->first.join();
        it = late_starts.erase(it);
      } else {
        ++it;
      }
    }
  }
};

void websocket_endpoint::implementation::accept_next(tcp::acceptor& acceptor,
                                                     const std::shared_ptr<registry>& run,
                                                     asio::steady_timer& retry) {
  acceptor.async_accept([this, &acceptor, run, &retry](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || run->stopping) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      logger().log(HVN_LOG_WARNING, "Accepting a websocket connection failed: %s",
                   ec.message().c_str());
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this, &acceptor, run, &retry](const error_code& e) {
        if (!e && !run->stopping) accept_next(acceptor, run, retry);
      });
      return;
    }
    keep_from_children(socket.native_handle());
    asio::ip::address source = source_of(socket);
    const size_t connections = run->sessions.size() - run->refusing;
    if (run->handshaking >= settings.max_handshakes ||
        run->handshaking_from_address(source) >= settings.max_handshakes_per_address) {
      // Closed as it goes: answering would take a TLS handshake.
      run->note_handshake_refusal(source);
    } else if (connections >= settings.max_connections) {
      logger().log(HVN_LOG_WARNING,
                   "Refused a websocket connection: the server already has %zu connections",
                   connections);
      if (run->refusing < max_refusing_connections) {
        std::make_shared<session>(std::move(socket), run, std::move(source), true)->start();
      }
    } else {
      std::make_shared<session>(std::move(socket), run, std::move(source), false)->start();
    }
    accept_next(acceptor, run, retry);
  });
}

void websocket_endpoint::implementation::loop(start_attempt& attempt) {
  const int port = settings.port;
  auto run = std::make_shared<registry>();
  run->settings = &settings;
  run->handlers = &handlers;
  run->open_count = &open_count;
  run->handshaking_count = &handshaking_count;
  {
    // The TLS context outlives the io_context, which destroys the streams.
    ssl::context tls(ssl::context::tls_server);
    asio::io_context ioc(1);
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> grace;
    std::optional<asio::steady_timer> retry;
    std::string problem;
    try {
      tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::single_dh_use);
      SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
      // Always set, so that OpenSSL never prompts on the terminal.
      const std::string passphrase = settings.passphrase;
      tls.set_password_callback(
          [passphrase](std::size_t, ssl::context::password_purpose) { return passphrase; });
      problem = regular_file_problem(settings.cert_file_name, "certificate");
      if (problem.empty()) problem = regular_file_problem(settings.key_file_name, "private key");
      if (problem.empty()) {
        tls.use_certificate_chain_file(settings.cert_file_name);
        tls.use_private_key_file(settings.key_file_name, ssl::context::pem);
        if (SSL_CTX_check_private_key(tls.native_handle()) != 1)
          problem = "the private key does not match the certificate";
      }
    } catch (const boost::system::system_error& e) {
      problem = e.code().message();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (problem.empty() && settings.before_listen) settings.before_listen();
    bool late = false;
    {
      // Listening and answering are one step against start's giving up.
      std::lock_guard<std::mutex> lock(attempt.mutex);
      late = attempt.given_up;
      if (!late && problem.empty()) {
        try {
          acceptor.emplace(ioc);
          listen_on_all_addresses(*acceptor, settings.port);
        } catch (const boost::system::system_error& e) {
          problem = e.code().message();
          acceptor.reset();
        }
      }
      if (!late && problem.empty()) {
        grace.emplace(ioc);
        retry.emplace(ioc);
        run->ioc = &ioc;
        run->tls = &tls;
        run->grace = &*grace;
        run->retry = &*retry;
        run->acceptor = &*acceptor;
        run->reply = [this](message m, std::weak_ptr<session> to) {
          post([m = std::move(m), to = std::move(to)](registry&) {
            if (auto s = to.lock()) s->enqueue(m);
          });
        };
        // Here, not at the thread's start: a late start's thread must not
        // pass for the loop of the run after it.
        loop_id.store(std::this_thread::get_id());
        std::lock_guard<std::mutex> hand_over_lock(hand_over);
        live = &ioc;
        live_run = run;
      }
      if (!late) {
        attempt.problem = problem;
        attempt.answered = true;
      }
    }
    attempt.answered_or_given_up.notify_all();
    if (late) {
      logger().log(HVN_LOG_INFO,
                   "The websocket server on port %i was ready after its start had given up, so "
                   "it does not listen",
                   port);
    }
    if (late || !problem.empty()) {
      logger().log(HVN_LOG_INFO, "Websocket server on port %i is now closed", port);
      return;
    }
    logger().log(HVN_LOG_INFO, "Now listening on port %i", port);
    accept_next(*acceptor, run, *retry);

    // Ends when every socket is gone, or when the close grace runs out.
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& e) {
        logger().log(HVN_LOG_ERROR, "The websocket server caught: %s", e.what());
      } catch (...) {
        logger().log(HVN_LOG_ERROR, "The websocket server caught an unknown exception");
      }
    }
    {
      std::lock_guard<std::mutex> lock(hand_over);
      live = nullptr;
      live_run.reset();
    }
    run->grace = nullptr;
    run->retry = nullptr;
    run->acceptor = nullptr;
    run->reply = nullptr;
    retry.reset();
    grace.reset();
    acceptor.reset();
  }
  open_count.store(0);
  handshaking_count.store(0);
  logger().log(HVN_LOG_INFO, "Websocket server on port %i is now closed", port);
}

websocket_endpoint::websocket_endpoint(endpoint_settings settings, endpoint_handlers handlers)
    : self(std::make_unique<implementation>()) {
  self->settings = std::move(settings);
  self->handlers = std::move(handlers);
}

websocket_endpoint::~websocket_endpoint() {
  stop();
  self->join();
  self->join_late_starts(true);
}

std::string websocket_endpoint::start() {
  self->join();  // a run ended from its own thread
  self->join_late_starts(false);
  auto attempt = std::make_shared<start_attempt>();
  try {
    self->loop_thread = std::thread([this, attempt] {
      self->loop(*attempt);
      attempt->ended.store(true);
    });
  } catch (const std::system_error& e) {
    return std::string("the server thread cannot be started: ") + e.what();
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->answered_or_given_up.wait_for(lock, self->settings.start_timeout,
                                              [&] { return attempt->answered; })) {
    // Not listening yet, and from here on it never will: the answer and the
    // state agree however late the thread gets there.
    attempt->given_up = true;
    lock.unlock();
    self->late_starts.emplace_back(std::move(self->loop_thread), attempt);
    return "the listener was not ready in time";
  }
  std::string problem = attempt->problem;
  lock.unlock();
  if (!problem.empty()) self->join();
  return problem;
}

void websocket_endpoint::stop() {
  const std::chrono::milliseconds grace = self->settings.close_grace;
  self->post([grace](registry& run) {
    if (run.stopping) return;
    run.stopping = true;
    error_code ignored;
    if (run.acceptor != nullptr) run.acceptor->close(ignored);  // cancels the pending accept
    if (run.retry != nullptr) run.retry->cancel();
    std::vector<session*> all(run.sessions.begin(), run.sessions.end());
    for (session* s : all) s->request_close();
    if (run.grace != nullptr && !run.sessions.empty()) {
      run.grace->expires_after(grace);
      asio::io_context* ioc = run.ioc;
      run.grace->async_wait([ioc](const error_code& ec) {
        if (!ec) ioc->stop();
      });
    }
  });
  if (!on_loop_thread()) self->join();
}

void websocket_endpoint::publish(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  self->post([shared](registry& run) {
    std::vector<session*> all(run.sessions.begin(), run.sessions.end());
    for (session* s : all)
      if (s->takes_events()) s->enqueue(message{shared, false});
  });
}

bool websocket_endpoint::on_loop_thread() const {
  return self->loop_thread.joinable() && std::this_thread::get_id() == self->loop_id.load();
}

size_t websocket_endpoint::open_connections() const {
  return self->open_count.load(std::memory_order_relaxed);
}

size_t websocket_endpoint::handshaking_connections() const {
  return self->handshaking_count.load(std::memory_order_relaxed);
}

}  // namespace halvorn
