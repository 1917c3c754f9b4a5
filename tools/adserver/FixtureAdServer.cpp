#include "FixtureAdServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace vlm::tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBridgeScriptName = "ios-sdk-mraid-bridge-2.2.js";
constexpr const char* kBridgeScriptPath =
    "/diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js";
constexpr const char* kErrorHandlerPath = "/Zurev/ErrorHandler/RemoteErrorHandler.ashx";
// A delayed answer never holds a server thread longer than this, whatever a meta file asks.
constexpr long long kMaxDelayMs = 120'000;

// A 1x1 transparent GIF, the usual body of a tracking pixel.
constexpr unsigned char kPixelGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                       0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Gives nullopt when the file cannot be opened or read. An empty file is no failure and gives an
// empty string.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// With an error code passed in, a missing or unreachable path gives false instead of throwing.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Looks at the last extension only, so "logo.PNG" gives ".png". The lambda takes an unsigned char
// because std::tolower is undefined for negative values, which a plain char can hold.
std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string contentTypeFor(const fs::path& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".appcache", "text/cache-manifest; charset=utf-8"},
        {".manifest", "text/cache-manifest; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".mp4", "video/mp4"},
    };
    auto it = types.find(lowerExtension(path));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Decides which files get {{BASE}} replaced. Other types, scripts and style sheets among them, go
// out byte for byte.
bool takesBase(const fs::path& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".json" || ext == ".html" || ext == ".htm";
}

// A placement segment may become part of a file name only when it is plain text: the ad call's
// path is outside input and must not reach another folder.
bool isPlainName(const std::string& segment) {
    // Dots are allowed within a name, so "." and ".." have to be refused separately. Slashes and
    // backslashes are not in the accepted set.
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 200) return false;
    return std::all_of(segment.begin(), segment.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '=' || c == ',';
    });
}

// Empty parts are kept, so positions are stable: "/call2/pubmj/a" gives "", "call2", "pubmj", "a".
// The leading slash accounts for the empty part at index 0.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Cuts the query from the raw target, so it is recorded as the client sent it, still
// percent-encoded. A target without a question mark gives an empty string.
std::string queryOf(const httplib::Request& request) {
    const auto mark = request.target.find('?');
    return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void sendText(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

FixtureAdServer::FixtureAdServer(FixtureAdServerOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    std::error_code ec;
    // handleFile() compares resolved paths against this one, so links in the root must be resolved
    // here too. Otherwise a root reached through a link would match none of its own files.
    filesRoot_ = fs::weakly_canonical(options_.root / "files", ec);
    if (ec) filesRoot_ = (options_.root / "files").lexically_normal();
    if (options_.bridgeScript.empty()) options_.bridgeScript = options_.root / "files" / kBridgeScriptName;

    auto& server = *server_;
    // Answers go out in more than one write; without this, Nagle and delayed ACKs add 40 ms.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(64u * 1024u * 1024u);
    // A delayed answer keeps its thread for the whole wait, so the pool size is also the number of
    // delays that can run side by side.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // With keep-alive, a connection serves up to 1000 requests and closes after a second without
    // one. Without it, the limit of one request closes the connection after each answer.
    if (options_.keepAlive) {
        server.set_keep_alive_max_count(1000);
        server.set_keep_alive_timeout(1);
    } else {
        server.set_keep_alive_max_count(1);
    }

    // Not recorded, so reading the statistics does not change them. The replace handler matters
    // because recorded bodies may hold invalid UTF-8, on which dump() throws by default.
    server.Get("/_stats", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(stats().dump(2, ' ', false, json::error_handler_t::replace), "application/json");
    });
    server.Post("/_stats/reset", [this](const httplib::Request&, httplib::Response& res) {
        resetStats();
        res.status = 204;
    });
    // Ad calls carry their JSON message form-encoded, and the server library refuses form bodies
    // over 8 KiB (413) when it reads them itself, whatever the payload limit; reading the body
    // here keeps the limit at the payload maximum.
    server.Post(R"(/call2/pubmj/.*)", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& read) {
        std::string body;
        read([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        // The body was read by hand, so request.body is empty on this route and the text is passed
        // along separately.
        record(req, body);
        handleAdCall(req, res);
    });
    server.Get(R"(/files/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        handleFile(req, res);
    });
    server.Get(kBridgeScriptPath, [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        handleBridgeScript(res);
    });
    server.Get(R"(/pixel/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        handlePixel(req, res);
    });
    server.Get(kErrorHandlerPath, [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        {
            std::lock_guard lock(mutex_);
            ++errorReports_;
        }
        res.status = 200;
    });
    // Everything else is recorded too (a client calling a wrong path is worth seeing) and is 404.
    auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        {
            std::lock_guard lock(mutex_);
            ++notFound_;
        }
        sendText(res, 404, "not found: " + req.path + "\n");
    };
    // Patterns are tried in the order they were added and the first match wins, so these
    // catch-alls must stay behind the specific routes. Ahead of them, ".*" would take the files
    // and pixels as well.
    server.Get(".*", unknown);
    server.Post(".*", unknown);
    server.Put(".*", unknown);
    server.Delete(".*", unknown);
    server.Options(".*", unknown);
    server.Patch(".*", unknown);
}

