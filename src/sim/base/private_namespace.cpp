// kernel32's boundary descriptors and private namespaces.
#include "sim/base/private_namespace.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "firewall/security_types.h"
#include "sim/base/lasterror.h"
#include "sim/base/mutex_model.h"
#include "sim/base/root.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/security/security_model.h"
#include "sys/instance_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

constexpr uint32_t kSeGroupUseForDenyOnly = 0x10;  // SE_GROUP_USE_FOR_DENY_ONLY

// A boundary descriptor: what bounds a namespace. Its handle is no kernel
// handle: DeleteBoundaryDescriptor frees it, CloseHandle does not know it.
struct Boundary {
  std::u16string name;
  std::vector<security::Sid> sids;
};

struct NamespaceObject : KernelObject {
  std::string key;
  int fd = -1;  // holds the namespace's shared lock
  ~NamespaceObject() override { ::close(fd); }
};

std::mutex mu;
std::map<uintptr_t, Boundary> boundaries;
uintptr_t nextBoundary = 0x6000'0010;
// This process's aliases of the namespaces it holds open.
std::map<std::u16string, std::shared_ptr<NamespaceObject>> aliases;

// The boundary as one text: its name and its SIDs in order, so that the same
// boundary made by another process names the same namespace.
std::string keyOf(const Boundary& b) {
  std::vector<std::string> sids;
  for (auto& s : b.sids) sids.push_back(security::sidText(s));
  std::sort(sids.begin(), sids.end());
  std::string key = "ns:" + utf8::fromUtf16(b.name);
  for (auto& s : sids) key += "|" + s;
  return key;
}

// Whether the caller's token holds every SID of the boundary, as its user or
// as an enabled group; a deny-only group does not count.
bool tokenHolds(const Boundary& b) {
  auto user = security::userSid();
  auto groups = security::tokenGroups();
  return std::all_of(b.sids.begin(), b.sids.end(), [&](const security::Sid& sid) {
    if (sid == user) return true;
    return std::any_of(groups.begin(), groups.end(), [&](const security::Group& g) {
      return g.sid == sid && (g.attributes & firewall::SE_GROUP_ENABLED) && !(g.attributes & kSeGroupUseForDenyOnly);
    });
  });
}

void* createBoundaryDescriptorW(const char16_t* name, uint32_t flags) {
  // Flag 1 adds the caller's app container SID, which the model has none of.
  if (!name || flags != 0) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(mu);
  uintptr_t h = nextBoundary;
  nextBoundary += 0x10;
  boundaries[h] = Boundary{name, {}};
  return reinterpret_cast<void*>(h);
}

void deleteBoundaryDescriptor(void* boundary) {
  std::lock_guard lock(mu);
  boundaries.erase(reinterpret_cast<uintptr_t>(boundary));
}

int32_t addSIDToBoundaryDescriptor(void** boundary, void* sid) {
  std::lock_guard lock(mu);
  auto it = boundary ? boundaries.find(reinterpret_cast<uintptr_t>(*boundary)) : boundaries.end();
  if (it == boundaries.end() || !security::validSid(sid)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  it->second.sids.push_back(security::copySid(sid));
  return 1;
}

enum class Mode { Create, Open };

// The namespace's own security descriptor (from the attributes at creation)
// is not modelled: the boundary alone decides who may open it.
void* takeNamespace(void* boundary, const char16_t* alias, Mode mode) {
  Boundary b;
  {
    std::lock_guard lock(mu);
    auto it = boundaries.find(reinterpret_cast<uintptr_t>(boundary));
    if (it == boundaries.end() || !alias || !*alias) {
      setLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    b = it->second;
  }
  if (!tokenHolds(b)) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string dir = namespaceFolder();
  if (!makeDirs(dir, 0700)) {
    setLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::string key = keyOf(b);
  auto held = holdLockFile(dir + "/" + lockFileName(key));
  if (!held) {
    setLastError(held.error().systemCode());
    return nullptr;
  }
  if (held->existed != (mode == Mode::Open)) {
    ::close(held->fd);
    setLastError(mode == Mode::Create ? ERROR_ALREADY_EXISTS : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto ns = std::make_shared<NamespaceObject>();
  ns->key = key;
  ns->fd = held->fd;
  {
    std::lock_guard lock(mu);
    aliases[alias] = ns;
  }
  setLastError(ERROR_SUCCESS);
  return addHandle(std::move(ns));
}

void* createPrivateNamespaceW(void* /*attributes*/, void* boundary, const char16_t* alias) {
  return takeNamespace(boundary, alias, Mode::Create);
}

void* openPrivateNamespaceW(void* boundary, const char16_t* alias) {
  return takeNamespace(boundary, alias, Mode::Open);
}

// The alias goes with the handle; objects made in the namespace keep it.
// DESTROY is taken as a close: the model's namespace lasts while anyone
// holds it.
uint8_t closePrivateNamespace(void* handle, uint32_t flags) {
  auto ns = lookupHandle<NamespaceObject>(handle);
  if (!ns || (flags & ~sys::kPrivateNamespaceFlagDestroy) != 0) {
    setLastError(ns ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  {
    std::lock_guard lock(mu);
    std::erase_if(aliases, [&](const auto& a) { return a.second == ns; });
  }
  removeHandle(handle);
  return 1;
}

}  // namespace

std::optional<NamespaceRef> namespaceOfAlias(std::u16string_view alias) {
  std::lock_guard lock(mu);
  auto it = aliases.find(std::u16string(alias));
  if (it == aliases.end()) return std::nullopt;
  return NamespaceRef{it->second, it->second->key};
}

std::string namespaceFolder() { return simRoot() + "/namespaces"; }

void installPrivateNamespaces() {
  addProcs("kernel32.dll",
           {
               entry<"CreateBoundaryDescriptorW", &createBoundaryDescriptorW>(),
               entry<"DeleteBoundaryDescriptor", &deleteBoundaryDescriptor>(),
               entry<"AddSIDToBoundaryDescriptor", &addSIDToBoundaryDescriptor>(),
               entry<"CreatePrivateNamespaceW", &createPrivateNamespaceW>(),
               entry<"OpenPrivateNamespaceW", &openPrivateNamespaceW>(),
               entry<"ClosePrivateNamespace", &closePrivateNamespace>(),
           });
}

}  // namespace tv::sim
