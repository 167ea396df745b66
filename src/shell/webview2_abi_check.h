// Compile-time checks of webview2_abi.h: every slot at its published index
// (zero-based; offset = index x pointer size), every table of its published
// length, and every identifier against its published text form.
#pragma once

#include <cstddef>
#include <string_view>

#include "sys/com_slots.h"

namespace tv::webview2::abi_check {

// Being constexpr, it lets the comparisons below run in the compiler and leaves no cost at run
// time.
constexpr Iid parse(std::string_view s) { return parseGuid(s); }

static_assert(parse("00000000-0000-0000-C000-000000000046") == kIidUnknown);
static_assert(parse("b96d755e-0319-4e92-a296-23436f46a1fc") == kIidEnvironment);
static_assert(parse("4d00c0d1-9434-4eb6-8078-8697a560334f") == kIidController);
static_assert(parse("76eceacb-0462-4d94-ac83-423a6793775e") == kIidCoreWebView2);
static_assert(parse("97d418d5-a426-4e49-a151-e1a10f327d9e") == kIidController4);
static_assert(parse("e562e4f0-d7fa-43ac-8d71-c05150499f00") == kIidSettings);
static_assert(parse("fdb5ab74-af33-4854-84f0-0a631deb5eba") == kIidSettings3);
static_assert(parse("0f99a40c-e962-4207-9e92-e3d542eff849") == kIidWebMessageReceivedEventArgs);
static_assert(parse("973ae2ef-ff18-4894-8fb2-3c758f046810") == kIidPermissionRequestedEventArgs);
static_assert(parse("8155A9A4-1474-4A86-8CAE-151B0FA6B8CA") == kIidProcessFailedEventArgs);
static_assert(parse("79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1") == kIidProcessFailedEventHandler);
static_assert(parse("5b495469-e119-438a-9b18-7604f25f2e49") == kIidNavigationStartingEventArgs);
static_assert(parse("9adbe429-f36d-432b-9ddc-f8881fbd76e3") == kIidNavigationStartingEventHandler);
static_assert(parse("34acb11c-fc37-4418-9132-f9c21d1eafb9") == kIidNewWindowRequestedEventArgs);
static_assert(parse("d4c185fe-c81c-4989-97af-2d3fa7ab5651") == kIidNewWindowRequestedEventHandler);
static_assert(parse("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d") == kIidEnvironmentCompletedHandler);
static_assert(parse("6c4819f3-c9b7-4260-8127-c9f5bde7f68c") == kIidControllerCompletedHandler);
static_assert(parse("57213f19-00e6-49fa-8e07-898ea01ecbd2") == kIidWebMessageReceivedEventHandler);
static_assert(parse("49511172-cc67-4bca-9923-137112f4c4cc") == kIidExecuteScriptCompletedHandler);
static_assert(parse("b99369f3-9b11-47b5-bc6f-8e7895fcea17") == kIidAddScriptCompletedHandler);
static_assert(parse("15e1c6a3-c72a-4df3-91d7-d097fbec6bfd") == kIidPermissionRequestedEventHandler);


TV_COM_UNKNOWN(UnknownVtbl);
// The plain IUnknown table has slots 0 to 2 and so a length of 3, which is 24 bytes with 8-byte
// pointers.
TV_COM_SLOTS(UnknownVtbl, 3);

TV_COM_UNKNOWN(EnvironmentVtbl);
// Slots 0 to 2 belong to IUnknown, so an interface's own methods begin at index 3, at offset 24
// with 8-byte pointers and 12 with 4-byte ones.
TV_COM_SLOT(EnvironmentVtbl, CreateCoreWebView2Controller, 3);
// Placeholders are checked like called slots. One left out would shift each slot after it, and the
// name in the failing line shows where the shift begins.
TV_COM_SLOT(EnvironmentVtbl, CreateWebResourceResponse, 4);
TV_COM_SLOT(EnvironmentVtbl, get_BrowserVersionString, 5);
TV_COM_SLOT(EnvironmentVtbl, add_NewBrowserVersionAvailable, 6);
TV_COM_SLOT(EnvironmentVtbl, remove_NewBrowserVersionAvailable, 7);
// The length is one more than the last index, here 7 + 1. It covers what the index checks cannot
// see: a member added after the last checked one.
TV_COM_SLOTS(EnvironmentVtbl, 8);

TV_COM_UNKNOWN(ControllerVtbl);
TV_COM_SLOT(ControllerVtbl, get_IsVisible, 3);
TV_COM_SLOT(ControllerVtbl, put_IsVisible, 4);
TV_COM_SLOT(ControllerVtbl, get_Bounds, 5);
TV_COM_SLOT(ControllerVtbl, put_Bounds, 6);
TV_COM_SLOT(ControllerVtbl, get_ZoomFactor, 7);
TV_COM_SLOT(ControllerVtbl, put_ZoomFactor, 8);
TV_COM_SLOT(ControllerVtbl, add_ZoomFactorChanged, 9);
TV_COM_SLOT(ControllerVtbl, remove_ZoomFactorChanged, 10);
TV_COM_SLOT(ControllerVtbl, SetBoundsAndZoomFactor, 11);
TV_COM_SLOT(ControllerVtbl, MoveFocus, 12);
TV_COM_SLOT(ControllerVtbl, add_MoveFocusRequested, 13);
TV_COM_SLOT(ControllerVtbl, remove_MoveFocusRequested, 14);
TV_COM_SLOT(ControllerVtbl, add_GotFocus, 15);
TV_COM_SLOT(ControllerVtbl, remove_GotFocus, 16);
TV_COM_SLOT(ControllerVtbl, add_LostFocus, 17);
TV_COM_SLOT(ControllerVtbl, remove_LostFocus, 18);
TV_COM_SLOT(ControllerVtbl, add_AcceleratorKeyPressed, 19);
TV_COM_SLOT(ControllerVtbl, remove_AcceleratorKeyPressed, 20);
TV_COM_SLOT(ControllerVtbl, get_ParentWindow, 21);
TV_COM_SLOT(ControllerVtbl, put_ParentWindow, 22);
TV_COM_SLOT(ControllerVtbl, NotifyParentWindowPositionChanged, 23);
TV_COM_SLOT(ControllerVtbl, Close, 24);
TV_COM_SLOT(ControllerVtbl, get_CoreWebView2, 25);
TV_COM_SLOT(ControllerVtbl, get_DefaultBackgroundColor, 26);
TV_COM_SLOT(ControllerVtbl, put_DefaultBackgroundColor, 27);
TV_COM_SLOT(ControllerVtbl, get_RasterizationScale, 28);
TV_COM_SLOT(ControllerVtbl, put_RasterizationScale, 29);
TV_COM_SLOT(ControllerVtbl, get_ShouldDetectMonitorScaleChanges, 30);
TV_COM_SLOT(ControllerVtbl, put_ShouldDetectMonitorScaleChanges, 31);
TV_COM_SLOT(ControllerVtbl, add_RasterizationScaleChanged, 32);
TV_COM_SLOT(ControllerVtbl, remove_RasterizationScaleChanged, 33);
TV_COM_SLOT(ControllerVtbl, get_BoundsMode, 34);
TV_COM_SLOT(ControllerVtbl, put_BoundsMode, 35);
TV_COM_SLOT(ControllerVtbl, get_AllowExternalDrop, 36);
TV_COM_SLOT(ControllerVtbl, put_AllowExternalDrop, 37);
TV_COM_SLOTS(ControllerVtbl, 38);
static_assert(kControllerSlots == 26 && kController4Slots == 38);
static_assert(offsetof(ControllerVtbl, get_DefaultBackgroundColor) == kControllerSlots * sizeof(void*));

TV_COM_UNKNOWN(CoreWebView2Vtbl);
// CoreWebView2's table is the longest here, and its called slots lie between long runs of
// placeholders, where a miscount is easy to make and hard to see.
TV_COM_SLOT(CoreWebView2Vtbl, get_Settings, 3);
TV_COM_SLOT(CoreWebView2Vtbl, get_Source, 4);
TV_COM_SLOT(CoreWebView2Vtbl, Navigate, 5);
TV_COM_SLOT(CoreWebView2Vtbl, NavigateToString, 6);
TV_COM_SLOT(CoreWebView2Vtbl, add_NavigationStarting, 7);
TV_COM_SLOT(CoreWebView2Vtbl, remove_NavigationStarting, 8);
TV_COM_SLOT(CoreWebView2Vtbl, add_ContentLoading, 9);
TV_COM_SLOT(CoreWebView2Vtbl, remove_ContentLoading, 10);
TV_COM_SLOT(CoreWebView2Vtbl, add_SourceChanged, 11);
TV_COM_SLOT(CoreWebView2Vtbl, remove_SourceChanged, 12);
TV_COM_SLOT(CoreWebView2Vtbl, add_HistoryChanged, 13);
TV_COM_SLOT(CoreWebView2Vtbl, remove_HistoryChanged, 14);
TV_COM_SLOT(CoreWebView2Vtbl, add_NavigationCompleted, 15);
TV_COM_SLOT(CoreWebView2Vtbl, remove_NavigationCompleted, 16);
TV_COM_SLOT(CoreWebView2Vtbl, add_FrameNavigationStarting, 17);
TV_COM_SLOT(CoreWebView2Vtbl, remove_FrameNavigationStarting, 18);
TV_COM_SLOT(CoreWebView2Vtbl, add_FrameNavigationCompleted, 19);
TV_COM_SLOT(CoreWebView2Vtbl, remove_FrameNavigationCompleted, 20);
TV_COM_SLOT(CoreWebView2Vtbl, add_ScriptDialogOpening, 21);
TV_COM_SLOT(CoreWebView2Vtbl, remove_ScriptDialogOpening, 22);
// Eight add/remove pairs fill slots 7 to 22, so this one comes at 7 + 16 = 23.
TV_COM_SLOT(CoreWebView2Vtbl, add_PermissionRequested, 23);
TV_COM_SLOT(CoreWebView2Vtbl, remove_PermissionRequested, 24);
TV_COM_SLOT(CoreWebView2Vtbl, add_ProcessFailed, 25);
TV_COM_SLOT(CoreWebView2Vtbl, remove_ProcessFailed, 26);
TV_COM_SLOT(CoreWebView2Vtbl, AddScriptToExecuteOnDocumentCreated, 27);
TV_COM_SLOT(CoreWebView2Vtbl, RemoveScriptToExecuteOnDocumentCreated, 28);
// With 8-byte pointers this is offset 29 x 8 = 232. ExecuteScript and its neighbours take similar
// arguments, so a shift by one could call the wrong method without an obvious crash.
TV_COM_SLOT(CoreWebView2Vtbl, ExecuteScript, 29);
TV_COM_SLOT(CoreWebView2Vtbl, CapturePreview, 30);
TV_COM_SLOT(CoreWebView2Vtbl, Reload, 31);
TV_COM_SLOT(CoreWebView2Vtbl, PostWebMessageAsJson, 32);
TV_COM_SLOT(CoreWebView2Vtbl, PostWebMessageAsString, 33);
// Follows directly on the two PostWebMessage methods, which carry messages the other way, from
// host to page.
TV_COM_SLOT(CoreWebView2Vtbl, add_WebMessageReceived, 34);
TV_COM_SLOT(CoreWebView2Vtbl, remove_WebMessageReceived, 35);
// From here to slot 60 the table holds placeholders only. These lines guard the order and the
// length, not a call made today, and they matter once one of the slots gets a real signature.
TV_COM_SLOT(CoreWebView2Vtbl, CallDevToolsProtocolMethod, 36);
TV_COM_SLOT(CoreWebView2Vtbl, get_BrowserProcessId, 37);
TV_COM_SLOT(CoreWebView2Vtbl, get_CanGoBack, 38);
TV_COM_SLOT(CoreWebView2Vtbl, get_CanGoForward, 39);
TV_COM_SLOT(CoreWebView2Vtbl, GoBack, 40);
TV_COM_SLOT(CoreWebView2Vtbl, GoForward, 41);
TV_COM_SLOT(CoreWebView2Vtbl, GetDevToolsProtocolEventReceiver, 42);
TV_COM_SLOT(CoreWebView2Vtbl, Stop, 43);
TV_COM_SLOT(CoreWebView2Vtbl, add_NewWindowRequested, 44);
TV_COM_SLOT(CoreWebView2Vtbl, remove_NewWindowRequested, 45);
TV_COM_SLOT(CoreWebView2Vtbl, add_DocumentTitleChanged, 46);
TV_COM_SLOT(CoreWebView2Vtbl, remove_DocumentTitleChanged, 47);
TV_COM_SLOT(CoreWebView2Vtbl, get_DocumentTitle, 48);
TV_COM_SLOT(CoreWebView2Vtbl, AddHostObjectToScript, 49);
TV_COM_SLOT(CoreWebView2Vtbl, RemoveHostObjectFromScript, 50);
TV_COM_SLOT(CoreWebView2Vtbl, OpenDevToolsWindow, 51);
TV_COM_SLOT(CoreWebView2Vtbl, add_ContainsFullScreenElementChanged, 52);
TV_COM_SLOT(CoreWebView2Vtbl, remove_ContainsFullScreenElementChanged, 53);
TV_COM_SLOT(CoreWebView2Vtbl, get_ContainsFullScreenElement, 54);
TV_COM_SLOT(CoreWebView2Vtbl, add_WebResourceRequested, 55);
TV_COM_SLOT(CoreWebView2Vtbl, remove_WebResourceRequested, 56);
TV_COM_SLOT(CoreWebView2Vtbl, AddWebResourceRequestedFilter, 57);
TV_COM_SLOT(CoreWebView2Vtbl, RemoveWebResourceRequestedFilter, 58);
TV_COM_SLOT(CoreWebView2Vtbl, add_WindowCloseRequested, 59);
TV_COM_SLOT(CoreWebView2Vtbl, remove_WindowCloseRequested, 60);
// Slots 0 to 60 make 61. A later version of the interface would continue at index 61.
TV_COM_SLOTS(CoreWebView2Vtbl, 61);

TV_COM_UNKNOWN(SettingsVtbl);
// Getters have odd indices and setters even ones throughout this table. Were a pair swapped, a put
// call would reach the getter, and the runtime would take the BOOL, 0 or 1, for the address to
// write to.
TV_COM_SLOT(SettingsVtbl, get_IsScriptEnabled, 3);
TV_COM_SLOT(SettingsVtbl, put_IsScriptEnabled, 4);
TV_COM_SLOT(SettingsVtbl, get_IsWebMessageEnabled, 5);
TV_COM_SLOT(SettingsVtbl, put_IsWebMessageEnabled, 6);
TV_COM_SLOT(SettingsVtbl, get_AreDefaultScriptDialogsEnabled, 7);
TV_COM_SLOT(SettingsVtbl, put_AreDefaultScriptDialogsEnabled, 8);
TV_COM_SLOT(SettingsVtbl, get_IsStatusBarEnabled, 9);
TV_COM_SLOT(SettingsVtbl, put_IsStatusBarEnabled, 10);
TV_COM_SLOT(SettingsVtbl, get_AreDevToolsEnabled, 11);
TV_COM_SLOT(SettingsVtbl, put_AreDevToolsEnabled, 12);
TV_COM_SLOT(SettingsVtbl, get_AreDefaultContextMenusEnabled, 13);
TV_COM_SLOT(SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
TV_COM_SLOT(SettingsVtbl, get_AreHostObjectsAllowed, 15);
TV_COM_SLOT(SettingsVtbl, put_AreHostObjectsAllowed, 16);
TV_COM_SLOT(SettingsVtbl, get_IsZoomControlEnabled, 17);
TV_COM_SLOT(SettingsVtbl, put_IsZoomControlEnabled, 18);
TV_COM_SLOT(SettingsVtbl, get_IsBuiltInErrorPageEnabled, 19);
// Index 20 closes the base interface; the numbering runs on without a gap because COM interface
// versions extend the table of the one before.
TV_COM_SLOT(SettingsVtbl, put_IsBuiltInErrorPageEnabled, 20);
// First slot of Settings2, which the host does not call but must step over.
TV_COM_SLOT(SettingsVtbl, get_UserAgent, 21);
TV_COM_SLOT(SettingsVtbl, put_UserAgent, 22);
// First slot of Settings3, at 21 + 2 = 23.
TV_COM_SLOT(SettingsVtbl, get_AreBrowserAcceleratorKeysEnabled, 23);
TV_COM_SLOT(SettingsVtbl, put_AreBrowserAcceleratorKeysEnabled, 24);
TV_COM_SLOTS(SettingsVtbl, 25);
// Ties the two named lengths to the literal numbers used in the checks above, so that neither can
// be changed alone.
static_assert(kSettingsSlots == 21 && kSettings3Slots == 25);
// Shows that the base part ends exactly where Settings2 begins: index 21, offset 168 with 8-byte
// pointers. A slot put into the wrong part would break this.
static_assert(offsetof(SettingsVtbl, get_UserAgent) == kSettingsSlots * sizeof(void*));

TV_COM_UNKNOWN(WebMessageReceivedEventArgsVtbl);
TV_COM_SLOT(WebMessageReceivedEventArgsVtbl, get_Source, 3);
TV_COM_SLOT(WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson, 4);
// The JSON and string getters have the same signature, so the compiler would accept them in either
// order; only the index tells them apart.
TV_COM_SLOT(WebMessageReceivedEventArgsVtbl, TryGetWebMessageAsString, 5);
TV_COM_SLOTS(WebMessageReceivedEventArgsVtbl, 6);

TV_COM_UNKNOWN(PermissionRequestedEventArgsVtbl);
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, get_Uri, 3);
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, get_PermissionKind, 4);
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, get_IsUserInitiated, 5);
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, get_State, 6);
// Getter and setter of the state stand next to each other at 6 and 7. One takes a pointer and the
// other a value, so an exchange would make the runtime write to address 0, 1 or 2.
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, put_State, 7);
TV_COM_SLOT(PermissionRequestedEventArgsVtbl, GetDeferral, 8);
TV_COM_SLOTS(PermissionRequestedEventArgsVtbl, 9);