// The serving thread uses this object and must be joined before the members go; destroying a
// std::thread that is still joinable ends the process.
FixtureAdServer::~FixtureAdServer() {
    stop();
}

// Takes the port without answering yet. On success port_ holds the real port, also when the
// options asked for 0; on failure it is not positive and error names the port that was asked for.
bool FixtureAdServer::bind(std::string& error) {
    int listeningSocket = -1;
    // The library does not hand out its socket, so the options callback, which runs when the
    // socket is created, keeps the descriptor for the listen call below.
    server_->set_socket_options([&listeningSocket](int sock) {
        listeningSocket = sock;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
        return false;
    }
    // The server library listens with a backlog of 5; a burst of clients (pixels) would see
    // refused connection attempts. Listening again raises the backlog.
    if (listeningSocket >= 0) ::listen(listeningSocket, SOMAXCONN);
    // The earlier callback refers to a local variable of this function, so an empty one takes its
    // place before the function returns.
    server_->set_socket_options([](int) {});
    return true;
}

// Valid only after bind() has succeeded, since the port is not settled before that.
std::string FixtureAdServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Blocks until the server stops. The check and the serving_ flag share one lock: either stop()
// came first and nothing is served, which counts as success, or stop() finds serving_ set and
// waits for this call to get going.
bool FixtureAdServer::serve() {
    {
        std::lock_guard lock(stopMutex_);
        if (stopping_) return true;
        serving_ = true;
    }
    const bool ok = server_->listen_after_bind();
    // Set also when listening fails at once; without it stop() would spin forever, waiting for a
    // server that never runs.
    listenEnded_ = true;
    return ok;
}

// May be called again, as the destructor does after an explicit stop: the thread is joined once
// and is no longer joinable after that.
void FixtureAdServer::stop() {
    {
        // The flag changes under the mutex that delay() waits on, so a handler cannot test it,
        // miss the notification and then sleep on.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    // Waking the delayed handlers comes before the server's stop, as the pool threads have to
    // finish their work before serve() can return.
    stopChanged_.notify_all();
    // The server library's stop only takes effect once its accept loop runs; a serve() that has
    // begun but not yet started listening is waited for.
    if (serving_) {
        while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
    }
    server_->stop();
    if (servingThread_.joinable()) servingThread_.join();
}

// Binds on the caller's thread, so that a failure is reported here and baseURL() is valid on
// return. A client may connect right away: the socket already listens, and connections queue until
// the thread accepts them.
bool FixtureAdServer::start(std::string& error) {
    if (!bind(error)) return false;
    servingThread_ = std::thread([this] { serve(); });
    return true;
}

json FixtureAdServer::stats() const {
    std::lock_guard lock(mutex_);
    // Starts as an object so that a run without pixels gives {} and not null.
    json pixels = json::object();
    for (const auto& [name, count] : pixelCounts_) pixels[name] = count;
    return {{"requests", requests_},
            {"counts",
             {{"adCalls", adCalls_},
              {"files", files_},
              {"pixels", pixels},
              {"errorReports", errorReports_},
              {"notFound", notFound_}}}};
}

// Clearing the pixel counts also restarts the status lists in pixels.json, because handlePixel()
// uses those counts as its position in the list.
void FixtureAdServer::resetStats() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    adCalls_ = files_ = errorReports_ = notFound_ = 0;
    pixelCounts_.clear();
}

// For the routes where the library has already read the body into the request.
void FixtureAdServer::record(const httplib::Request& request) {
    record(request, request.body);
}

// Keeps one request for /_stats and logs it. The route handlers call it before they answer, so
// requests that end in an error are kept too.
void FixtureAdServer::record(const httplib::Request& request, const std::string& body) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
        // The server library adds the socket's addresses as headers; the client did not send them.
        if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT")
            continue;
        // The server library keeps repeated headers apart; a client sees them joined.
        if (headers.contains(name)) {
            headers[name] = headers[name].get<std::string>() + ", " + value;
        } else {
            headers[name] = value;
        }
    }
    // Bodies may be any bytes; /_stats writes them with invalid UTF-8 replaced.
    json entry = {{"method", request.method},
                  {"path", request.path},
                  {"query", queryOf(request)},
                  {"headers", headers},
                  {"body", body}};
    {
        // The entry is built before the lock is taken, so the pool threads hold each other up just
        // for the append.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(entry));
    }
    log(request.method + " " + request.target);
}

