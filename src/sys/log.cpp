#include "sys/log.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "sys/utf8.h"

namespace tv::log {
namespace {

class FileSink : public Sink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  ~FileSink() override { std::fclose(f_); }
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), f_);
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
};

std::mutex mu;
// Never destroyed: lines may come from any thread up to the process's end,
// and a sink may need the system (through the seam) to close.
std::unique_ptr<Sink>& out = *new std::unique_ptr<Sink>();
std::atomic<bool> on{false};

}  // namespace

void setOutput(std::unique_ptr<Sink> sink) {
  std::lock_guard lock(mu);
  on.store(sink != nullptr, std::memory_order_release);
  out = std::move(sink);
}

void setOutput(std::FILE* file) { setOutput(file ? std::make_unique<FileSink>(file) : nullptr); }

bool enabled() { return on.load(std::memory_order_acquire); }

std::string stamp(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of one character or byte, or an empty text when it stays.
std::string_view escape(char32_t c, unsigned char byte, char (&buf)[8]) {
  if (c == utf8::kInvalid || c < 0x20 || c == 0x7F) {
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\t') return "\\t";
    buf[0] = '\\', buf[1] = 'x', buf[2] = kHex[byte >> 4], buf[3] = kHex[byte & 15];
    return {buf, 4};
  }
  // C1 controls (U+0085 is a line break to some readers) and the line and
  // paragraph separators.
  if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
    buf[0] = '\\', buf[1] = 'u';
    for (int i = 0; i < 4; ++i) buf[2 + i] = kHex[(c >> (12 - 4 * i)) & 15];
    return {buf, 6};
  }
  return {};
}

}  // namespace

std::string clean(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kMaxEntry));
  size_t at = 0;
  while (at < message.size()) {
    auto [c, n] = utf8::decode(message.substr(at));
    char buf[8];
    std::string_view piece = escape(c, static_cast<unsigned char>(message[at]), buf);
    if (piece.empty()) piece = message.substr(at, n);
    if (out.size() + piece.size() > kMaxEntry) break;
    out.append(piece);
    at += n;
  }
  if (at < message.size()) out += " [cut " + std::to_string(message.size() - at) + " bytes]";
  return out;
}

void line(std::string_view message) {
  if (!enabled()) return;
  std::string text = stamp(std::time(nullptr));
  text.append(clean(message));
  text += '\n';
  std::lock_guard lock(mu);
  if (!out) return;
  out->write(text);
}

}  // namespace tv::log
