/*
 * Prepares what the filter rules stand on. The session is opened first, then a transaction is run
 * on its handle, and inside it the provider and sublayer are registered whose GUIDs each filter
 * carries. Texts are converted to UTF-16 buffers that must outlive the engine call they are passed
 * to. Errors travel up through wrapErr, which adds a source location once, at the innermost place
 * that saw the system error.
 */
#include "firewall/helpers.h"

#include <cstring>

#include "firewall/ids.h"
#include "sys/format.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::firewall {
namespace {

sys::Proc<int32_t(Guid*)> kCoCreateGuid("ole32.dll", "CoCreateGuid");

Result<Guid> newGuid() {
  Guid g{};
  // Anything but zero counts as failure, so a GUID is used only after plain success.
  if (int32_t hr = kCoCreateGuid(&g); hr != 0) return failSystem(static_cast<uint32_t>(hr));
  return g;
}

Result<std::unique_ptr<char16_t[]>> utf16z(std::string_view s) {
  // The engine reads up to the first zero, so a zero inside would silently cut the text short.
  if (s.find('\0') != s.npos) return failSystem(ERROR_INVALID_PARAMETER);
  auto w = utf8::toUtf16(s);
  // One unit more for the terminator; an empty text therefore still gives a valid pointer to a
  // zero.
  auto out = std::make_unique<char16_t[]>(w.size() + 1);
  std::memcpy(out.get(), w.data(), w.size() * sizeof(char16_t));
  out[w.size()] = 0;
  return out;
}

std::string_view baseName(std::string_view path) {
  // Accepts both separators, so "src\firewall/rules.cpp" gives "rules.cpp". A path without any is
  // returned whole.
  auto slash = path.find_last_of("/\\");
  return slash == path.npos ? path : path.substr(slash + 1);
}

}  // namespace

Error wrapErr(Error err, std::source_location where) {
  // Looks only at the outermost error. One that was wrapped before is no longer a SysError itself,
  // so passing it through several callers doesn't pile up prefixes.
  if (!dynamic_cast<const SysError*>(err.detail())) return err;
  std::string_view file = where.file_name() ? baseName(where.file_name()) : std::string_view();
  if (file.empty() || where.line() == 0) return errorf("Firewall error at unknown location: %w", err);
  return errorf("Firewall error at %s:%d: %w", file, where.line(), err);
}

wtFwpValue0 filterWeight(uint8_t weight) { return {FWP_UINT8, weight}; }

Result<DisplayData> createWtFwpmDisplayData0(std::string_view name, std::string_view description) {
  auto n = utf16z(name);
  if (!n) return fail(n.error());
  auto d = utf16z(description);
  if (!d) return fail(d.error());
  return DisplayData{std::move(*n), std::move(*d)};
}

Result<EngineHandle> createWfpSession() {
  auto dd = createWtFwpmDisplayData0("WireGuard", "WireGuard dynamic session");
  if (!dd) return fail(wrapErr(dd.error()));
  wtFwpmSession0 session{};
  // raw() only lends pointers into dd, which has to live until the engine has been opened.
  session.displayData = dd->raw();
  session.flags = FWPM_SESSION_FLAG_DYNAMIC;
  session.txnWaitTimeoutInMSec = INFINITE_WAIT;
  EngineHandle engine = nullptr;
  if (auto s = fwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine); !s)
    return fail(wrapErr(s.error()));
  return engine;
}

Result<baseObjects> registerBaseObjects(EngineHandle engine) {
  auto providerKey = newGuid();
  if (!providerKey) return fail(wrapErr(providerKey.error()));
  auto sublayerKey = newGuid();
  if (!sublayerKey) return fail(wrapErr(sublayerKey.error()));
  baseObjects b{*providerKey, *sublayerKey};

  auto providerText = createWtFwpmDisplayData0("WireGuard", "WireGuard provider");
  if (!providerText) return fail(wrapErr(providerText.error()));
  wtFwpmProvider0 provider{};
  provider.providerKey = b.provider;
  provider.displayData = providerText->raw();
  // The provider goes in before the sublayer, which refers to it by key.
  if (auto s = fwpmProviderAdd0(engine, &provider, nullptr); !s) return fail(wrapErr(s.error()));

  auto sublayerText = createWtFwpmDisplayData0("WireGuard filters", "Permissive and blocking filters");
  if (!sublayerText) return fail(wrapErr(sublayerText.error()));
  wtFwpmSublayer0 sublayer{};
  sublayer.subLayerKey = b.filters;
  sublayer.displayData = sublayerText->raw();
  // Points into the local b, which is valid for the length of the call below.
  sublayer.providerKey = &b.provider;
  // The highest 16-bit weight, so this sublayer is evaluated ahead of those with lower weights.
  sublayer.weight = 0xFFFF;
  if (auto s = fwpmSubLayerAdd0(engine, &sublayer, nullptr); !s) return fail(wrapErr(s.error()));
  return b;
}

// The body's error is what the caller gets; the result of the abort is ignored so that it can't
// hide the cause. A failed commit is aborted as well, which leaves the handle without an open
// transaction.
Status runTransaction(EngineHandle engine, const std::function<Status(EngineHandle)>& body) {
  if (auto s = fwpmTransactionBegin0(engine, 0); !s) return fail(wrapErr(s.error()));
  if (auto s = body(engine); !s) {
    (void)fwpmTransactionAbort0(engine);
    return fail(wrapErr(s.error()));
  }
  if (auto s = fwpmTransactionCommit0(engine); !s) {
    (void)fwpmTransactionAbort0(engine);
    return fail(wrapErr(s.error()));
  }
  return {};
}

}  // namespace tv::firewall