// Handlers call this from pool threads without holding a lock, so a log function in the options
// can be entered by several threads at once.
void FixtureAdServer::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

std::string FixtureAdServer::withBase(std::string text) const {
    static const std::string placeholder = "{{BASE}}";
    const std::string base = baseURL();
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + base.size())) {
        text.replace(at, placeholder.size(), base);
    }
    return text;
}

// Gives true when the time has passed and false as soon as the server is stopping, at once if it
// already is. The wait releases stopMutex_, so several delays can run together and stop() can get
// in.
bool FixtureAdServer::delay(long long ms) {
    std::unique_lock lock(stopMutex_);
    return !stopChanged_.wait_for(lock, std::chrono::milliseconds(std::min(ms, kMaxDelayMs)),
                                  [this] { return stopping_; });
}

void FixtureAdServer::handleAdCall(const httplib::Request& request, httplib::Response& response) {
    {
        // Counted before the answer is chosen, so calls that end in 404, 500 or 503 are included.
        std::lock_guard lock(mutex_);
        ++adCalls_;
    }
    // /call2/pubmj/<site>/<page>/<format>/...
    const auto parts = splitPath(request.path);
    const fs::path ads = options_.root / "ads";
    std::string name = "default";
    // Index 0 is the empty part before the first slash, so 4 is the page and 5 the format:
    // "/call2/pubmj/s/12/34" looks for "12-34". Paths that are too short or hold other characters
    // get the default answer.
    if (parts.size() > 5 && isPlainName(parts[4]) && isPlainName(parts[5])) {
        const std::string placement = parts[4] + "-" + parts[5];
        // Either file is enough: a placement may have just a body, or just a meta file that sets
        // the status or carries the body itself.
        if (isRegularFile(ads / (placement + ".json")) || isRegularFile(ads / (placement + ".meta.json"))) {
            name = placement;
        }
    }

    json meta = json::object();
    const fs::path metaPath = ads / (name + ".meta.json");
    if (isRegularFile(metaPath)) {
        const auto text = readFile(metaPath);
        try {
            // A file that could not be read is parsed as an empty text, which throws, so it ends
            // in the same 500 as broken JSON.
            meta = json::parse(text.value_or(""));
            if (!meta.is_object()) throw std::runtime_error("not a JSON object");
        } catch (const std::exception& e) {
            log("ads/" + name + ".meta.json: " + e.what());
            sendText(response, 500, "vlm-adserver: ads/" + name + ".meta.json is not a valid meta file\n");
            return;
        }
    }

    // A missing key and a value of the wrong type both give the fallback: a delay_ms of "500" in
    // quotes means no delay.
    auto number = [&meta](const char* key, long long fallback) {
        const auto it = meta.find(key);
        return it != meta.end() && it->is_number_integer() ? it->get<long long>() : fallback;
    };
    // The wait comes before the body is read, so a body file changed during the delay is served in
    // its new form.
    if (const long long ms = number("delay_ms", 0); ms > 0 && !delay(ms)) {
        sendText(response, 503, "vlm-adserver: stopping\n");
        return;
    }

    std::string body;
    // The body comes from the meta file's "body" first, then from the .json file. With neither, a
    // meta file that has a "status" still gives an answer with an empty body; otherwise the call
    // ends in 404.
    if (const auto it = meta.find("body"); it != meta.end() && it->is_string()) {
        body = it->get<std::string>();
    } else if (const auto text = readFile(ads / (name + ".json"))) {
        body = *text;
    } else if (!meta.contains("status")) {
        log("no answer for " + request.path + ": neither ads/" + name + ".json nor ads/default.json");
        sendText(response, 404, "");
        return;
    }
    const long long status = number("status", 200);
    // The range is checked on the wide integer, before the cast to int could change the value.
    // Anything outside 100 to 599 becomes 500.
    response.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 500;
    std::string contentType = "application/json; charset=utf-8";
    if (const auto it = meta.find("headers"); it != meta.end() && it->is_object()) {
        for (const auto& [header, value] : it->items()) {
            if (!value.is_string()) continue;
            // Content-Type is held back for set_content(), which writes that header itself. Header
            // names are compared without case, so "content-type" in a meta file works too.
            if (equalsIgnoringCase(header, "Content-Type")) {
                contentType = value.get<std::string>();
            } else {
                response.set_header(header.c_str(), value.get<std::string>());
            }
        }
    }
    // The placeholder is replaced in the body only; header values go out as the meta file has
    // them.
    response.set_content(withBase(std::move(body)), contentType.c_str());
}

