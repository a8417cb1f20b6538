/*
 * Runs one HTTPS transfer on a curl multi handle, driven by the calling thread and without a
 * worker. secure_urlopen sets up the handle and pumps it until the final response head is in;
 * after that the transfer advances only while read() is working. The curl callbacks fill the head
 * fields and a bounded buffer in Impl, and read() drains that buffer and resumes a paused
 * transfer. Curl keeps raw pointers into Impl, so Impl stays at one heap address while the
 * HttpResponse around it may be moved. A status outside 2xx is thrown as HttpError with the body
 * collected so far.
 */
#include "accounting_pos/utils/network.h"

#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tarnu {

namespace {

using Clock = std::chrono::steady_clock;

// Body data buffered ahead of the reader before the transfer is paused.
constexpr qsizetype kMaxBuffered = 1 << 20;
// An error answer's body is kept up to this size.
constexpr qsizetype kMaxErrorBody = 1 << 20;
// One redirect more than this makes curl fail the transfer, which pump() reports as a
// NetworkConnectionError.
constexpr long kMaxRedirects = 10;

std::mutex g_extra_ca_mutex;
QString g_extra_ca_file;

// Returns a copy made under the lock, so a call being set up is unaffected by a later change of
// the path.
QString extra_ca_file() {
  std::lock_guard<std::mutex> lock(g_extra_ca_mutex);
  return g_extra_ca_file;
}

void ensure_curl_initialised() {
  // Global initialisation must not run twice at once; call_once makes concurrent first calls wait
  // for it to finish.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the test CA to the handshake's trust store, which keeps the system roots.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const QByteArray*>(user);
  if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_ctx), path->constData(), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Curl's header data is not null-terminated, hence the explicit size. Trimming removes the CR LF,
// which turns the blank line that ends a head into an empty array.
QByteArray trimmed_header_part(const char* data, size_t size) {
  return QByteArray(data, static_cast<qsizetype>(size)).trimmed();
}

}  // namespace

// The base class is initialised before the members, so reason is still intact when the message is
// built; the moves come afterwards.
HttpError::HttpError(int status, QString reason, HttpHeaders headers, QByteArray body)
    : NetworkError(QStringLiteral("HTTP Error %1: %2").arg(status).arg(reason)),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      body_(std::move(body)) {}

