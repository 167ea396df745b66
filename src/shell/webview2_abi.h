// The WebView2 COM interfaces the Windows host uses, declared by hand: each
// interface is a pointer to a table of function pointers, slot by slot in the
// runtime's order, so that every slot offset and every interface identifier
// is checked below at compile time. Interfaces we never call keep their
// unused slots as untyped placeholders of the right position.
//
// Conventions of the runtime: every method returns an HRESULT (AddRef and
// Release a ULONG); strings handed out ([out] LPWSTR) are allocated with
// CoTaskMemAlloc and the receiver frees them with CoTaskMemFree; strings
// passed in are valid only during the call.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "sys/guid.h"

namespace tv::webview2 {

using Iid = Guid;
// An Iid pointer is passed where the runtime reads a GUID, so the sizes must agree. Two
// equal-sized fields in the wrong order would still pass.
static_assert(sizeof(Iid) == sizeof(GUID));

// The event-registration token, one 64-bit value passed by value.
struct EventToken {
  // Means nothing to the host: an add_ slot writes it and the remove_ slot of the same event takes
  // it back, so it must be kept if the handler is ever to be detached.
  int64_t value;
};
static_assert(sizeof(EventToken) == 8);

// COREWEBVIEW2_MOVE_FOCUS_REASON and COREWEBVIEW2_PERMISSION_STATE (32-bit).
enum MoveFocusReason : int32_t { kMoveFocusProgrammatic = 0, kMoveFocusNext = 1, kMoveFocusPrevious = 2 };
// The base type is fixed because get_State writes 32 bits through a pointer to this enum.
// kPermissionDefault leaves the decision to the runtime, which may ask the user.
enum PermissionState : int32_t { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
// COREWEBVIEW2_PROCESS_FAILED_KIND (32-bit). Values past the last named one
// may come from newer runtimes: they mean another helper process.
enum ProcessFailedKind : int32_t {
  // With a fixed base type the enum can hold a number it has no name for, so get_ProcessFailedKind
  // can store 10 in it without undefined behaviour. A switch over it therefore needs a default
  // branch.
  kBrowserProcessExited = 0,       // the WebView is closed: a new environment and controller are needed
  kRenderProcessExited = 1,        // the page's renderer ended; a new one shows an error page
  kRenderProcessUnresponsive = 2,  // repeats while the page's renderer stays stuck
  kFrameRenderProcessExited = 3,   // only subframes were affected
  kUtilityProcessExited = 4,       // 4 to 9: a helper process, which the runtime starts again
  kSandboxHelperProcessExited = 5,
  kGpuProcessExited = 6,
  kPpapiPluginProcessExited = 7,
  kPpapiBrokerProcessExited = 8,
  kUnknownProcessExited = 9,
};

// A slot we never call: only its position matters.
using Unused = void*;

// The three slots that open each COM table, typed by the interface so that the first argument
// needs no cast. A successful QueryInterface adds a reference, as AddRef does, and each must be
// paid back with a Release. The last line has no semicolon because the place of use supplies it.
#define TV_IUNKNOWN_SLOTS(Self)                                          \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, const Iid*, void**); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                               \
  ULONG(STDMETHODCALLTYPE* Release)(Self*)

// To its caller a COM object is a pointer to its table and nothing more. A call repeats the object
// as first argument: c->vtbl->Close(c). A virtual function or a member before vtbl would move that
// pointer away from offset 0 and break each call.
#define TV_INTERFACE(Name) \
  struct Name##Vtbl;       \
  struct Name {            \
    const Name##Vtbl* vtbl; \
  }

// The interfaces come before the tables because the tables name each other's types: Environment
// creates a controller through ControllerCompletedHandler, whose Invoke takes a Controller. Each
// line also declares the table type, here UnknownVtbl.
TV_INTERFACE(Unknown);
TV_INTERFACE(Environment);
TV_INTERFACE(Controller);
TV_INTERFACE(CoreWebView2);
TV_INTERFACE(Settings);
TV_INTERFACE(WebMessageReceivedEventArgs);
TV_INTERFACE(PermissionRequestedEventArgs);
TV_INTERFACE(ProcessFailedEventArgs);
TV_INTERFACE(NavigationStartingEventArgs);
TV_INTERFACE(NewWindowRequestedEventArgs);
// For the handler types the roles are reversed: the host provides the object and its table, and
// the runtime calls them. Such an object must start with the vtbl pointer and stay alive until the
// runtime has released its last reference.
TV_INTERFACE(EnvironmentCompletedHandler);
TV_INTERFACE(ControllerCompletedHandler);
TV_INTERFACE(WebMessageReceivedEventHandler);
TV_INTERFACE(ExecuteScriptCompletedHandler);
TV_INTERFACE(AddScriptCompletedHandler);
TV_INTERFACE(PermissionRequestedEventHandler);
TV_INTERFACE(ProcessFailedEventHandler);
TV_INTERFACE(NavigationStartingEventHandler);
TV_INTERFACE(NewWindowRequestedEventHandler);

struct UnknownVtbl {
  TV_IUNKNOWN_SLOTS(Unknown);
};

// ICoreWebView2Environment.
struct EnvironmentVtbl {
  TV_IUNKNOWN_SLOTS(Environment);
  // Slot 3, the first after IUnknown, at byte 24 with 8-byte pointers. The call only starts the
  // work: its HRESULT says whether it started, and the controller or the failure arrives later in
  // the handler's Invoke, for which the calling thread must pump messages.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(Environment*, HWND, ControllerCompletedHandler*);
  Unused CreateWebResourceResponse;
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(Environment*, LPWSTR*);
  Unused add_NewBrowserVersionAvailable;
  Unused remove_NewBrowserVersionAvailable;
};

// ICoreWebView2Controller, with the slots ICoreWebView2Controller2 to 4 add
// (the same table; reach the later slots only through a QueryInterface for
// Controller4).
struct ControllerVtbl {
  TV_IUNKNOWN_SLOTS(Controller);
  HRESULT(STDMETHODCALLTYPE* get_IsVisible)(Controller*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_Bounds)(Controller*, RECT*);
  // The RECT goes by value and is in the parent window's client coordinates. The browser does not
  // follow the parent's size by itself, so the host must set this again after a resize.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller*, RECT);
  Unused get_ZoomFactor;
  Unused put_ZoomFactor;
  Unused add_ZoomFactorChanged;
  Unused remove_ZoomFactorChanged;
  Unused SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller*, MoveFocusReason);
  Unused add_MoveFocusRequested;
  Unused remove_MoveFocusRequested;
  Unused add_GotFocus;
  Unused remove_GotFocus;
  Unused add_LostFocus;
  Unused remove_LostFocus;
  Unused add_AcceleratorKeyPressed;
  Unused remove_AcceleratorKeyPressed;
  HRESULT(STDMETHODCALLTYPE* get_ParentWindow)(Controller*, HWND*);
  HRESULT(STDMETHODCALLTYPE* put_ParentWindow)(Controller*, HWND);
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller*);
  HRESULT(STDMETHODCALLTYPE* Close)(Controller*);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller*, CoreWebView2**);
  // Controller2
  Unused get_DefaultBackgroundColor;
  Unused put_DefaultBackgroundColor;
  // Controller3
  Unused get_RasterizationScale;
  Unused put_RasterizationScale;
  Unused get_ShouldDetectMonitorScaleChanges;
  Unused put_ShouldDetectMonitorScaleChanges;
  Unused add_RasterizationScaleChanged;
  Unused remove_RasterizationScaleChanged;
  Unused get_BoundsMode;
  Unused put_BoundsMode;
  // Controller4
  HRESULT(STDMETHODCALLTYPE* get_AllowExternalDrop)(Controller*, BOOL*);
  // An object reached only through kIidController promises nothing past slot 25. On a runtime
  // without Controller4 a call through this slot would jump to whatever lies behind the table.
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(Controller*, BOOL);
};
// Both counts include the IUnknown slots: 3 + 23 = 26 for the base interface, then 2 for
// Controller2, 8 for Controller3 and 2 for Controller4 make 38. A slot added or dropped above
// moves each one after it.
inline constexpr size_t kControllerSlots = 26, kController4Slots = 38;

