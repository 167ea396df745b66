// The system-wide reads: the route table and the adapter address list.
#include <memory>

#include "sys/winerror.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/tables.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {

Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) {
  auto table = getIpForwardTable2(family);
  if (!table) return fail(table.error());
  auto rows = table->get();
  return std::vector<MibIPforwardRow2>(rows.begin(), rows.end());
}

Result<AdapterAddressesList> GetAdaptersAddresses(AddressFamily family, uint32_t flags) {
  constexpr uint32_t kFirstSize = 15000;
  uint32_t size = kFirstSize;
  std::shared_ptr<uint64_t[]> buffer;  // 8-byte aligned, as the records need
  for (;;) {
    uint32_t tried = size;
    buffer = std::make_shared_for_overwrite<uint64_t[]>((tried + 7) / 8);
    auto* first = reinterpret_cast<IPAdapterAddresses*>(buffer.get());
    uint32_t code = iphlp::getAdaptersAddresses(family, flags, nullptr, first, &size);
    if (code == 0) break;
    if (code != ERROR_BUFFER_OVERFLOW || size <= tried) return failSystem(code);
  }
  // Success means at least one record (an empty list is ERROR_NO_DATA).
  std::vector<const IPAdapterAddresses*> items;
  for (auto* a = reinterpret_cast<const IPAdapterAddresses*>(buffer.get()); a; a = a->Next)
    items.push_back(a);
  return AdapterAddressesList(std::shared_ptr<const void>(buffer, buffer.get()), std::move(items));
}

}  // namespace tv::winipcfg
