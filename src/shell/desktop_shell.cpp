// The desktop shell's way to open a link: find the desktop window's
// automation object among the shell's windows, walk from it to the shell's
// own dispatch object and ask that to open the link. Explorer runs what it
// is asked to as the signed-in user, not elevated.
#include "shell/desktop_shell.h"

#include <string>
#include <utility>

#include "sys/format.h"
#include "sys/seam.h"
#include "sys/shell_com.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"

namespace tv::shell {
namespace {

using namespace sys::com;

sys::Proc<HResult(void*, uint32_t)> kCoInitializeEx("ole32.dll", "CoInitializeEx");
sys::Proc<void()> kCoUninitialize("ole32.dll", "CoUninitialize");
sys::Proc<HResult(const Guid*, Unknown*, uint32_t, const Guid*, void**)> kCoCreateInstance("ole32.dll",
                                                                                          "CoCreateInstance");
sys::Proc<HResult(Unknown*, void*)> kCoAllowSetForegroundWindow("ole32.dll", "CoAllowSetForegroundWindow");
sys::Proc<Bstr(const char16_t*)> kSysAllocString("oleaut32.dll", "SysAllocString");
sys::Proc<void(Bstr)> kSysFreeString("oleaut32.dll", "SysFreeString");

// Holds one reference to an interface and releases it once.
template <class I>
class Ref {
 public:
  Ref() = default;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref& operator=(Ref&&) = delete;
  ~Ref() {
    if (p_) p_->vtbl->Release(p_);
  }
  I* get() const { return p_; }
  I** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  I* p_ = nullptr;
};

// Frees the BSTR it holds.
class BstrText {
 public:
  explicit BstrText(const std::u16string& text) : s_(kSysAllocString(text.c_str())) {}
  BstrText(const BstrText&) = delete;
  BstrText& operator=(const BstrText&) = delete;
  ~BstrText() { kSysFreeString(s_); }  // SysFreeString takes NULL
  Bstr get() const { return s_; }

