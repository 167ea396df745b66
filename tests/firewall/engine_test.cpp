// The simulated engine on its own: transactions, sessions, copies, errors,
// and how the kill switch's decisions meet another program's sublayer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "firewall/firewall.h"
#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "fixture.h"
#include "sys/winerror.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;
using wfp::Action;

// The top 16 bits of an interface LUID hold the interface type. For kWire that is 6, the type
// blocked in ABlockByInterfaceTypeBelowOurs; for kTun it is 0x83, so the same filter passes it by.
constexpr uint64_t kTun = 0x0083000005000000;
constexpr uint64_t kWire = 0x0006000002000000;

// The counter is raised before it is added, so the first key starts with 0xC0FFEE01 and later
// calls differ from it. Two OtherProgram objects alive in one test therefore never register the
// same provider or sublayer key.
Guid testGuid() {
  static uint32_t n = 0;
  return Guid{0xC0FFEE00 + ++n, 0x1234, 0x4567, {0x89, 0xab}};
}

// Another program's session with its own provider and sublayer.
class OtherProgram {
 public:
  // Opens the session, then adds the provider before the sublayer, because a sublayer that names
  // an unregistered provider is refused with FWP_E_PROVIDER_NOT_FOUND. No transaction is begun, so
  // each add stands on its own. The checks are EXPECT because the ASSERT macros return from the
  // function, which a constructor does not allow.
  explicit OtherProgram(uint16_t sublayerWeight, bool dynamic = true) {
    wtFwpmSession0 session{};
    // Objects of a dynamic session go when it closes. Without the flag they outlive the session,
    // so closing the handle does not remove them.
    session.flags = dynamic ? FWPM_SESSION_FLAG_DYNAMIC : 0;
    session.txnWaitTimeoutInMSec = INFINITE_WAIT;
    EXPECT_TRUE(fwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine_));
    provider_ = testGuid();
    sublayer_ = testGuid();
    wtFwpmProvider0 p{};
    p.providerKey = provider_;
    p.displayData.name = const_cast<char16_t*>(u"Other firewall");
    EXPECT_TRUE(fwpmProviderAdd0(engine_, &p, nullptr));
    wtFwpmSublayer0 s{};
    s.subLayerKey = sublayer_;
    s.displayData.name = const_cast<char16_t*>(u"Other rules");
    s.providerKey = &provider_;
    s.weight = sublayerWeight;
    EXPECT_TRUE(fwpmSubLayerAdd0(engine_, &s, nullptr));
  }
  ~OtherProgram() { (void)fwpmEngineClose0(engine_); }

  // A filter without conditions, on one interface, or on one interface type.
  Status add(const Guid& layer, wtFwpActionType action, uint32_t flags = 0, std::optional<uint64_t> luid = {},
             std::optional<uint32_t> ifType = {}) {
    wtFwpmFilter0 f{};
    f.displayData.name = const_cast<char16_t*>(action == FWP_ACTION_BLOCK ? u"Other block" : u"Other permit");
    f.flags = flags;
    f.layerKey = layer;
    f.subLayerKey = sublayer_;
    f.weight = filterWeight(8);
    f.action._type = action;
    // A 64-bit value does not travel inside the condition: its value field carries the address of
    // a uint64_t. That variable has to live until fwpmFilterAdd0 returns, which is why it is a
    // local of the function and not of an inner block.
    wtFwpmFilterCondition0 c{FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_MATCH_EQUAL, {FWP_UINT64, 0}};
    uint64_t value = luid.value_or(0);
    c.conditionValue.value = reinterpret_cast<uintptr_t>(&value);
    // A 32-bit value is stored in the condition directly. If both an interface and a type are
    // given, the type replaces the interface condition.
    if (ifType) c = {FWPM_CONDITION_INTERFACE_TYPE, FWP_MATCH_EQUAL, {FWP_UINT32, *ifType}};
    // With neither argument the count stays 0, and a filter without conditions matches all
    // connections at its layer.
    if (luid || ifType) {
      f.numFilterConditions = 1;
      f.filterCondition = &c;
    }
    return fwpmFilterAdd0(engine_, &f, nullptr, nullptr);
  }

  EngineHandle engine() const { return engine_; }

 private:
  EngineHandle engine_ = nullptr;
  Guid provider_{}, sublayer_{};
};

