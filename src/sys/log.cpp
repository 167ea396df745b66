#include "sys/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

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

void line(std::string_view message) {
  if (!enabled()) return;
  std::string text = stamp(std::time(nullptr));
  text.append(message);
  text += '\n';
  std::lock_guard lock(mu);
  if (!out) return;
  out->write(text);
}

}  // namespace tv::log