// ICoreWebView2, the base interface.
struct CoreWebView2Vtbl {
  TV_IUNKNOWN_SLOTS(CoreWebView2);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(CoreWebView2*, Settings**);
  HRESULT(STDMETHODCALLTYPE* get_Source)(CoreWebView2*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* Navigate)(CoreWebView2*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* NavigateToString)(CoreWebView2*, LPCWSTR);
  // The pattern of the event pairs: add_ takes its own reference on the handler and writes a
  // token, and remove_ needs that same token. The host can release its reference right after a
  // successful add_.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(CoreWebView2*, NavigationStartingEventHandler*, EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)(CoreWebView2*, EventToken);
  Unused add_ContentLoading;
  Unused remove_ContentLoading;
  Unused add_SourceChanged;
  Unused remove_SourceChanged;
  Unused add_HistoryChanged;
  Unused remove_HistoryChanged;
  Unused add_NavigationCompleted;
  Unused remove_NavigationCompleted;
  // Subframes raise this event instead of NavigationStarting, but with the same handler type.
  // Nothing in the arguments declared here tells the two apart, so a host that treats them
  // differently needs two handler objects.
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)(CoreWebView2*, NavigationStartingEventHandler*,
                                                           EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_FrameNavigationStarting)(CoreWebView2*, EventToken);
  Unused add_FrameNavigationCompleted;
  Unused remove_FrameNavigationCompleted;
  Unused add_ScriptDialogOpening;
  Unused remove_ScriptDialogOpening;
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)(CoreWebView2*, PermissionRequestedEventHandler*, EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_PermissionRequested)(CoreWebView2*, EventToken);
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(CoreWebView2*, ProcessFailedEventHandler*, EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_ProcessFailed)(CoreWebView2*, EventToken);
  // Affects documents created from now on, not the one already loaded; WebView::addStartScript
  // promises both, so a host needs ExecuteScript beside it. Registration is asynchronous, and the
  // handler receives the id that RemoveScriptToExecuteOnDocumentCreated takes.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(CoreWebView2*, LPCWSTR, AddScriptCompletedHandler*);
  HRESULT(STDMETHODCALLTYPE* RemoveScriptToExecuteOnDocumentCreated)(CoreWebView2*, LPCWSTR);
  // Returns before the script has run; the result reaches the handler later as JSON text. The
  // handler may be null when nobody wants the result.
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(CoreWebView2*, LPCWSTR, ExecuteScriptCompletedHandler*);
  Unused CapturePreview;
  Unused Reload;
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(CoreWebView2*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(CoreWebView2*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(CoreWebView2*, WebMessageReceivedEventHandler*, EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_WebMessageReceived)(CoreWebView2*, EventToken);
  Unused CallDevToolsProtocolMethod;
  Unused get_BrowserProcessId;
  Unused get_CanGoBack;
  Unused get_CanGoForward;
  Unused GoBack;
  Unused GoForward;
  Unused GetDevToolsProtocolEventReceiver;
  Unused Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(CoreWebView2*, NewWindowRequestedEventHandler*, EventToken*);
  HRESULT(STDMETHODCALLTYPE* remove_NewWindowRequested)(CoreWebView2*, EventToken);
  Unused add_DocumentTitleChanged;
  Unused remove_DocumentTitleChanged;
  Unused get_DocumentTitle;
  Unused AddHostObjectToScript;
  Unused RemoveHostObjectFromScript;
  Unused OpenDevToolsWindow;
  Unused add_ContainsFullScreenElementChanged;
  Unused remove_ContainsFullScreenElementChanged;
  Unused get_ContainsFullScreenElement;
  Unused add_WebResourceRequested;
  Unused remove_WebResourceRequested;
  Unused AddWebResourceRequestedFilter;
  Unused RemoveWebResourceRequestedFilter;
  Unused add_WindowCloseRequested;
  Unused remove_WindowCloseRequested;
};

// ICoreWebView2Settings, with the slots ICoreWebView2Settings2 and 3 add
// (the same table; reach the later slots only through a QueryInterface for
// Settings3).
struct SettingsVtbl {
  TV_IUNKNOWN_SLOTS(Settings);
  // BOOL is a 32-bit int, so a getter writes four bytes: pass it the address of a BOOL, never that
  // of a C++ bool.
  HRESULT(STDMETHODCALLTYPE* get_IsScriptEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsScriptEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_IsWebMessageEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_AreDefaultScriptDialogsEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_IsStatusBarEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_AreDevToolsEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_AreDefaultContextMenusEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_AreHostObjectsAllowed)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_IsZoomControlEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_IsBuiltInErrorPageEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)(Settings*, BOOL);
  // Settings2
  Unused get_UserAgent;
  Unused put_UserAgent;
  // Settings3
  HRESULT(STDMETHODCALLTYPE* get_AreBrowserAcceleratorKeysEnabled)(Settings*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(Settings*, BOOL);
};
// 3 IUnknown slots and 9 get/put pairs make 21; one more pair each for Settings2 and Settings3
// makes 25. The user-agent placeholders keep the last pair at slots 23 and 24.
inline constexpr size_t kSettingsSlots = 21, kSettings3Slots = 25;

// ICoreWebView2WebMessageReceivedEventArgs.
struct WebMessageReceivedEventArgsVtbl {
  TV_IUNKNOWN_SLOTS(WebMessageReceivedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedEventArgs*, LPWSTR*);
  // If the page posts the string ok, this gives it with its JSON quotes, "ok", while
  // TryGetWebMessageAsString gives the bare ok. The latter fails when the page posted something
  // other than a string, for example an object.
  HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(WebMessageReceivedEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedEventArgs*, LPWSTR*);
};

// ICoreWebView2PermissionRequestedEventArgs.
struct PermissionRequestedEventArgsVtbl {
  TV_IUNKNOWN_SLOTS(PermissionRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(PermissionRequestedEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* get_PermissionKind)(PermissionRequestedEventArgs*, int32_t*);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(PermissionRequestedEventArgs*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* get_State)(PermissionRequestedEventArgs*, PermissionState*);
  // Must be set before Invoke returns, since the way to answer later, GetDeferral, is only a
  // placeholder here.
  HRESULT(STDMETHODCALLTYPE* put_State)(PermissionRequestedEventArgs*, PermissionState);
  Unused GetDeferral;
};

// ICoreWebView2ProcessFailedEventArgs.
struct ProcessFailedEventArgsVtbl {
  TV_IUNKNOWN_SLOTS(ProcessFailedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedEventArgs*, ProcessFailedKind*);
};

// ICoreWebView2NavigationStartingEventArgs (main frame and subframes alike).
struct NavigationStartingEventArgsVtbl {
  TV_IUNKNOWN_SLOTS(NavigationStartingEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NavigationStartingEventArgs*, BOOL*);
  // A redirect raises the event again with this TRUE and the same navigation id, so a check on
  // get_Uri sees each hop and not only the first address.
  HRESULT(STDMETHODCALLTYPE* get_IsRedirected)(NavigationStartingEventArgs*, BOOL*);
  Unused get_RequestHeaders;
  HRESULT(STDMETHODCALLTYPE* get_Cancel)(NavigationStartingEventArgs*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingEventArgs*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)(NavigationStartingEventArgs*, UINT64*);
};

// ICoreWebView2NewWindowRequestedEventArgs.
struct NewWindowRequestedEventArgsVtbl {
  TV_IUNKNOWN_SLOTS(NewWindowRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_NewWindow)(NewWindowRequestedEventArgs*, CoreWebView2*);
  HRESULT(STDMETHODCALLTYPE* get_NewWindow)(NewWindowRequestedEventArgs*, CoreWebView2**);
  // TRUE with no NewWindow set means that no window opens at all; left FALSE, the runtime opens
  // one of its own. It must be set before Invoke returns, as GetDeferral is a placeholder.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedEventArgs*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_Handled)(NewWindowRequestedEventArgs*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NewWindowRequestedEventArgs*, BOOL*);
  Unused GetDeferral;
  Unused get_WindowFeatures;
};

// The callbacks the runtime invokes: one Invoke after the IUnknown slots.
#define TV_HANDLER(Name, ...)                          \
  struct Name##Vtbl {                                  \
    TV_IUNKNOWN_SLOTS(Name);                           \
    HRESULT(STDMETHODCALLTYPE* Invoke)(Name*, __VA_ARGS__); \
  }

// Puts Invoke in slot 3, taking the handler itself, the HRESULT and the Environment. The pointer
// is of use only when the HRESULT is a success, and it is lent for the call: a host that keeps it
// must AddRef it.
TV_HANDLER(EnvironmentCompletedHandler, HRESULT, Environment*);
TV_HANDLER(ControllerCompletedHandler, HRESULT, Controller*);
// Event handlers get the sender and the event's arguments in place of an HRESULT. The arguments
// object is lent for the length of Invoke, so copy out what is needed later.
TV_HANDLER(WebMessageReceivedEventHandler, CoreWebView2*, WebMessageReceivedEventArgs*);
TV_HANDLER(ExecuteScriptCompletedHandler, HRESULT, LPCWSTR);
TV_HANDLER(AddScriptCompletedHandler, HRESULT, LPCWSTR);
TV_HANDLER(PermissionRequestedEventHandler, CoreWebView2*, PermissionRequestedEventArgs*);
TV_HANDLER(ProcessFailedEventHandler, CoreWebView2*, ProcessFailedEventArgs*);
TV_HANDLER(NavigationStartingEventHandler, CoreWebView2*, NavigationStartingEventArgs*);
TV_HANDLER(NewWindowRequestedEventHandler, CoreWebView2*, NewWindowRequestedEventArgs*);

#undef TV_HANDLER
#undef TV_INTERFACE

// The runtime library's export that creates an environment (the Evergreen
// runtime is type 0): (undocumented flag, runtime type, user data folder,
// environment options or null, completion handler).
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(BOOL, int32_t, LPCWSTR, Unknown*,
                                                               EnvironmentCompletedHandler*);
// A narrow string because GetProcAddress takes export names in that form. The address it returns
// is cast to CreateEnvironmentInternalFn, and nothing checks that signature against the library.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

// ---- interface identifiers ---------------------------------------------------
inline constexpr Iid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Iid kIidEnvironment{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr Iid kIidController{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr Iid kIidCoreWebView2{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// Has no struct of its own: query a Controller with this identifier and use the result as a
// Controller with all 38 slots. The result is a further reference to release; a runtime without
// the interface answers E_NOINTERFACE.
inline constexpr Iid kIidController4{0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr Iid kIidSettings{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr Iid kIidSettings3{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr Iid kIidWebMessageReceivedEventArgs{
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr Iid kIidPermissionRequestedEventArgs{
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr Iid kIidProcessFailedEventArgs{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
// Handler identifiers are for the host's own objects, whose QueryInterface has to answer to the
// matching one and to kIidUnknown.
inline constexpr Iid kIidProcessFailedEventHandler{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr Iid kIidNavigationStartingEventArgs{
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr Iid kIidNavigationStartingEventHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr Iid kIidNewWindowRequestedEventArgs{
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr Iid kIidNewWindowRequestedEventHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr Iid kIidEnvironmentCompletedHandler{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr Iid kIidControllerCompletedHandler{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr Iid kIidWebMessageReceivedEventHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr Iid kIidExecuteScriptCompletedHandler{
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr Iid kIidAddScriptCompletedHandler{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr Iid kIidPermissionRequestedEventHandler{
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};

// The identifier each declared interface answers to.
template <class I> inline constexpr const Iid& kIidOf = kIidUnknown;
// Lets generic code find the identifier from the type alone. A type with no line here falls back
// to kIidUnknown, to which each COM object answers, so a query would succeed and its result be
// read through the wrong table: give each new interface its own line.
template <> inline constexpr const Iid& kIidOf<Environment> = kIidEnvironment;
// Stands for the base interface only. Controller4 shares this struct, so a query for the later
// slots must name kIidController4 itself; the same goes for Settings and kIidSettings3.
template <> inline constexpr const Iid& kIidOf<Controller> = kIidController;
template <> inline constexpr const Iid& kIidOf<CoreWebView2> = kIidCoreWebView2;
template <> inline constexpr const Iid& kIidOf<Settings> = kIidSettings;
template <> inline constexpr const Iid& kIidOf<WebMessageReceivedEventArgs> = kIidWebMessageReceivedEventArgs;
template <> inline constexpr const Iid& kIidOf<PermissionRequestedEventArgs> = kIidPermissionRequestedEventArgs;
template <> inline constexpr const Iid& kIidOf<ProcessFailedEventArgs> = kIidProcessFailedEventArgs;
template <> inline constexpr const Iid& kIidOf<ProcessFailedEventHandler> = kIidProcessFailedEventHandler;
template <> inline constexpr const Iid& kIidOf<NavigationStartingEventArgs> = kIidNavigationStartingEventArgs;
template <> inline constexpr const Iid& kIidOf<NavigationStartingEventHandler> = kIidNavigationStartingEventHandler;
template <> inline constexpr const Iid& kIidOf<NewWindowRequestedEventArgs> = kIidNewWindowRequestedEventArgs;
template <> inline constexpr const Iid& kIidOf<NewWindowRequestedEventHandler> = kIidNewWindowRequestedEventHandler;
template <> inline constexpr const Iid& kIidOf<EnvironmentCompletedHandler> = kIidEnvironmentCompletedHandler;
template <> inline constexpr const Iid& kIidOf<ControllerCompletedHandler> = kIidControllerCompletedHandler;
template <> inline constexpr const Iid& kIidOf<WebMessageReceivedEventHandler> = kIidWebMessageReceivedEventHandler;
template <> inline constexpr const Iid& kIidOf<ExecuteScriptCompletedHandler> = kIidExecuteScriptCompletedHandler;
template <> inline constexpr const Iid& kIidOf<AddScriptCompletedHandler> = kIidAddScriptCompletedHandler;
template <> inline constexpr const Iid& kIidOf<PermissionRequestedEventHandler> = kIidPermissionRequestedEventHandler;

}  // namespace tv::webview2

#include "shell/webview2_abi_check.h"
