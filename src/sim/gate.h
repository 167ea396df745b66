// How a simulated library registers a procedure: `entry<"Name", &model>()`
// puts a gate in front of the model that counts and logs the call and,
// when the fault plan says so, answers with the planted failure instead.
// A name the failure table lacks does not compile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include "sim/base/lasterror.h"
#include "sim/failure_table.h"
#include "sim/faults.h"
#include "sys/seam.h"

namespace tv::sim {

// A procedure's name as a template argument.
template <size_t N>
struct ProcName {
  char text[N];
  constexpr ProcName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class R>
R planted(uint64_t v) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(static_cast<uintptr_t>(v));
  else
    return static_cast<R>(v);
}

template <size_t Index, auto F, class Fn = decltype(F)>
struct Gate;

template <size_t Index, auto F, class R, class... A>
struct Gate<Index, F, R (*)(A...)> {
  static R call(A... args) {
    if (auto v = faults::enter(Index)) return planted<R>(*v);
    return F(args...);
  }
};

// A registered procedure: only entry() makes one, so every procedure a
// simulated library installs has its gate and its table entry.
class Entry {
 public:
  const std::string& name() const { return name_; }
  sys::ProcAddr addr() const { return addr_; }

 private:
  template <ProcName, auto>
  friend Entry entry();
  Entry(std::string name, sys::ProcAddr addr) : name_(std::move(name)), addr_(addr) {}
  std::string name_;
  sys::ProcAddr addr_;
};

template <ProcName Name, auto F>
Entry entry() {
  constexpr size_t index = faults::procedureIndex(Name.view());
  static_assert(index < faults::kProcedureCount, "the procedure has no entry in sim/failure_table.h");
  return Entry(std::string(Name.view()), reinterpret_cast<sys::ProcAddr>(&Gate<index, F>::call));
}

inline sys::ProcMap procMap(std::initializer_list<Entry> entries) {
  sys::ProcMap m;
  for (const auto& e : entries) m[e.name()] = e.addr();
  return m;
}
// The library holds these procedures and no others.
inline void installProcs(const std::string& library, std::initializer_list<Entry> entries) {
  sys::installLibrary(library, procMap(entries));
}
// Adds to a library, creating it when absent.
inline void addProcs(const std::string& library, std::initializer_list<Entry> entries) {
  sys::addProcs(library, procMap(entries));
}
inline void replaceProc(const std::string& library, const Entry& e) { sys::replaceProc(library, e.name(), e.addr()); }

}  // namespace tv::sim
