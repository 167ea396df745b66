#include "shell/instance_guard.h"

#include <utility>

#include "shell/process.h"
#include "sys/format.h"
#include "sys/instance_values.h"
#include "sys/lasterror.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::shell {
namespace {

// The boundary's name and the namespace's alias are ours alone; the guard's
// full name is the alias, a backslash and the mutex's name.
constexpr char16_t kBoundaryName[] = u"TavrinVPN.Administrators";
constexpr char16_t kAlias[] = u"TavrinVPN";
constexpr std::string_view kGuardName = "TavrinVPN\\SingleInstance";

sys::Proc<int32_t(uint32_t, void*, void*, uint32_t*)> kCreateWellKnownSid("advapi32.dll", "CreateWellKnownSid");
sys::Proc<void*(const char16_t*, uint32_t)> kCreateBoundaryDescriptorW("kernel32.dll", "CreateBoundaryDescriptorW");
sys::Proc<void(void*)> kDeleteBoundaryDescriptor("kernel32.dll", "DeleteBoundaryDescriptor");
sys::Proc<int32_t(void**, void*)> kAddSIDToBoundaryDescriptor("kernel32.dll", "AddSIDToBoundaryDescriptor");
sys::Proc<void*(void*, void*, const char16_t*)> kCreatePrivateNamespaceW("kernel32.dll", "CreatePrivateNamespaceW");
sys::Proc<void*(void*, const char16_t*)> kOpenPrivateNamespaceW("kernel32.dll", "OpenPrivateNamespaceW");
sys::Proc<uint8_t(void*, uint32_t)> kClosePrivateNamespace("kernel32.dll", "ClosePrivateNamespace");

// A step that failed without setting the last error (Wine's stubs of the
// namespace calls do that) is not called a success.
Error stepError(std::string_view step, uint32_t code) {
  if (code == ERROR_SUCCESS) return Error(strf("%s failed without a reason", step));
  return errorf("%s: %w", step, Error::system(code));
}

// A boundary descriptor that holds the Administrators group.
Result<void*> administratorsBoundary() {
  auto le = sys::lastError();
  alignas(8) uint8_t sid[sys::kSecurityMaxSidSize];
  uint32_t size = sizeof sid;
  if (!kCreateWellKnownSid(sys::kWinBuiltinAdministratorsSid, nullptr, sid, &size))
    return fail(stepError("CreateWellKnownSid", le.get()));
  void* boundary = kCreateBoundaryDescriptorW(kBoundaryName, 0);
  if (!boundary) return fail(stepError("CreateBoundaryDescriptorW", le.get()));
  if (!kAddSIDToBoundaryDescriptor(&boundary, sid)) {
    uint32_t code = le.get();
    kDeleteBoundaryDescriptor(boundary);
    return fail(stepError("AddSIDToBoundaryDescriptor", code));
  }
  return boundary;
}

// The namespace, created, or opened when another process made it; tried once
// more when it went between the two. Default security: an elevated token's
// default grants Administrators and SYSTEM alone.
Result<void*> administratorsNamespace(void* boundary) {
  auto le = sys::lastError();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (void* space = kCreatePrivateNamespaceW(nullptr, boundary, kAlias)) return space;
    uint32_t code = le.get();
    if (code != ERROR_ALREADY_EXISTS) return fail(stepError("CreatePrivateNamespaceW", code));
    if (void* space = kOpenPrivateNamespaceW(boundary, kAlias)) return space;
    code = le.get();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return fail(stepError("OpenPrivateNamespaceW", code));
  }
  return fail(Error("OpenPrivateNamespaceW: the namespace went each time it was opened"));
}

}  // namespace

Status InstanceGuard::acquire() {
  auto boundary = administratorsBoundary();
  if (!boundary) return fail(boundary.error());
  boundary_ = *boundary;
  auto space = administratorsNamespace(boundary_);
  if (!space) return fail(space.error());
  space_ = *space;
  auto mutex = sys::createMutex(kGuardName);
  if (!mutex) return fail(errorf("CreateMutexW: %w", mutex.error()));
  mutex_ = std::move(mutex->handle);
  anotherRuns_ = mutex->alreadyExists;
  return {};
}

InstanceGuard InstanceGuard::take(bool publicNameExisted) {
  InstanceGuard guard;
  if (auto s = guard.acquire(); !s) {
    log::printf("single instance: the administrators' guard: %v; starting without it", s.error());
  } else if (publicNameExisted && !guard.anotherRuns_) {
    log::printf("single instance: %q exists but no running instance holds the guard (another program made it); "
                "starting",
                kMutexName);
  }
  return guard;
}

InstanceGuard::InstanceGuard(InstanceGuard&& o) noexcept
    : boundary_(std::exchange(o.boundary_, nullptr)),
      space_(std::exchange(o.space_, nullptr)),
      mutex_(std::move(o.mutex_)),
      anotherRuns_(o.anotherRuns_) {}

InstanceGuard::~InstanceGuard() {
  mutex_.reset();
  if (space_) kClosePrivateNamespace(space_, 0);
  if (boundary_) kDeleteBoundaryDescriptor(boundary_);
}

}  // namespace tv::shell