 private:
  Bstr s_;
};

Error stepError(std::string_view step, HResult hr) {
  return Error(strf("%s: HRESULT 0x%08x", step, static_cast<uint32_t>(hr)));
}

// A step that hands out an object succeeded only with S_OK and the object.
Status handedOut(std::string_view step, HResult hr, const void* object) {
  if (hr != kSOk) return fail(stepError(step, hr));
  if (!object) return fail(Error(strf("%s: no object", step)));
  return {};
}

template <class J, class I>
Result<Ref<J>> query(std::string_view step, I* from, const Guid& iid) {
  Ref<J> out;
  HResult hr = from->vtbl->QueryInterface(from, &iid, out.outVoid());
  if (auto s = handedOut(step, hr, out.get()); !s) return fail(s.error());
  return out;
}

// The desktop window's automation object. Without Explorer as the running
// shell there is no class to create; without a desktop window there is
// nothing to find (S_FALSE).
Result<Ref<Dispatch>> findDesktop() {
  Ref<ShellWindows> windows;
  HResult hr = kCoCreateInstance(&kClsidShellWindows, nullptr, kClsctxLocalServer, &kIidShellWindows,
                                 windows.outVoid());
  if (auto s = handedOut("CoCreateInstance(ShellWindows)", hr, windows.get()); !s) return fail(s.error());
  Variant location{};
  location.vt = kVtI4;
  location.lVal = kCsidlDesktop;
  Variant root{};  // VT_EMPTY
  int32_t window = 0;
  Ref<Dispatch> desktop;
  hr = windows.get()->vtbl->FindWindowSW(windows.get(), &location, &root, kSwcDesktop, &window, kSwfoNeedDispatch,
                                         desktop.out());
  if (auto s = handedOut("FindWindowSW(desktop)", hr, desktop.get()); !s) return fail(s.error());
  return desktop;
}

// The view of the desktop's folder, through the desktop's browser.
Result<Ref<ShellView>> desktopView(Dispatch* desktop) {
  auto services = query<ServiceProvider>("QueryInterface(IServiceProvider)", desktop, kIidServiceProvider);
  if (!services) return fail(services.error());
  ServiceProvider* sp = services->get();
  Ref<ShellBrowser> browser;
  HResult hr = sp->vtbl->QueryService(sp, &kSidSTopLevelBrowser, &kIidShellBrowser, browser.outVoid());
  if (auto s = handedOut("QueryService(SID_STopLevelBrowser)", hr, browser.get()); !s) return fail(s.error());
  Ref<ShellView> view;
  hr = browser.get()->vtbl->QueryActiveShellView(browser.get(), view.out());
  if (auto s = handedOut("QueryActiveShellView", hr, view.get()); !s) return fail(s.error());
  return view;
}

// The shell's own dispatch object, the application behind the view.
Result<Ref<ShellDispatch2>> shellDispatch(ShellView* view) {
  Ref<Dispatch> background;
  HResult hr = view->vtbl->GetItemObject(view, kSvgioBackground, &kIidDispatch, background.outVoid());
  if (auto s = handedOut("GetItemObject(SVGIO_BACKGROUND)", hr, background.get()); !s) return fail(s.error());
  auto folderView =
      query<ShellFolderViewDual>("QueryInterface(IShellFolderViewDual)", background.get(), kIidShellFolderViewDual);
  if (!folderView) return fail(folderView.error());
  ShellFolderViewDual* fv = folderView->get();
  Ref<Dispatch> application;
  hr = fv->vtbl->get_Application(fv, application.out());
  if (auto s = handedOut("get_Application", hr, application.get()); !s) return fail(s.error());
  return query<ShellDispatch2>("QueryInterface(IShellDispatch2)", application.get(), kIidShellDispatch2);
}

Variant textVariant(Bstr s) {
  Variant v{};
  v.vt = kVtBstr;
  v.bstrVal = s;
  return v;
}

Status execute(ShellDispatch2* shell, const std::u16string& url) {
  BstrText file(url), empty(u""), verb(u"open");
  if (!file.get() || !empty.get() || !verb.get()) return fail(stepError("SysAllocString", kEOutOfMemory));
  Variant show{};
  show.vt = kVtI4;
  show.lVal = sys::kSwShowNormal;
  // Our window has the foreground; only a process that has it may pass the
  // right on. Without it Explorer, and the browser it hands the link to,
  // would open the page behind our window. Refused (we are not in the
  // foreground, or the proxy cannot take it), the link still opens.
  (void)kCoAllowSetForegroundWindow(reinterpret_cast<Unknown*>(shell), nullptr);
  // The VARIANTs are lent for the call: the BSTRs stay ours to free.
  HResult hr = shell->vtbl->ShellExecute(shell, file.get(), textVariant(empty.get()), textVariant(empty.get()),
                                         textVariant(verb.get()), show);
  if (hr < 0) return fail(stepError("ShellExecute", hr));
  return {};
}

Status openInApartment(const std::u16string& url) {
  auto desktop = findDesktop();
  if (!desktop) return fail(desktop.error());
  auto view = desktopView(desktop->get());
  if (!view) return fail(view.error());
  auto shell = shellDispatch(view->get());
  if (!shell) return fail(shell.error());
  return execute(shell->get(), url);
}

}  // namespace

ComApartment::ComApartment() : hr_(kCoInitializeEx(nullptr, kCoinitApartmentThreaded | kCoinitDisableOle1Dde)) {}

ComApartment::~ComApartment() {
  if (hr_ >= 0) kCoUninitialize();  // S_FALSE counts too
}

int32_t ComApartment::result() const { return hr_ == kRpcEChangedMode ? kSOk : hr_; }

Status openThroughDesktopShell(std::string_view url) {
  // A BSTR is made from text that ends at its first zero character: a link
  // holding one would open cut short.
  if (url.empty() || url.find('\0') != std::string_view::npos)
    return fail(Error("desktop shell: the link is empty or holds a zero character"));
  auto wide = utf8::toUtf16(url);
  ComApartment com;
  if (com.result() < 0) return fail(errorf("desktop shell: %w", stepError("CoInitializeEx", com.result())));
  // Every interface is released before the apartment is left.
  if (auto s = openInApartment(wide); !s) return fail(errorf("desktop shell: %w", s.error()));
  return {};
}

}  // namespace tv::shell