TV_COM_UNKNOWN(NavigationStartingEventArgsVtbl);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_Uri, 3);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_IsUserInitiated, 4);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_IsRedirected, 5);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_RequestHeaders, 6);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_Cancel, 7);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, put_Cancel, 8);
TV_COM_SLOT(NavigationStartingEventArgsVtbl, get_NavigationId, 9);
TV_COM_SLOTS(NavigationStartingEventArgsVtbl, 10);

TV_COM_UNKNOWN(NewWindowRequestedEventArgsVtbl);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, get_Uri, 3);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, put_NewWindow, 4);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, get_NewWindow, 5);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, put_Handled, 6);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, get_Handled, 7);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, get_IsUserInitiated, 8);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, GetDeferral, 9);
TV_COM_SLOT(NewWindowRequestedEventArgsVtbl, get_WindowFeatures, 10);
TV_COM_SLOTS(NewWindowRequestedEventArgsVtbl, 11);

TV_COM_UNKNOWN(ProcessFailedEventArgsVtbl);
TV_COM_SLOT(ProcessFailedEventArgsVtbl, get_ProcessFailedKind, 3);
TV_COM_SLOTS(ProcessFailedEventArgsVtbl, 4);

#define TV_HANDLER_SLOTS(V) \
  TV_COM_UNKNOWN(V);            \
  TV_COM_SLOT(V, Invoke, 3);    \
  TV_COM_SLOTS(V, 4)