// State of one transfer, owning the curl handles and the header list. ca_path and error_text live
// here because curl holds their addresses for as long as the easy handle exists.
struct HttpResponse::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  QByteArray ca_path;
  char error_text[CURL_ERROR_SIZE] = {};
  int timeout_seconds = 10;

  // Head of the answer being received; the last complete one wins.
  int status = 0;
  QString reason;
  HttpHeaders headers;
  bool location_seen = false;
  bool head_final = false;
  bool follow_redirects = true;

  QByteArray buffer;  // body bytes not yet read
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool connected = false;
  Clock::time_point last_progress = Clock::now();

  ~Impl() { release(); }

  void release() {
    // The easy handle has to leave the multi handle before either is cleaned up. The header list
    // goes last because curl refers to it without copying. Nulling the pointers makes a second
    // call harmless, as happens when close() is followed by the destructor.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
    easy = nullptr;
    multi = nullptr;
    header_list = nullptr;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t bytes = size * count;
    self->last_progress = Clock::now();
    const QByteArray line = trimmed_header_part(data, bytes);
    if (line.startsWith("HTTP/")) {
      // A new head (after a redirect or an interim 100 answer).
      self->headers.clear();
      self->location_seen = false;
      const QList<QByteArray> parts = line.split(' ');
      self->status = parts.size() > 1 ? parts[1].toInt() : 0;
      // Finds the second space: in "HTTP/1.1 404 Not Found" it is at index 12, so the reason is
      // "Not Found". A status line such as "HTTP/2 200" has none, and the reason stays empty.
      const qsizetype reason_at = line.indexOf(' ', line.indexOf(' ') + 1);
      self->reason = reason_at > 0 ? QString::fromLatin1(line.mid(reason_at + 1)) : QString();
    } else if (line.isEmpty()) {
      const bool interim = self->status >= 100 && self->status < 200;
      const bool redirect =
          self->follow_redirects && self->status >= 300 && self->status < 400 && self->location_seen;
      // An interim answer or a redirect that curl will follow is succeeded by another head, so
      // secure_urlopen must keep waiting. A 3xx without a Location header is final.
      if (!interim && !redirect) self->head_final = true;
    } else {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        if (name.compare("location", Qt::CaseInsensitive) == 0) self->location_seen = true;
        self->headers.append({name, line.mid(colon + 1).trimmed()});
      }
    }
    return bytes;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t bytes = size * count;
    // The size is tested before appending, so the buffer can end up to one curl chunk above the
    // limit. Pausing is what holds back a server that sends faster than the caller reads.
    if (self->buffer.size() >= kMaxBuffered) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl delivers the same bytes again after unpausing
    }
    self->head_final = true;
    self->last_progress = Clock::now();
    self->buffer.append(data, static_cast<qsizetype>(bytes));
    return bytes;
  }

  // The idle time-out starts once the TLS handshake is done; before that
  // curl's connect time-out applies.
  void note_connection() {
    if (connected) return;
    curl_off_t app_connect = 0;
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app_connect);
    if (app_connect > 0) {
      connected = true;
      last_progress = Clock::now();
    }
  }

  QString failure_text() const {
    // Curl's error buffer is usually more specific than the general text for the result code, but
    // it can be empty.
    const QString detail = QString::fromUtf8(error_text).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : detail;
  }

  // Runs the transfer until `ready()` holds or the transfer ends; throws on
  // a stall longer than the time-out.
  template <typename Ready>
  void pump(Ready ready) {
    last_progress = Clock::now();  // each wait gets the whole time-out
    const auto wait_limit = std::chrono::seconds(timeout_seconds);
    while (!done && !ready()) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) throw NetworkConnectionError(QString::fromUtf8(curl_multi_strerror(mc)));
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Checked before the clocks, so a transfer that has just finished or delivered data is not
      // reported as timed out.
      if (done || ready()) break;
      note_connection();
      // Until the connection stands, curl's connect time-out governs.
      if (connected && Clock::now() - last_progress >= wait_limit) {
        throw NetworkTimeoutError(QStringLiteral("timed out"));
      }
      // The two extra seconds let curl's own connect time-out fire first with its more precise
      // text. With a timeout of 10, curl gives up at 10 seconds and this fallback acts at 12.
      if (!connected && Clock::now() - last_progress >= wait_limit + std::chrono::seconds(2)) {
        throw NetworkConnectionError(QStringLiteral("timed out"));
      }
      // Sleeps until there is socket activity, but at most 100 ms, so that the time-out tests
      // above keep running on a silent connection.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    if (done && result != CURLE_OK) {
      if (result == CURLE_OPERATION_TIMEDOUT && connected) throw NetworkTimeoutError(failure_text());
      throw NetworkConnectionError(failure_text());
    }
  }

  void resume_if_paused() {
    if (paused && buffer.size() < kMaxBuffered) {
      // Cleared before the call, because curl may deliver the held bytes from inside
      // curl_easy_pause, and on_body may then set it again.
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
// Defaulted here and not in the header, since unique_ptr needs the complete Impl to destroy it. A
// moved-from response has a null d_, which the accessors test for.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return d_ ? d_->status : 0; }
QString HttpResponse::reason() const { return d_ ? d_->reason : QString(); }

QString HttpResponse::url() const {
  if (!d_ || !d_->easy) return QString();
  char* effective = nullptr;
  curl_easy_getinfo(d_->easy, CURLINFO_EFFECTIVE_URL, &effective);
  return effective ? QString::fromUtf8(effective) : QString();
}

const HttpHeaders& HttpResponse::headers() const {
  static const HttpHeaders kNone;
  return d_ ? d_->headers : kNone;
}

QByteArray HttpResponse::header(const QByteArray& name) const {
  // With repeated headers the first one received wins; headers() still holds them all.
  for (const auto& [key, value] : headers())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return QByteArray();
}

QByteArray HttpResponse::read(qint64 max_bytes) {
  if (!d_ || !d_->easy) return QByteArray();
  Impl& d = *d_;
  if (max_bytes < 0) {
    QByteArray all;
    while (true) {
      all += d.buffer;
      d.buffer.clear();
      // Resuming can refill the buffer at once. The pump below then returns immediately, and the
      // next round collects those bytes.
      d.resume_if_paused();
      if (d.done) break;
      d.pump([&] { return !d.buffer.isEmpty(); });
    }
    all += d.buffer;
    d.buffer.clear();
    return all;
  }
  if (max_bytes == 0) return QByteArray();
  if (d.buffer.isEmpty() && !d.done) {
    d.resume_if_paused();
    d.pump([&] { return !d.buffer.isEmpty(); });
  }
  // Returns what is buffered without waiting for the full amount: with 1000 bytes ready,
  // read(4096) gives 1000. Callers loop until an empty array.
  const qsizetype take = static_cast<qsizetype>(std::min<qint64>(max_bytes, d.buffer.size()));
  QByteArray piece = d.buffer.left(take);
  d.buffer.remove(0, take);
  d.resume_if_paused();
  return piece;
}

void HttpResponse::close() {
  if (d_) d_->release();
}

HttpResponse secure_urlopen(const HttpRequest& request, int timeout) {
  ensure_curl_initialised();
  // Zero would make curl fall back to its long default connect time-out and would leave the idle
  // check no time at all.
  if (timeout < 1) timeout = 1;
  const QUrl url(request.url);
  if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
    throw NetworkConnectionError(QStringLiteral("unsupported address (https only): ") + request.url);

  auto d = std::make_unique<HttpResponse::Impl>();
  d->timeout_seconds = timeout;
  d->easy = curl_easy_init();
  d->multi = curl_multi_init();
  // If just one handle was created, the destructor of Impl frees it.
  if (!d->easy || !d->multi) throw NetworkConnectionError(QStringLiteral("cannot start an HTTPS call"));
  CURL* h = d->easy;

  const QByteArray url_bytes = url.toEncoded();
  curl_easy_setopt(h, CURLOPT_URL, url_bytes.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // The scheme test above covers the first address only; this keeps a redirect from leading to
  // plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  d->follow_redirects = request.follow_redirects;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->error_text);
  // Without this, a proxy's own "200" reply to CONNECT would reach on_header and pass for the
  // final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Certificate checks: system roots, host name, TLS 1.2 or newer.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const QString extra_ca = extra_ca_file();
  if (!extra_ca.isEmpty()) {
    d->ca_path = extra_ca.toLocal8Bit();
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &d->ca_path);
  }

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout) * 1000L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, d.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());

  // A body makes it a POST in curl's eyes; any other method is named explicitly.
  const QByteArray method = request.method.isEmpty() ? QByteArray(request.body ? "POST" : "GET")
                                                     : request.method.toUpper();
  if (request.body) {
    // The size must be set before the body is copied; otherwise curl measures it with strlen and
    // would cut a body at its first zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->constData());
  }
  if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (method != (request.body ? "POST" : "GET")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());

  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.compare("expect", Qt::CaseInsensitive) == 0) has_expect = true;
    const QByteArray line = name + ": " + value;
    d->header_list = curl_slist_append(d->header_list, line.constData());
  }
  // No "Expect: 100-continue" round trip: servers of this system answer at once.
  if (!has_expect) d->header_list = curl_slist_append(d->header_list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, d->header_list);

  curl_multi_add_handle(d->multi, h);
  HttpResponse::Impl& impl = *d;
  // Body bytes that came along with the head may already be in the buffer; read() hands them out
  // first.
  impl.pump([&] { return impl.head_final; });
  if (!impl.head_final) {
    // Ended without a final head (an answer with no body at all).
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    impl.status = static_cast<int>(code);
    impl.head_final = true;
  }

  HttpResponse response(std::move(d));
  if (response.status() < 200 || response.status() >= 300) {
    QByteArray body;
    try {
      while (body.size() < kMaxErrorBody) {
        // The amount asked for is at least 1 here. It must not become negative, since read() takes
        // that as "everything left".
        const QByteArray piece = response.read(kMaxErrorBody - body.size());
        if (piece.isEmpty()) break;
        body += piece;
      }
    } catch (const NetworkError&) {
      // The status is what matters; keep what arrived of the body.
    }
    throw HttpError(response.status(), response.reason(), response.headers(), body);
  }
  return response;
}

HttpResponse secure_urlopen(const QString& url, int timeout) {
  HttpRequest request;
  request.url = url;
  return secure_urlopen(request, timeout);
}

void set_extra_ca_file_for_tests(const QString& pem_path) {
  std::lock_guard<std::mutex> lock(g_extra_ca_mutex);
  g_extra_ca_file = pem_path;
}

}  // namespace tarnu
