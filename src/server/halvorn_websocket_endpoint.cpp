// The websocket endpoint on Boost.Beast over Asio and OpenSSL: one
// io_context run by the loop thread, a TLS 1.2+ context, the HTTP upgrade
// request checked before the websocket accept, no compression, a read limit,
// and per-connection write queues with a bound.
#include "server/halvorn_websocket_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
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
  bool stopping = false;
  asio::steady_timer* grace = nullptr;  // these three are null once the loop has ended
  asio::steady_timer* retry = nullptr;
  tcp::acceptor* acceptor = nullptr;
  std::function<void(message, std::weak_ptr<session>)> reply;  // hand-over to the loop
  std::atomic<size_t>* open_count = nullptr;

  void session_gone() {
    open_count->store(open, std::memory_order_relaxed);
    if (stopping && sessions.empty() && grace != nullptr) grace->cancel();
  }
};

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, std::shared_ptr<registry> run, bool refuse)
      : run(std::move(run)), ws(std::move(socket), *this->run->tls), refuse(refuse) {
    this->run->sessions.insert(this);
    if (refuse) ++this->run->refusing;
  }

  ~session() {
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

  bool is_open() const { return opened && !dropped; }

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
    if (!writing) write_next();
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
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = run->settings->handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(run->settings->max_message_bytes);
    ws.async_accept(request, [self = shared_from_this()](const error_code& e) {
      self->on_accept(e);
    });
  }

  void on_accept(const error_code& ec) {
    if (ec) return;
    parser.reset();
    opened = true;
    ++run->open;
    run->open_count->store(run->open, std::memory_order_relaxed);
    logger().log(HVN_LOG_INFO, "New WebSocket Connection Opened");
    if (run->stopping) {
      request_close();
      return;
    }
    read_next();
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
  bool refuse = false;
  bool opened = false;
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

  // Hand-over to the loop: guards the pointers below, held only to post.
  std::mutex hand_over;
  asio::io_context* live = nullptr;
  std::shared_ptr<registry> live_run;

  void post(std::function<void(registry&)> work) {
    std::lock_guard<std::mutex> lock(hand_over);
    if (live == nullptr) return;
    asio::post(*live, [run = live_run, work = std::move(work)] { work(*run); });
  }

  void loop(std::promise<std::string>& ready);
  void accept_next(tcp::acceptor& acceptor, const std::shared_ptr<registry>& run,
                   asio::steady_timer& retry);
  void join() {
    if (loop_thread.joinable() && std::this_thread::get_id() != loop_thread.get_id())
      loop_thread.join();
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
    const size_t connections = run->sessions.size() - run->refusing;
    if (connections >= settings.max_connections) {
      logger().log(HVN_LOG_WARNING,
                   "Refused a websocket connection: the server already has %zu connections",
                   connections);
      if (run->refusing < max_refusing_connections) {
        std::make_shared<session>(std::move(socket), run, true)->start();
      }
    } else {
      std::make_shared<session>(std::move(socket), run, false)->start();
    }
    accept_next(acceptor, run, retry);
  });
}

void websocket_endpoint::implementation::loop(std::promise<std::string>& ready) {
  loop_id.store(std::this_thread::get_id());
  const int port = settings.port;
  auto run = std::make_shared<registry>();
  run->settings = &settings;
  run->handlers = &handlers;
  run->open_count = &open_count;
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
      if (problem.empty()) {
        acceptor.emplace(ioc);
        const tcp::endpoint where(asio::ip::address_v4::any(), settings.port);
        acceptor->open(where.protocol());
        keep_from_children(acceptor->native_handle());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(where);
        acceptor->listen(asio::socket_base::max_listen_connections);
      }
    } catch (const boost::system::system_error& e) {
      problem = e.code().message();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) {
      ready.set_value(problem);
      logger().log(HVN_LOG_INFO, "Websocket server on port %i is now closed", port);
      return;
    }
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
    {
      std::lock_guard<std::mutex> lock(hand_over);
      live = &ioc;
      live_run = run;
    }
    logger().log(HVN_LOG_INFO, "Now listening on port %i", port);
    ready.set_value(std::string());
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
}

std::string websocket_endpoint::start() {
  self->join();  // a run ended from its own thread
  std::promise<std::string> ready;
  std::future<std::string> outcome = ready.get_future();
  try {
    self->loop_thread = std::thread([this, ready = std::move(ready)]() mutable {
      self->loop(ready);
    });
  } catch (const std::system_error& e) {
    return std::string("the server thread cannot be started: ") + e.what();
  }
  if (outcome.wait_for(self->settings.start_timeout) != std::future_status::ready) {
    stop();
    return "the listener was not ready in time";
  }
  std::string problem = outcome.get();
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
      if (s->is_open()) s->enqueue(message{shared, false});
  });
}

bool websocket_endpoint::on_loop_thread() const {
  return self->loop_thread.joinable() && std::this_thread::get_id() == self->loop_id.load();
}

size_t websocket_endpoint::open_connections() const {
  return self->open_count.load(std::memory_order_relaxed);
}

}  // namespace halvorn
