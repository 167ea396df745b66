// The system's unicast address and route tables, viewed in place and given
// back with FreeMibTable when the view goes.
#pragma once

#include <span>
#include <utility>

#include "sys/error.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/types.h"

namespace tv::winipcfg {

template <class Head, class Row>
class MibTable {
 public:
  explicit MibTable(Head* head) : head_(head) {}
  MibTable(MibTable&& o) noexcept : head_(std::exchange(o.head_, nullptr)) {}
  MibTable& operator=(MibTable&&) = delete;
  ~MibTable() { free(); }

  // The rows in place; valid until free().
  std::span<const Row> get() const {
    if (!head_) return {};
    return {head_->Table, head_->NumEntries};
  }
  void free() {
    if (head_) iphlp::freeMibTable(std::exchange(head_, nullptr));
  }

 private:
  Head* head_;
};

using mibUnicastIPAddressTable = MibTable<MibUnicastIPAddressTableHead, MibUnicastIPAddressRow>;
using mibIPforwardTable2 = MibTable<MibIPforwardTable2Head, MibIPforwardRow2>;

inline Result<mibUnicastIPAddressTable> getUnicastIpAddressTable(AddressFamily family) {
  MibUnicastIPAddressTableHead* head = nullptr;
  if (auto s = iphlp::check(iphlp::getUnicastIpAddressTable(family, &head)); !s) return fail(s.error());
  return mibUnicastIPAddressTable(head);
}

inline Result<mibIPforwardTable2> getIpForwardTable2(AddressFamily family) {
  MibIPforwardTable2Head* head = nullptr;
  if (auto s = iphlp::check(iphlp::getIpForwardTable2(family, &head)); !s) return fail(s.error());
  return mibIPforwardTable2(head);
}

}  // namespace tv::winipcfg