wfp::Connection out4(uint64_t luid, bool ours, const char* remote = "93.184.216.34", uint16_t rport = 443) {
  wfp::Connection c;
  c.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  c.localAddress = ip(luid == kTun ? "10.8.0.2" : "192.168.1.20");
  c.remoteAddress = ip(remote);
  c.localPort = 50000;
  c.remotePort = rport;
  c.protocol = 6;
  c.interfaceLuid = luid;
  c.appId = ours ? thisExecutableAppId() : wfp::appIdForPath("/usr/bin/curl");
  c.user = wfp::userSid();
  c.groups = wfp::userGroups();
  return c;
}

using WfpEngine = EngineTest;

// Permit is also what an empty engine answers, so a Permit alone does not prove that a filter
// matched. Tests that need to know who decided also look at filterName.
TEST_F(WfpEngine, NothingInstalledPermitsByDefault) {
  auto d = wfp::classify(out4(kWire, false));
  EXPECT_EQ(d.action, Action::Permit);
  EXPECT_FALSE(d.filter);  // the model's assumption, not a rule
}

TEST_F(WfpEngine, ABroadBlockBelowOursStopsOurSoftPermitsButNotOurOwnTraffic) {
  // Sublayers are evaluated from the highest weight down. 0x100 lies below our sublayer's 0xFFFF,
  // so this program's filter gets its say after ours.
  OtherProgram other(0x100);
  ASSERT_TRUE(other.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_BLOCK));
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  // This program's permit is hard: a lower sublayer cannot block it.
  EXPECT_EQ(wfp::classify(out4(kWire, true)).action, Action::Permit);
  // The tunnel permit is soft: the other firewall is never weakened.
  auto d = wfp::classify(out4(kTun, false));
  EXPECT_EQ(d.action, Action::Block);
  // The name shows that the other program's filter decided, and not one of our own blocks.
  EXPECT_EQ(d.filterName, "Other block");
}

TEST_F(WfpEngine, ABlockByInterfaceTypeBelowOurs) {
  OtherProgram other(0x100);
  ASSERT_TRUE(other.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_BLOCK, 0, {}, 6));  // Ethernet
  // Both results are taken before our rules exist. They show that the type filter blocks the wire
  // and misses the tunnel, so the Permit on the wire after the enable can be credited to our hard
  // permit.
  EXPECT_EQ(wfp::classify(out4(kWire, true)).action, Action::Block);
  EXPECT_EQ(wfp::classify(out4(kTun, false)).action, Action::Permit);
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  EXPECT_EQ(wfp::classify(out4(kWire, true)).action, Action::Permit) << "our hard permit stands";
  EXPECT_EQ(wfp::classify(out4(kTun, false)).action, Action::Permit);
}

TEST_F(WfpEngine, APermitBelowOursDoesNotOpenOurBlocks) {
  OtherProgram other(0x100);
  // The clear-action-right flag makes this permit hard, the strongest form it can take. It still
  // comes too late, because our higher sublayer has already blocked the connection.
  ASSERT_TRUE(other.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_PERMIT, FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT));
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  auto d = wfp::classify(out4(kWire, false));
  EXPECT_EQ(d.action, Action::Block);
  // The deciding filter is our own catch-all, so the other permit neither replaced nor removed the
  // block.
  EXPECT_EQ(d.filterName, "Block all outbound (IPv4)");
}