// Shared by handleFile() and handleBridgeScript(), so the bridge script counts among the files. A
// file that cannot be read is answered with 404 and not counted.
void FixtureAdServer::sendFile(const fs::path& file, httplib::Response& response) {
    auto text = readFile(file);
    if (!text) {
        sendText(response, 404, "not found\n");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++files_;
    }
    response.status = 200;
    response.set_content(takesBase(file) ? withBase(std::move(*text)) : std::move(*text),
                         contentTypeFor(file).c_str());
}

void FixtureAdServer::handleFile(const httplib::Request& request, httplib::Response& response) {
    // The request path is decoded already ("%2e%2e" reads ".."). Resolve "." and ".." first and
    // refuse anything that leaves files/, then make sure no link leads out either.
    const fs::path relative = fs::path(request.path.substr(std::string("/files/").size())).lexically_normal();
    // After normalization a ".." can remain only at the front, so checking the first part is
    // enough: "a/../b.js" becomes "b.js", while "../ads/x.json" keeps its "..". A second slash, as
    // in "/files//etc", leaves an absolute path, which would replace the root when joined.
    const std::string first = relative.empty() ? std::string() : relative.begin()->string();
    if (relative.empty() || relative.is_absolute() || first == ".." ||
        request.path.find('\0') != std::string::npos) {
        log("refused " + request.path);
        sendText(response, 403, "forbidden\n");
        return;
    }
    std::error_code ec;
    // Follows links in the part of the path that exists and accepts a missing rest, so an unknown
    // file gets as far as the 404 below.
    const fs::path resolved = fs::weakly_canonical(filesRoot_ / relative, ec);
    // Walks both paths part by part; the file is inside only if the root is used up. Comparing
    // characters instead would let "/x/files2/a" pass as lying under "/x/files".
    const auto [rootEnd, ignored] =
        std::mismatch(filesRoot_.begin(), filesRoot_.end(), resolved.begin(), resolved.end());
    (void)ignored;
    if (ec || rootEnd != filesRoot_.end()) {
        log("refused " + request.path);
        sendText(response, 403, "forbidden\n");
        return;
    }
    if (!isRegularFile(resolved)) {
        sendText(response, 404, "not found: " + request.path + "\n");
        return;
    }
    sendFile(resolved, response);
}