TV_HANDLER_SLOTS(EnvironmentCompletedHandlerVtbl);
TV_HANDLER_SLOTS(ControllerCompletedHandlerVtbl);
TV_HANDLER_SLOTS(WebMessageReceivedEventHandlerVtbl);
TV_HANDLER_SLOTS(ExecuteScriptCompletedHandlerVtbl);
TV_HANDLER_SLOTS(AddScriptCompletedHandlerVtbl);
TV_HANDLER_SLOTS(PermissionRequestedEventHandlerVtbl);
TV_HANDLER_SLOTS(ProcessFailedEventHandlerVtbl);
TV_HANDLER_SLOTS(NavigationStartingEventHandlerVtbl);
TV_HANDLER_SLOTS(NewWindowRequestedEventHandlerVtbl);

// An interface pointer is the address of a pointer to its table.
static_assert(sizeof(CoreWebView2) == sizeof(void*) && offsetof(CoreWebView2, vtbl) == 0);
// The runtime reads and writes these as 32-bit values, some through a pointer. A wider enum would
// have only half of its bytes filled by get_State or get_ProcessFailedKind.
static_assert(sizeof(MoveFocusReason) == 4 && sizeof(PermissionState) == 4 && sizeof(ProcessFailedKind) == 4);
// These numbers come from the runtime at run time, so an enumerator inserted in the middle would
// give the later ones a wrong meaning without any compiler error.
static_assert(kBrowserProcessExited == 0 && kRenderProcessExited == 1 && kRenderProcessUnresponsive == 2 &&
              kFrameRenderProcessExited == 3 && kUtilityProcessExited == 4 && kGpuProcessExited == 6 &&
              kUnknownProcessExited == 9);
// The tables rely on the sizes windows.h gives these types. RECT is four LONGs of 4 bytes, 16 in
// all; with an 8-byte long, as on 64-bit Linux, it would be 32 and put_Bounds would pass a
// different layout.
static_assert(sizeof(RECT) == 16 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(ULONG) == 4);

#undef TV_HANDLER_SLOTS

}  // namespace tv::webview2::abi_check
