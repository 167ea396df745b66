/*
 * Appends time-stamped lines to one shared file. The mutex guards the file pointer and the
 * writing, while the atomic flag lets enabled() answer without the lock.
 */
#include "sys/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace tv::log {
namespace {

std::mutex mu;
std::FILE* out = nullptr;
std::atomic<bool> on{false};

}  // namespace

void setOutput(std::FILE* file) {
  std::lock_guard lock(mu);
  if (out) std::fclose(out);
  out = file;
  on.store(file != nullptr, std::memory_order_release);
}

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
  // Checked again under the lock, because setOutput() may have closed the file since enabled() was
  // asked.
  if (!out) return;
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushed line by line, so that lines already written survive an abort.
  std::fflush(out);
}

}  // namespace tv::log