TEST_F(WfpEngine, APermitAboveOurs) {
  // Equal sublayer weights: the older sublayer goes first in the model.
  OtherProgram soft(0xFFFF);
  ASSERT_TRUE(soft.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_PERMIT, 0, kWire));
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  // A soft permit above: our block still stands.
  EXPECT_EQ(wfp::classify(out4(kWire, false)).action, Action::Block);
  // Our sublayer has to go and come back for the second half. At equal weight the older one goes
  // first, so the enable must follow the construction of the hard program. Its filter may be added
  // later still, as the age of the sublayer sets the order.
  DisableFirewall();

  // A hard permit above is outside our control: it wins.
  OtherProgram hard(0xFFFF);
  wfp::Connection c = out4(kWire, false);
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  ASSERT_TRUE(hard.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_PERMIT, FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, kWire));
  auto d = wfp::classify(c);
  EXPECT_EQ(d.action, Action::Permit) << d.filterName;
  // Both programs use this filter name and the soft permit is still installed. The soft one was
  // just shown to lose against our block, so the result comes from the hard one.
  EXPECT_EQ(d.filterName, "Other permit");
}

TEST_F(WfpEngine, AbortRollsBackAndCloseRemovesDynamicObjectsOnly) {
  OtherProgram persistent(0x10, /*dynamic=*/false);
  ASSERT_TRUE(persistent.add(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_BLOCK));
  auto e = createWfpSession();
  ASSERT_TRUE(e);
  ASSERT_TRUE(fwpmTransactionBegin0(*e, 0));
  ASSERT_TRUE(registerBaseObjects(*e));
  // One provider belongs to the persistent program and one to the open transaction: the snapshot
  // includes objects that are not committed yet. The abort then brings the count back to 1.
  EXPECT_EQ(wfp::objects().providers.size(), 2u);
  ASSERT_TRUE(fwpmTransactionAbort0(*e));
  EXPECT_EQ(wfp::objects().providers.size(), 1u);
  ASSERT_TRUE(registerBaseObjects(*e));  // an implicit transaction of its own
  EXPECT_EQ(wfp::objects().sublayers.size(), 2u);
  // This session's provider and sublayer are in force without an explicit commit, so the close has
  // something to remove. What remains is the provider and the single filter of the persistent
  // program.
  ASSERT_TRUE(fwpmEngineClose0(*e));
  auto o = wfp::objects();
  EXPECT_EQ(o.providers.size(), 1u);
  EXPECT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Other block");
}

