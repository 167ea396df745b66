// COM plumbing for the WebView2 host: an owning interface pointer, and our
// own callback objects (one Invoke after the IUnknown slots) built from a
// function, with reference counting that frees each object exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

#include "shell/webview2_abi.h"

namespace tv::shell::webview2 {

using namespace tv::webview2;

template <class I>
using VtblOf = std::remove_const_t<std::remove_pointer_t<decltype(I::vtbl)>>;

// Holds one reference; releases it once.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  explicit ComPtr(I* p) : p_(p) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  // Adds a reference of our own to a pointer we were lent.
  static ComPtr share(I* p) {
    if (p) p->vtbl->AddRef(p);
    return ComPtr(p);
  }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  I** out() {
    reset();
    return &p_;
  }
  void reset(I* p = nullptr) {
    if (I* old = std::exchange(p_, p)) old->vtbl->Release(old);
  }

  // QueryInterface for another interface of the same object.
  template <class J>
  ComPtr<J> query(const Iid& iid = kIidOf<J>) const {
    ComPtr<J> out;
    if (p_ && p_->vtbl->QueryInterface(p_, &iid, reinterpret_cast<void**>(out.out())) < 0) out.reset();
    return out;
  }

 private:
  I* p_ = nullptr;
};

// Handler objects alive in this process (our own, not the runtime's); the
// host's tests check it returns to zero.
std::atomic<long>& liveHandlers();

template <class I, class Invoke = decltype(VtblOf<I>::Invoke)>
class Handler;

template <class I, class... A>
class Handler<I, HRESULT(STDMETHODCALLTYPE*)(I*, A...)> {
 public:
  using Fn = std::function<HRESULT(A...)>;

  // A new object with one reference, which the returned pointer owns.
  static ComPtr<I> make(Fn fn) { return ComPtr<I>(&(new Handler(std::move(fn)))->iface_); }

 private:
  explicit Handler(Fn fn) : fn_(new Fn(std::move(fn))) { liveHandlers().fetch_add(1); }
  ~Handler() {
    delete fn_;
    liveHandlers().fetch_sub(1);
  }

  // The interface pointer is the address of the object's first member.
  static Handler* self(I* i) {
    static_assert(std::is_standard_layout_v<Handler>);
    return reinterpret_cast<Handler*>(i);
  }

  static HRESULT STDMETHODCALLTYPE queryInterface(I* i, const Iid* iid, void** out) {
    if (!out) return E_POINTER;
    if (!iid || (*iid != kIidUnknown && *iid != kIidOf<I>)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef(i);
    *out = i;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(I* i) { return self(i)->refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  static ULONG STDMETHODCALLTYPE release(I* i) {
    ULONG left = self(i)->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete self(i);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(I* i, A... args) { return (*self(i)->fn_)(args...); }

  static constexpr VtblOf<I> kVtbl{&queryInterface, &addRef, &release, &invoke};

  I iface_{&kVtbl};
  std::atomic<ULONG> refs_{1};
  Fn* fn_;
};

// A handler object for interface I running `fn`.
template <class I, class F>
ComPtr<I> makeHandler(F&& fn) {
  return Handler<I>::make(std::forward<F>(fn));
}

// Takes a string the runtime handed out and frees it (CoTaskMemFree).
std::string takeString(LPWSTR s);

}  // namespace tv::shell::webview2
