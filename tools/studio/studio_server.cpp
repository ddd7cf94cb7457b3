#include "studio/studio_server.h"

#include <civetweb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <exception>
#include <new>
#include <thread>

#include "studio/admission.h"
#include "studio/connection_deadline.h"
#include "studio/host_policy.h"
#include "studio/http_reply.h"
#include "studio/render_request.h"
#include "studio/studio_render.h"
#include "common/tool_error.h"
#include "studio/web_assets.h"

namespace gridwave::studio {

using Clock = std::chrono::steady_clock;

struct StudioServer::State {
  explicit State(const StudioConfig& c)
      : config(c), admission(c.running_renders, c.waiting_renders, c.upload_budget_bytes),
        hosts(c.listen_address, c.port) {}

  StudioConfig config;
  Admission admission;
  HostPolicy hosts;
  ConnectionDeadlines deadlines;
  std::atomic<bool> stopping{false};
  mg_context* context = nullptr;
  int port = 0;
};

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kMaxDrainBytes = std::size_t{64} << 20;

// An upload is read, and charged to the budget, this many bytes at a time;
// one that brings no further piece for kUploadStall is cut off.
constexpr std::size_t kUploadPiece = std::size_t{16} << 10;
constexpr auto kUploadStall = std::chrono::seconds(5);

// Returned to civetweb for a request left without an answer (the client has
// gone, or the studio is stopping): it only closes the connection.
constexpr int kNoAnswer = 499;

// Whether a render is still wanted, asked between its blocks and while it
// waits for its turn: not once the client has hung up or the studio stops.
struct Wanted {
  const StudioServer::State& state;
  int fd;  // the client's socket, -1 when it was not found
  bool operator()() const { return !state.stopping && !peer_has_closed(fd); }
};

bool is_method(const mg_request_info* request, const char* method) {
  return std::strcmp(request->request_method, method) == 0;
}

std::string megabytes(std::size_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// After the answer: reads and drops whatever of the body the client is still
// sending (a refused upload) for a moment, so that it gets to read the
// answer instead of a reset, then has the connection closed rather than
// drained for as long as the client cares to trickle.
void end_connection(mg_connection* connection, StudioServer::State& state) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (request->content_length != 0 && !state.stopping) {  // a body, maybe not all read
    const auto watch = state.deadlines.watch(request, Clock::now() + kDrainTime);
    std::size_t dropped = 0;
    unsigned char buffer[1 << 14];
    while (dropped < kMaxDrainBytes) {
      const int n = mg_read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
  }
  mg_disable_connection_keep_alive(connection);
}

int refuse(mg_connection* connection, int status, const std::string& message, const Headers& headers = {}) {
  send_error(connection, status, message, headers);
  return status;
}

// Reads the request body of `length` bytes into memory, a piece at a time,
// each piece charged to the upload budget before it is read: memory is
// taken as the bytes come, not as they are announced. Returns 0 when the
// body is complete, otherwise the status of the answer already sent (or
// kNoAnswer). A body must keep coming (a piece at least every kUploadStall),
// and after a grace period keep up a minimum average rate, so that a
// trickling or stalled client cannot hold a thread and its share of the
// budget for long.
int read_body(mg_connection* connection, StudioServer::State& state, int fd, std::size_t length,
              Admission::UploadLease& lease, std::vector<unsigned char>& body) {
  const StudioConfig& config = state.config;
  const auto allowed = std::chrono::duration<double>(config.upload_grace_s + length / config.min_upload_rate);
  const auto whole = Clock::now() + std::chrono::duration_cast<Clock::duration>(allowed);
  const auto next_deadline = [&] { return std::min(whole, Clock::now() + kUploadStall); };
  auto watch = state.deadlines.watch(fd, next_deadline());
  body.reserve(length);  // address space only: its pages are taken as the bytes are written
  while (body.size() < length) {
    const std::size_t at = body.size();
    const std::size_t piece = std::min(kUploadPiece, length - at);
    if (!lease.grow(piece)) {
      if (state.stopping) return kNoAnswer;
      return refuse(connection, 503, "the studio is busy with other uploads; try again in a moment",
                    {{"Retry-After", "2"}});
    }
    body.resize(at + piece);
    std::size_t got = 0;
    while (got < piece) {
      const int n = mg_read(connection, body.data() + at + got, piece - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < piece) {
      body.resize(at + got);
      break;
    }
    watch.set_deadline(next_deadline());
  }
  if (state.stopping) return kNoAnswer;
  if (body.size() == length) return 0;
  if (watch.expired()) return refuse(connection, 408, "the upload was too slow or stalled");
  return refuse(connection, 400, "the upload broke off");
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string render_json(const StudioRender& render, double milliseconds) {
  std::string json = "{\"sound\":\"" + base64(render.sound) + "\",\"spectrogram\":\"" + base64(render.spectrogram) + "\"";
  if (!render.grid.empty()) json += ",\"grid\":\"" + base64(render.grid) + "\"";
  json += std::string(",\"sound_type\":\"") + (render.flac ? "flac" : "wav") + "\"";
  const tools::PlotPlacement& p = render.plot;
  json += ",\"plot\":{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) + ",\"width\":" +
          std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) + ",\"start\":" + number(p.start_s) +
          ",\"duration\":" + number(p.span_s) + "}";
  if (!render.mix_note.empty()) json += ",\"mix\":" + json_string(render.mix_note);
  json += ",\"width\":" + std::to_string(render.picture_width) + ",\"height\":" + std::to_string(render.picture_height) +
          ",\"rows\":" + std::to_string(render.rows) + ",\"seconds\":" + std::to_string(render.seconds) +
          ",\"render_ms\":" + std::to_string(static_cast<long long>(milliseconds)) + "}\n";
  return json;
}

int refuse_failure(mg_connection* connection);

// Renders on a thread of its own: civetweb's worker threads have small
// stacks (100 KB in Debian's build), too small for the font setup of the
// spectrogram's labels.
StudioRender render_on_own_thread(const std::vector<unsigned char>& picture, const std::vector<unsigned char>& song,
                                  const RenderRequest& options, const std::function<void()>& check) {
  StudioRender render;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      render = render_for_studio(picture, options, check, song);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return render;
}

int handle_render(mg_connection* connection, StudioServer::State& state) {
  const mg_request_info* request = mg_get_request_info(connection);
  const char* fetch_site = mg_get_header(connection, "Sec-Fetch-Site");
  if (fetch_site && std::strcmp(fetch_site, "same-origin") != 0 && std::strcmp(fetch_site, "none") != 0)
    return refuse(connection, 403, "renders are only taken from the studio's own page");
  RenderRequest options;
  try {
    options = parse_render_request(request->query_string ? request->query_string : "");
  } catch (const BadRequest& e) {
    return refuse(connection, 400, e.what());
  }

  // Browsers send a picture with its length; a body of unknown length is refused.
  const StudioConfig& config = state.config;
  const long long declared = request->content_length;
  if (declared < 0) return refuse(connection, 411, "the upload must state its length");
  const std::size_t length = static_cast<std::size_t>(declared);
  // With a song, the body is the picture followed by the song's song_bytes.
  const std::size_t song_length = options.song_bytes;
  if (song_length > config.max_song_bytes)
    return refuse(connection, 413, "the song is " + megabytes(song_length) + "; the studio takes songs of at most " +
                                       megabytes(config.max_song_bytes));
  if (song_length > 0 && length <= song_length)
    return refuse(connection, 400, "the upload is " + std::to_string(length) + " bytes, not a picture and a song of " +
                                       std::to_string(song_length) + " bytes");
  if (length - song_length > config.max_upload_bytes)
    return refuse(connection, 413, "the picture is " + megabytes(length - song_length) +
                                       "; the studio takes pictures of at most " + megabytes(config.max_upload_bytes));
  if (length == 0) return refuse(connection, 400, "no picture was sent");
  const Headers retry{{"Retry-After", "2"}};
  const Wanted wanted{state, find_connection_socket(request->remote_addr, request->remote_port, request->server_port)};
  Admission::UploadLease lease = state.admission.reserve_upload(0);
  if (!lease) return kNoAnswer;  // closed: the studio is stopping
  std::vector<unsigned char> picture, song;
  if (const int refused = read_body(connection, state, wanted.fd, length - song_length, lease, picture)) return refused;
  if (song_length > 0)
    if (const int refused = read_body(connection, state, wanted.fd, song_length, lease, song)) return refused;

  Admission::RenderTurn turn = state.admission.enter_render([&] { return !wanted(); });
  if (!turn) {
    if (!wanted()) return kNoAnswer;
    return refuse(connection, 503, "the studio is busy with other renders; try again in a moment", retry);
  }
  const auto start = Clock::now();
  try {
    const StudioRender render = render_on_own_thread(picture, song, options, [&] {
      if (!wanted()) throw RenderCancelled();
    });
    picture = {};
    song = {};
    lease = {};
    if (!wanted()) return kNoAnswer;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::string json = render_json(render, ms);
    send_reply(connection, 200, "application/json", json.data(), json.size());
    return 200;
  } catch (const RenderCancelled&) {
    return kNoAnswer;
  } catch (...) {
    if (state.stopping) return kNoAnswer;
    return refuse_failure(connection);
  }
}

// The answer to a render that failed with the exception being handled.
int refuse_failure(mg_connection* connection) {
  const Headers retry{{"Retry-After", "2"}};
  try {
    throw;
  } catch (const tools::ToolError& e) {
    return refuse(connection, 400, e.what());
  } catch (const BadRequest& e) {
    return refuse(connection, 400, e.what());
  } catch (const std::bad_alloc&) {
    return refuse(connection, 503, "not enough memory for this picture", retry);
  } catch (const std::exception& e) {
    return refuse(connection, 500, std::string("the render failed: ") + e.what());
  } catch (...) {
    return refuse(connection, 500, "the render failed");
  }
}

int route(mg_connection* connection, StudioServer::State& state) {
  if (state.stopping) return kNoAnswer;
  const mg_request_info* request = mg_get_request_info(connection);
  const char* host = mg_get_header(connection, "Host");
  if (!host || !state.hosts.host_allowed(host))
    return refuse(connection, 403, "this studio only answers requests addressed to its own address");
  if (const char* origin = mg_get_header(connection, "Origin"); origin && !state.hosts.origin_allowed(origin))
    return refuse(connection, 403, "requests from other sites are refused");
  const std::string_view path = request->local_uri_raw ? request->local_uri_raw : "";
  if (path == "/api/render") {
    if (is_method(request, "POST")) return handle_render(connection, state);
    return refuse(connection, 405, "renders are sent with POST", {{"Allow", "POST"}});
  }
  if (const WebAsset* asset = find_web_asset(path)) {
    if (is_method(request, "GET") || is_method(request, "HEAD")) {
      send_reply(connection, 200, asset->content_type, asset->data, asset->size);
      return 200;
    }
    return refuse(connection, 405, "only GET and HEAD are answered here", {{"Allow", "GET, HEAD"}});
  }
  return refuse(connection, 404, "there is nothing at this address");
}

int handle_request(mg_connection* connection) {
  auto& state = *static_cast<StudioServer::State*>(mg_get_user_data(mg_get_context(connection)));
  const int status = route(connection, state);
  end_connection(connection, state);
  return status;
}

int log_message(const mg_connection*, const char* message) {
  std::cerr << "gridwave-studio: " << message << '\n';
  return 1;
}

// One small render before serving, on the main thread: the font setup of
// the spectrogram's labels then happens here, once (fontconfig keeps it for
// the process), instead of in the first request, on a thread that ends.
void warm_up() {
  const WebAsset* example = find_web_asset("/example.png");
  RenderRequest request;
  request.duration_s = 0.5;
  render_for_studio(std::vector<unsigned char>(example->data, example->data + example->size), request);
}

}  // namespace

StudioServer::StudioServer(const StudioConfig& config) : state_(std::make_unique<State>(config)) {
  warm_up();
  const std::string ports = config.listen_address + ":" + std::to_string(config.port);
  const std::string threads = std::to_string(config.worker_threads);
  const std::string timeout = std::to_string(config.request_timeout_ms);
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", threads.c_str(),
                           "request_timeout_ms", timeout.c_str(),
                           "enable_keep_alive", "no",
                           "decode_url", "no",
                           "enable_directory_listing", "no",
                           "access_control_allow_origin", "",
                           "access_control_allow_methods", "",
                           "access_control_allow_headers", "",
                           "cgi_pattern", "",
                           "ssi_pattern", "",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = handle_request;
  callbacks.log_message = log_message;
  char error_text[256] = "";
  mg_error_data error{nullptr, error_text, sizeof error_text};
  mg_init_data init{&callbacks, state_.get(), options};
  state_->context = mg_start2(&init, &error);
  if (!state_->context)
    throw std::runtime_error("cannot listen on " + ports + (error_text[0] ? std::string(": ") + error_text : ""));
  mg_server_port bound[4]{};
  if (mg_get_server_ports(state_->context, 4, bound) > 0) state_->port = bound[0].port;
  state_->hosts = HostPolicy(config.listen_address, state_->port);
}

StudioServer::~StudioServer() { stop(); }

void StudioServer::stop() {
  if (!state_->context) return;
  state_->stopping = true;
  state_->admission.close();
  state_->deadlines.shut_all();
  mg_stop(state_->context);
  state_->context = nullptr;
}

int StudioServer::port() const { return state_->port; }

std::string StudioServer::url() const {
  const std::string& address = state_->config.listen_address;
  return "http://" + (address == "0.0.0.0" ? std::string("127.0.0.1") : address) + ":" + std::to_string(state_->port) + "/";
}

}  // namespace gridwave::studio
