// One instance per machine, decided by a guard only an administrator can
// hold. The named mutex "Local\TavrinVPN.SingleInstance" is still made, since
// other programs look for it, but any program of the user can make it first:
// it only tells, never decides. The guard is a mutex in a private namespace
// bounded to the Administrators group, which a process can create or open
// only with that group enabled in its token: an elevated process. So only
// another elevated process, in practice another instance, can hold it.
#pragma once

#include "sys/error.h"
#include "sys/winapi.h"

namespace tv::shell {

class InstanceGuard {
 public:
  // Takes the guard, and says with a log line when the public mutex was
  // there before while the guard was free (a squatted name), or when the
  // guard cannot be had (the start goes on without it).
  // `publicNameExisted`: CreateMutexW said ERROR_ALREADY_EXISTS for the
  // public name.
  static InstanceGuard take(bool publicNameExisted);

  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // Another elevated process held the guard already.
  bool anotherRuns() const { return anotherRuns_; }
  // This process holds the guard (it was free, and could be had).
  bool held() const { return mutex_ && !anotherRuns_; }

 private:
  InstanceGuard() = default;
  Status acquire();
  void* boundary_ = nullptr;  // boundary descriptor
  void* space_ = nullptr;     // private namespace
  sys::UniqueHandle mutex_;
  bool anotherRuns_ = false;
};

}  // namespace tv::shell
