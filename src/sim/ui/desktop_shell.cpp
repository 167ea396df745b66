// The desktop shell (Explorer) as another process's objects: the shell's
// windows, the desktop's automation object and its browser, the desktop
// folder's view, that view's background object and the shell's application
// object, whose ShellExecute starts a file as the signed-in user.
//
// Each object handed out is this process's proxy for one of Explorer's: it
// has its own reference count and goes with its last Release, so a test sees
// every reference given back. Interfaces an object does not have, and those
// a test refuses, are E_NOINTERFACE; slots the model does not serve are empty.
#include "sim/ui/desktop_shell.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/base/com.h"
#include "sim/ui/windows_model.h"
#include "sys/shell_com.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"

namespace tv::sim {
namespace {

using namespace sys::com;

constexpr int32_t kDesktopWindow = 0x10010;  // the desktop's window, as FindWindowSW gives it (a LONG)
constexpr HResult kNoAssociation = static_cast<HResult>(0x80070483u);  // HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002u);   // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

struct State {
  std::mutex mu;
  control::DesktopShell shell = control::DesktopShell::Running;
  std::vector<Guid> refused;
  std::set<const void*> faces;  // the interfaces of live objects
  bool mayTakeForeground = false;
};
State& state() {
  static State s;
  return s;
}
std::atomic<size_t> liveObjects{0};

control::DesktopShell shellState() {
  std::lock_guard lock(state().mu);
  return state().shell;
}

bool refused(const Guid& iid) {
  std::lock_guard lock(state().mu);
  return std::find(state().refused.begin(), state().refused.end(), iid) != state().refused.end();
}

class Object {
 public:
  Object() { liveObjects.fetch_add(1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() {
    std::lock_guard lock(state().mu);
    for (auto& [id, face] : faces_) state().faces.erase(face);
    liveObjects.fetch_sub(1);
  }

  HResult query(const Guid* iid, void** out) {
    if (!out) return kEPointer;
    *out = nullptr;
    if (!iid) return kEInvalidArg;
    if (*iid != kIidUnknown && refused(*iid)) return kENoInterface;
    for (auto& [id, face] : faces_) {
      if (id != *iid) continue;
      addRef();
      *out = face;
      return kSOk;
    }
    return kENoInterface;
  }
  uint32_t addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // `face` answers for each of `iids`; IUnknown must name one face only.
  void answer(std::initializer_list<Guid> iids, void* face) {
    for (const Guid& id : iids) faces_.emplace_back(id, face);
    std::lock_guard lock(state().mu);
    state().faces.insert(face);
  }

 private:
  std::vector<std::pair<Guid, void*>> faces_;
  std::atomic<uint32_t> refs_{1};
};

// An interface as its caller sees it (the table pointer), followed by the
// object it belongs to.
template <class I>
struct Face {
  I iface;
  Object* owner;
};
template <class I>
Object* ownerOf(I* i) {
  return reinterpret_cast<Face<I>*>(i)->owner;
}
template <class I>
HResult comQueryInterface(I* i, const Guid* iid, void** out) {
  return ownerOf(i)->query(iid, out);
}
template <class I>
uint32_t comAddRef(I* i) {
  return ownerOf(i)->addRef();
}
template <class I>
uint32_t comRelease(I* i) {
  return ownerOf(i)->release();
}

// Hands out interface `iid` of a new object, which lives on only if the
// caller got it.
HResult handOut(Object* fresh, const Guid* iid, void** out) {
  HResult hr = fresh->query(iid, out);
  fresh->release();
  return hr;
}

// An optional text argument: a BSTR (NULL is the empty text), nothing
// (VT_EMPTY) or "missing" (VT_ERROR DISP_E_PARAMNOTFOUND).
std::optional<std::u16string> optionalText(const Variant& v) {
  if (v.vt == kVtEmpty || (v.vt == kVtError && v.scode == kDispEParamNotFound)) return std::u16string();
  if (v.vt != kVtBstr) return std::nullopt;
  return v.bstrVal ? bstrText(v.bstrVal) : std::u16string();
}

// The show command: a number, or SW_SHOWNORMAL when not given.
std::optional<int32_t> showCommand(const Variant& v) {
  if (v.vt == kVtEmpty || (v.vt == kVtError && v.scode == kDispEParamNotFound)) return sys::kSwShowNormal;
  if (v.vt == kVtI4) return v.lVal;
  if (v.vt == kVtI2) return v.iVal;
  return std::nullopt;
}

// The shell's application object (IShellDispatch2).
class Application final : public Object {
 public:
  Application() { answer({kIidUnknown, kIidDispatch, kIidShellDispatch, kIidShellDispatch2}, &face_); }

 private:
  // Explorer starts the file itself: as the signed-in user, not elevated.
  static HResult shellExecute(ShellDispatch2*, Bstr file, Variant args, Variant dir, Variant verb, Variant show) {
    auto f = file ? bstrText(file) : std::u16string();
    auto a = optionalText(args), d = optionalText(dir), v = optionalText(verb);
    auto s = showCommand(show);
    if (!f || !a || !d || !v || !s) return kEInvalidArg;
    bool foreground;
    {
      std::lock_guard lock(state().mu);
      foreground = std::exchange(state().mayTakeForeground, false);  // the start uses the right up
    }
    int32_t r = startFromShell({utf8::fromUtf16(*v), utf8::fromUtf16(*f), utf8::fromUtf16(*a), utf8::fromUtf16(*d), *s,
                                control::ShellStarter::DesktopShell, false, foreground});
    if (r > 32) return kSOk;
    return r == kSeErrNoAssoc ? kNoAssociation : kFileNotFound;
  }
  static constexpr ShellDispatch2Vtbl kVtbl{.QueryInterface = &comQueryInterface<ShellDispatch2>,
                                            .AddRef = &comAddRef<ShellDispatch2>,
                                            .Release = &comRelease<ShellDispatch2>,
                                            .ShellExecute = &shellExecute};
  Face<ShellDispatch2> face_{{&kVtbl}, this};
};

// The desktop folder view's background object (IShellFolderViewDual).
class FolderView final : public Object {
 public:
  FolderView() { answer({kIidUnknown, kIidDispatch, kIidShellFolderViewDual}, &face_); }

 private:
  static HResult getApplication(ShellFolderViewDual*, Dispatch** out) {
    return handOut(new Application, &kIidDispatch, reinterpret_cast<void**>(out));
  }
  static constexpr ShellFolderViewDualVtbl kVtbl{.QueryInterface = &comQueryInterface<ShellFolderViewDual>,
                                                 .AddRef = &comAddRef<ShellFolderViewDual>,
                                                 .Release = &comRelease<ShellFolderViewDual>,
                                                 .get_Application = &getApplication};
  Face<ShellFolderViewDual> face_{{&kVtbl}, this};
};

// The desktop folder's view (IShellView).
class View final : public Object {
 public:
  View() { answer({kIidUnknown, kIidOleWindow, kIidShellView}, &face_); }

 private:
  static HResult getItemObject(ShellView*, uint32_t item, const Guid* iid, void** out) {
    if (!out) return kEPointer;
    *out = nullptr;
    if (!iid) return kEInvalidArg;
    // The items on the desktop (selection, all items) are not modelled.
    if ((item & kSvgioTypeMask) != kSvgioBackground) return kENotImpl;
    return handOut(new FolderView, iid, out);
  }
  static constexpr ShellViewVtbl kVtbl{.QueryInterface = &comQueryInterface<ShellView>,
                                       .AddRef = &comAddRef<ShellView>,
                                       .Release = &comRelease<ShellView>,
                                       .GetItemObject = &getItemObject};
  Face<ShellView> face_{{&kVtbl}, this};
};

// The desktop's browser (IShellBrowser).
class Browser final : public Object {
 public:
  Browser() { answer({kIidUnknown, kIidOleWindow, kIidShellBrowser}, &face_); }

 private:
  static HResult queryActiveShellView(ShellBrowser*, ShellView** out) {
    return handOut(new View, &kIidShellView, reinterpret_cast<void**>(out));
  }
  static constexpr ShellBrowserVtbl kVtbl{.QueryInterface = &comQueryInterface<ShellBrowser>,
                                          .AddRef = &comAddRef<ShellBrowser>,
                                          .Release = &comRelease<ShellBrowser>,
                                          .QueryActiveShellView = &queryActiveShellView};
  Face<ShellBrowser> face_{{&kVtbl}, this};
};

// The desktop window's automation object: IDispatch, and IServiceProvider
// as a second face.
class Desktop final : public Object {
 public:
  Desktop() {
    answer({kIidUnknown, kIidDispatch}, &dispatch_);
    answer({kIidServiceProvider}, &services_);
  }

 private:
  static HResult queryService(ServiceProvider*, const Guid* service, const Guid* iid, void** out) {
    if (!out) return kEPointer;
    *out = nullptr;
    if (!service || !iid) return kEInvalidArg;
    if (*service != kSidSTopLevelBrowser) return kENoInterface;
    return handOut(new Browser, iid, out);
  }
  static constexpr DispatchVtbl kDispatchVtbl{&comQueryInterface<Dispatch>, &comAddRef<Dispatch>,
                                              &comRelease<Dispatch>};
  static constexpr ServiceProviderVtbl kServicesVtbl{&comQueryInterface<ServiceProvider>, &comAddRef<ServiceProvider>,
                                                     &comRelease<ServiceProvider>, &queryService};
  Face<Dispatch> dispatch_{{&kDispatchVtbl}, this};
  Face<ServiceProvider> services_{{&kServicesVtbl}, this};
};

bool isLocation(const Variant& v) {
  return v.vt == kVtEmpty || v.vt == kVtI4 || (v.vt == kVtBstr && bstrText(v.bstrVal));
}

// The shell's windows (IShellWindows). The model opens no folder windows:
// the desktop is the one window there may be.
class Windows final : public Object {
 public:
  Windows() { answer({kIidUnknown, kIidDispatch, kIidShellWindows}, &face_); }

 private:
  static HResult findWindowSW(ShellWindows*, Variant* location, Variant* root, int32_t kind, int32_t* window,
                              int32_t options, Dispatch** out) {
    bool needDispatch = (options & kSwfoNeedDispatch) != 0;
    if (!window || (needDispatch && !out)) return kEPointer;
    *window = 0;
    if (out) *out = nullptr;
    if (!location || !root) return kEPointer;
    if (!isLocation(*location) || !isLocation(*root)) return kEInvalidArg;
    if (kind == kSwcExplorer || kind == kSwcBrowser || kind == kSwc3rdParty || kind == kSwcCallback) return kSFalse;
    if (kind != kSwcDesktop) return kEInvalidArg;
    bool desktopAsked = location->vt == kVtI4 && location->lVal == kCsidlDesktop;
    if (!desktopAsked || shellState() != control::DesktopShell::Running) return kSFalse;
    *window = kDesktopWindow;
    if (!needDispatch) return kSOk;
    return handOut(new Desktop, &kIidDispatch, reinterpret_cast<void**>(out));
  }
  static constexpr ShellWindowsVtbl kVtbl{.QueryInterface = &comQueryInterface<ShellWindows>,
                                          .AddRef = &comAddRef<ShellWindows>,
                                          .Release = &comRelease<ShellWindows>,
                                          .FindWindowSW = &findWindowSW};
  Face<ShellWindows> face_{{&kVtbl}, this};
};

}  // namespace

int32_t createShellWindows(uint32_t clsctx, const Guid& iid, void** out) {
  auto shell = shellState();
  // Only Explorer serves the class, from its own process.
  if (shell == control::DesktopShell::NotRegistered || !(clsctx & kClsctxLocalServer)) return kRegdbEClassNotReg;
  if (shell == control::DesktopShell::NotRunning) return kCoEServerExecFailure;
  return handOut(new Windows, &iid, out);
}

int32_t allowDesktopShellForeground(const void* unknown) {
  {
    std::lock_guard lock(state().mu);
    if (!state().faces.contains(unknown)) return kENoInterface;
  }
  // Only a process that may take the foreground may pass the right on.
  if (!windows::mayTakeForeground()) return kEAccessDenied;
  std::lock_guard lock(state().mu);
  state().mayTakeForeground = true;
  return kSOk;
}

void resetDesktopShellDefaults() {
  std::lock_guard lock(state().mu);
  state().shell = control::DesktopShell::Running;
  state().refused.clear();
  state().mayTakeForeground = false;
}

namespace control {

void setDesktopShell(DesktopShell shell) {
  std::lock_guard lock(state().mu);
  state().shell = shell;
}

void refuseDesktopShellInterface(const Guid& iid) {
  std::lock_guard lock(state().mu);
  state().refused.push_back(iid);
}

size_t liveDesktopShellObjects() { return liveObjects.load(); }

bool desktopShellMayTakeForeground() {
  std::lock_guard lock(state().mu);
  return state().mayTakeForeground;
}

}  // namespace control
}  // namespace tv::sim
