// Private namespaces: boundary descriptors (a name and SIDs) and the
// namespaces they bound, machine-wide across processes of the same sim root.
// A process may create or open one only when its token holds every SID of
// the boundary as an enabled group (or as its user): in an unelevated token
// Administrators is deny-only, so such a process is refused
// (ERROR_ACCESS_DENIED). A namespace exists while any process holds it or an
// object in it; within a process its alias names it ("alias\Name").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/base/handles.h"

namespace tv::sim {

struct NamespaceRef {
  std::shared_ptr<KernelObject> keepAlive;  // the namespace, held by the objects in it
  std::string key;                          // names it machine-wide
};

// The namespace this process opened under `alias` and has not closed.
std::optional<NamespaceRef> namespaceOfAlias(std::u16string_view alias);

// The folder of the lock files of namespaces and of the objects in them.
std::string namespaceFolder();

}  // namespace tv::sim