TEST_F(WfpEngine, ErrorsAsTheEngineGivesThem) {
  auto e = createWfpSession();
  ASSERT_TRUE(e);
  // Success maps to 0, so a call that should fail but succeeds shows up as a mismatch with the
  // expected code.
  auto code = [](const Status& s) { return s ? 0u : s.error().systemCode(); };
  EXPECT_EQ(code(fwpmTransactionCommit0(*e)), FWP_E_NO_TXN_IN_PROGRESS);
  EXPECT_EQ(code(fwpmTransactionAbort0(*e)), FWP_E_NO_TXN_IN_PROGRESS);
  ASSERT_TRUE(fwpmTransactionBegin0(*e, 0));
  // The refused second Begin leaves the first transaction open. The steps below run inside it, up
  // to the commit near the end.
  EXPECT_EQ(code(fwpmTransactionBegin0(*e, 0)), FWP_E_TXN_IN_PROGRESS);
  auto base = registerBaseObjects(*e);
  ASSERT_TRUE(base);

  wtFwpmProvider0 p{};
  p.providerKey = base->provider;
  p.displayData.name = const_cast<char16_t*>(u"again");
  EXPECT_EQ(code(fwpmProviderAdd0(*e, &p, nullptr)), FWP_E_ALREADY_EXISTS);
  p.displayData.name = nullptr;
  // A fresh key is used here so that the missing name is the one thing wrong; with the old key the
  // duplicate would be a second possible error.
  p.providerKey = Guid{1};
  EXPECT_EQ(code(fwpmProviderAdd0(*e, &p, nullptr)), FWP_E_NULL_DISPLAY_NAME);
  p.displayData.name = const_cast<char16_t*>(u"persistent");
  // This session is dynamic, and an object flagged as persistent cannot be added from such a
  // session.
  p.flags = 1;
  EXPECT_EQ(code(fwpmProviderAdd0(*e, &p, nullptr)), 0x8032000Bu);

  // Nothing is registered under this key. It serves first as a missing provider and then as a
  // missing sublayer.
  Guid unknown{0xdead};
  wtFwpmSublayer0 s{};
  s.displayData.name = const_cast<char16_t*>(u"s");
  s.providerKey = &unknown;
  EXPECT_EQ(code(fwpmSubLayerAdd0(*e, &s, nullptr)), FWP_E_PROVIDER_NOT_FOUND);

  // One filter is reused for the cases below. Each step repairs the field that was wrong before
  // and spoils another, so each call has a single error to report. When adding a case, restore the
  // previous field first.
  wtFwpmFilter0 f{};
  f.displayData.name = const_cast<char16_t*>(u"f");
  f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  f.subLayerKey = unknown;
  f.weight = filterWeight(3);
  f.action._type = FWP_ACTION_BLOCK;
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_SUBLAYER_NOT_FOUND);
  // The sublayer was added in this same transaction and can be referred to before the commit.
  f.subLayerKey = base->filters;
  f.layerKey = Guid{7};
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_LAYER_NOT_FOUND);
  f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  // Weights of this form run from 0 to 15, so 16 is the first value out of range.
  f.weight = filterWeight(16);
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_INVALID_WEIGHT);
  f.weight = filterWeight(3);
  f.action._type = 0x42;
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_INVALID_ACTION_TYPE);
  f.action._type = FWP_ACTION_BLOCK;
  // An IPv4 number at an IPv6 layer is the wrong type.
  wtFwpmFilterCondition0 c{FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_MATCH_EQUAL, {FWP_UINT32, 0x0A080001}};
  f.numFilterConditions = 1;
  f.filterCondition = &c;
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_TYPE_MISMATCH);
  // The value type is right for a protocol, but a flags comparison does not apply to that field.
  c = {FWPM_CONDITION_IP_PROTOCOL, FWP_MATCH_FLAGS_ALL_SET, {FWP_UINT8, 6}};
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_MATCH_TYPE_MISMATCH);
  c = {Guid{9}, FWP_MATCH_EQUAL, {FWP_UINT8, 6}};
  EXPECT_EQ(code(fwpmFilterAdd0(*e, &f, nullptr, nullptr)), FWP_E_CONDITION_NOT_FOUND);
  // None of the refused adds left a filter behind, and the commit that follows shows that they did
  // not spoil the transaction either.
  EXPECT_TRUE(wfp::objects().filters.empty());

  ASSERT_TRUE(fwpmTransactionCommit0(*e));
  ASSERT_TRUE(fwpmEngineClose0(*e));
  // The first close ends the life of the handle, so closing again and beginning a transaction are
  // both refused.
  EXPECT_EQ(code(fwpmEngineClose0(*e)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(code(fwpmTransactionBegin0(*e, 0)), ERROR_INVALID_HANDLE);
}

// Adds a filter whose name, condition array and values all live in the caller's memory, then
// overwrites or clears them and reads the engine's snapshot. Callers such as OtherProgram::add
// depend on this, since they pass addresses of locals that are gone after the call.
TEST_F(WfpEngine, ValuesAreCopiedWhenAdded) {
  auto e = createWfpSession();
  ASSERT_TRUE(e);
  auto base = registerBaseObjects(*e);
  ASSERT_TRUE(base);
  wtFwpByteArray16 addr{{0x20, 0x01, 0x0d, 0xb8}};
  uint8_t blobBytes[] = {1, 2, 3};
  wtFwpByteBlob blob{3, blobBytes};
  uint64_t luid = kTun;
  std::vector<wtFwpmFilterCondition0> conds{
      {FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_MATCH_EQUAL, {FWP_BYTE_ARRAY16_TYPE, reinterpret_cast<uintptr_t>(&addr)}},
      {FWPM_CONDITION_ALE_APP_ID, FWP_MATCH_EQUAL, {FWP_BYTE_BLOB_TYPE, reinterpret_cast<uintptr_t>(&blob)}},
      {FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_MATCH_EQUAL, {FWP_UINT64, reinterpret_cast<uintptr_t>(&luid)}},
  };
  std::u16string name = u"copied";
  wtFwpmFilter0 f{};
  f.displayData.name = name.data();
  f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  f.subLayerKey = base->filters;
  f.weight = filterWeight(1);
  f.numFilterConditions = static_cast<uint32_t>(conds.size());
  f.filterCondition = conds.data();
  f.action._type = FWP_ACTION_PERMIT;
  uint64_t id = 0;
  ASSERT_TRUE(fwpmFilterAdd0(*e, &f, nullptr, &id));
  EXPECT_NE(id, 0u);
  // Each source is changed after the add and before the snapshot is taken. An engine that kept a
  // pointer would show 0xff, 9, 0 or the name "Xopied" below.
  addr.byteArray16[0] = 0xff;
  blobBytes[0] = 9;
  luid = 0;
  name[0] = u'X';
  conds.clear();
  auto o = wfp::objects();
  ASSERT_EQ(o.filters.size(), 1u);
  const auto& got = o.filters[0];
  EXPECT_EQ(got.name, "copied");
  EXPECT_EQ(got.id, id);
  // The filter was added with an all-zero key, so the engine must have generated one.
  EXPECT_FALSE(got.key == Guid{});
  ASSERT_EQ(got.conditions.size(), 3u);
  EXPECT_EQ(got.conditions[0].value.bytes[0], 0x20);
  EXPECT_EQ(got.conditions[1].value.bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(got.conditions[2].value.integer, kTun);
  ASSERT_TRUE(fwpmEngineClose0(*e));
}

TEST_F(WfpEngine, OnlyConsecutiveConditionsOnOneFieldAreAlternatives) {
  auto e = createWfpSession();
  ASSERT_TRUE(e);
  auto base = registerBaseObjects(*e);
  ASSERT_TRUE(base);
  // The ASSERT inside returns from the lambda and not from the test. A refused add is recorded as
  // a failure, but the lines after the call still run.
  auto add = [&](std::vector<wtFwpmFilterCondition0> conds) {
    wtFwpmFilter0 f{};
    f.displayData.name = const_cast<char16_t*>(u"proto");
    f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    f.subLayerKey = base->filters;
    f.weight = filterWeight(1);
    f.numFilterConditions = static_cast<uint32_t>(conds.size());
    f.filterCondition = conds.data();
    f.action._type = FWP_ACTION_BLOCK;
    ASSERT_TRUE(fwpmFilterAdd0(*e, &f, nullptr, nullptr));
  };
  wtFwpmFilterCondition0 udp{FWPM_CONDITION_IP_PROTOCOL, FWP_MATCH_EQUAL, {FWP_UINT8, 17}};
  wtFwpmFilterCondition0 tcp{FWPM_CONDITION_IP_PROTOCOL, FWP_MATCH_EQUAL, {FWP_UINT8, 6}};
  wtFwpmFilterCondition0 port{FWPM_CONDITION_IP_REMOTE_PORT, FWP_MATCH_EQUAL, {FWP_UINT16, 443}};
  add({udp, port, tcp});  // separated: UDP and TCP both required, never true
  wfp::Connection c = out4(kWire, false);
  // The connection is TCP to port 443. It meets the port and TCP conditions but not the separate
  // UDP one, so the filter does not match and the default Permit applies.
  EXPECT_EQ(wfp::classify(c).action, Action::Permit);
  // The two protocol conditions are now neighbours and read as "UDP or TCP", combined with port
  // 443. The TCP connection matches, so the Block comes from this filter.
  add({udp, tcp, port});
  EXPECT_EQ(wfp::classify(c).action, Action::Block);
  ASSERT_TRUE(fwpmEngineClose0(*e));
}

TEST_F(WfpEngine, ASecondSessionWaitsForTheTransactionLock) {
  auto a = createWfpSession();
  auto b = createWfpSession();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(fwpmTransactionBegin0(*a, 0));
  std::mutex mu;
  std::condition_variable changed;
  bool waiting = false, begun = false;
  // The callback takes the mutex itself. That works because the main thread gives the mutex up
  // while it waits on the condition variable.
  wfp::onLockWait([&] {
    std::lock_guard lock(mu);
    waiting = true;
    changed.notify_all();
  });
  Status second;
  std::thread t([&] {
    // The call is made without holding the mutex. Otherwise the lock-wait callback could not take
    // it, and the main thread could not see that the thread is waiting.
    second = fwpmTransactionBegin0(*b, 0);
    std::lock_guard lock(mu);
    begun = true;
    changed.notify_all();
  });
  {
    // Whichever comes first: the second Begin blocks, or it returns.
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return waiting || begun; });
    // The checks are EXPECT while the thread is running. An ASSERT would leave the test with a
    // joinable std::thread, whose destructor ends the process.
    EXPECT_FALSE(begun) << "the second session began while the first held the lock";
  }
  EXPECT_TRUE(registerBaseObjects(*a));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(begun) << "the second session began before the first committed";
  }
  // On failure the close frees the lock, so that the join below returns.
  if (!fwpmTransactionCommit0(*a)) {
    ADD_FAILURE() << "the first commit failed";
    (void)fwpmEngineClose0(*a);
  }
  t.join();
  // The callback refers to locals of this test, so it is cleared before they go out of scope, and
  // after the join so that the thread is done with it.
  wfp::onLockWait(nullptr);
  // The thread writes its status outside the mutex, so the status is read only now: the join makes
  // the write visible.
  ASSERT_TRUE(begun && second);
  ASSERT_TRUE(fwpmTransactionCommit0(*b));
  // The first session's provider was committed. The second transaction added nothing, so the count
  // stays 1.
  EXPECT_EQ(wfp::objects().providers.size(), 1u);
  ASSERT_TRUE(fwpmEngineClose0(*a));
  ASSERT_TRUE(fwpmEngineClose0(*b));
}

TEST_F(WfpEngine, FreeMemoryGivesBackOnlyEngineBlocks) {
  auto id = getCurrentProcessAppID();
  ASSERT_TRUE(id);
  EXPECT_EQ(std::vector<uint8_t>((*id)->data, (*id)->data + (*id)->size), thisExecutableAppId());
  // The app ID blob is one engine allocation, held by the returned owner until reset() is called.
  EXPECT_EQ(wfp::liveAllocations(), 1u);
  // A stack address was never handed out by the engine. The pointer must come back unchanged, and
  // the blob is still counted as live until its owner releases it.
  int local = 0;
  void* notOurs = &local;
  fwpmFreeMemory0(&notOurs);
  EXPECT_EQ(notOurs, &local);
  id->reset();
  EXPECT_EQ(wfp::liveAllocations(), 0u);

  wtFwpByteBlob* blob = nullptr;
  auto missing = fwpmGetAppIdFromFileName0(u"/nonexistent/program.exe", &blob);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ERROR_FILE_NOT_FOUND));
  // A failed lookup leaves the output pointer null, so the caller has nothing to free.
  EXPECT_EQ(blob, nullptr);
}

}  // namespace
}  // namespace tv::test