// The path comes from the options and not from the request, so it may lie outside files/ and is
// not checked against that folder.
void FixtureAdServer::handleBridgeScript(httplib::Response& response) {
    if (!isRegularFile(options_.bridgeScript)) {
        log("no bridge script at " + options_.bridgeScript.string());
        sendText(response, 404, "no bridge script configured\n");
        return;
    }
    sendFile(options_.bridgeScript, response);
}

void FixtureAdServer::handlePixel(const httplib::Request& request, httplib::Response& response) {
    // The name is the rest of the path, slashes included: "/pixel/a/b" counts as "a/b". The query
    // is no part of it, so different queries share one count.
    const std::string name = request.path.substr(std::string("/pixel/").size());
    long long attempt = 0;
    {
        std::lock_guard lock(mutex_);
        // Takes the count of earlier requests, 0 for the first, and raises it in one step under
        // the lock, so two requests at the same time get different positions.
        attempt = pixelCounts_[name]++;
    }

    int status = 200;
    const fs::path pixelsPath = options_.root / "pixels.json";
    if (isRegularFile(pixelsPath)) {
        json pixels;
        try {
            pixels = json::parse(readFile(pixelsPath).value_or(""));
            if (!pixels.is_object()) throw std::runtime_error("not a JSON object");
        } catch (const std::exception& e) {
            log(std::string("pixels.json: ") + e.what());
            sendText(response, 500, "vlm-adserver: pixels.json is not a valid pixels file\n");
            return;
        }
        if (const auto it = pixels.find(name); it != pixels.end()) {
            json chosen = *it;
            // A list gives one status per request and then repeats its last: with [500, 200] the
            // first request gets 500, and the second and later ones get 200. An empty list is left
            // as it is and fails the number check below.
            if (chosen.is_array() && !chosen.empty()) {
                chosen = chosen[static_cast<std::size_t>(std::min<long long>(attempt, chosen.size() - 1))];
            }
            if (chosen.is_number_integer() && chosen.get<long long>() >= 100 &&
                chosen.get<long long>() <= 599) {
                status = chosen.get<int>();
            } else {
                log("pixels.json: the entry for \"" + name + "\" is not a status or a list of statuses");
                sendText(response, 500, "vlm-adserver: bad pixels.json entry for " + name + "\n");
                return;
            }
        }
    }

    response.status = status;
    // The target is counted under the name "_redirected" and answers 200 unless pixels.json has an
    // entry for it.
    if (status >= 300 && status < 400) {
        // A redirecting pixel leads to a plain one, as tracking redirects do.
        response.set_header("Location", baseURL() + "/pixel/_redirected");
    } else if (status == 200) {
        // The length is given because the image contains zero bytes, at which a plain C string
        // would end. Statuses other than 200 go out without the image.
        response.set_content(std::string(reinterpret_cast<const char*>(kPixelGif), sizeof kPixelGif),
                             "image/gif");
    }
}

}  // namespace vlm::tools
