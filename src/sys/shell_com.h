// The desktop shell's COM interfaces through which an elevated program has
// the signed-in user's Explorer open a link, declared by hand so that the
// same declarations serve the real Windows and the simulation. Each interface
// is a pointer to a table of function pointers, slot by slot in the order of
// exdisp.h, shldisp.h, shobjidl.h and servprov.h; only the slots we call are
// typed, the others are placeholders of the right position. Every slot
// offset is checked below; the identifiers and slots are compared with
// mingw-w64's own headers by the Windows build's layout check.
//
// 64-bit only: there the Windows calling convention of COM methods
// (__stdcall) is the one convention, so no attribute is needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/com_slots.h"
#include "sys/guid.h"

namespace tv::sys::com {

static_assert(sizeof(void*) == 8, "declared for 64-bit Windows");

using HResult = int32_t;
// A BSTR: UTF-16 text whose byte length is kept in the four bytes before
// it; only SysAllocString makes one and only SysFreeString frees it.
using Bstr = char16_t*;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106u);   // RPC_E_CHANGED_MODE
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0u);  // CO_E_NOTINITIALIZED
inline constexpr HResult kRegdbEClassNotReg = static_cast<HResult>(0x80040154u);  // REGDB_E_CLASSNOTREG
inline constexpr HResult kClassENoAggregation = static_cast<HResult>(0x80040110u);  // CLASS_E_NOAGGREGATION
inline constexpr HResult kCoEServerExecFailure = static_cast<HResult>(0x80080005u);  // CO_E_SERVER_EXEC_FAILURE
inline constexpr HResult kDispEParamNotFound = static_cast<HResult>(0x80020004u);   // DISP_E_PARAMNOTFOUND

inline constexpr uint32_t kCoinitApartmentThreaded = 0x2;  // COINIT_APARTMENTTHREADED
inline constexpr uint32_t kCoinitDisableOle1Dde = 0x4;     // COINIT_DISABLE_OLE1DDE
inline constexpr uint32_t kCoinitSpeedOverMemory = 0x8;    // COINIT_SPEED_OVER_MEMORY
inline constexpr uint32_t kClsctxInprocServer = 0x1;       // CLSCTX_INPROC_SERVER
inline constexpr uint32_t kClsctxLocalServer = 0x4;        // CLSCTX_LOCAL_SERVER

inline constexpr int32_t kCsidlDesktop = 0;       // CSIDL_DESKTOP
inline constexpr int32_t kSwcExplorer = 0;        // ShellWindowTypeConstants
inline constexpr int32_t kSwcBrowser = 1;
inline constexpr int32_t kSwc3rdParty = 2;
inline constexpr int32_t kSwcCallback = 4;
inline constexpr int32_t kSwcDesktop = 8;
inline constexpr int32_t kSwfoNeedDispatch = 1;   // ShellWindowFindWindowOptions
inline constexpr uint32_t kSvgioBackground = 0;   // SVGIO_BACKGROUND
inline constexpr uint32_t kSvgioTypeMask = 0xF;   // SVGIO_TYPE_MASK

// VARTYPE values.
inline constexpr uint16_t kVtEmpty = 0;
inline constexpr uint16_t kVtI2 = 2;
inline constexpr uint16_t kVtI4 = 3;
inline constexpr uint16_t kVtBstr = 8;
inline constexpr uint16_t kVtError = 10;

// VARIANT: a type, three reserved words and sixteen bytes of value (the
// widest member is a record reference of two pointers). Passed by value it
// stays a plain record, as the callee expects.
struct Variant {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    int32_t scode;
    Bstr bstrVal;
    void* record[2];
  };
};
static_assert(sizeof(Variant) == 24 && alignof(Variant) == 8);
static_assert(offsetof(Variant, lVal) == 8 && offsetof(Variant, bstrVal) == 8);

inline constexpr Guid kIidUnknown = parseGuid("00000000-0000-0000-C000-000000000046");
inline constexpr Guid kIidDispatch = parseGuid("00020400-0000-0000-C000-000000000046");
inline constexpr Guid kIidOleWindow = parseGuid("00000114-0000-0000-C000-000000000046");
inline constexpr Guid kClsidShellWindows = parseGuid("9BA05972-F6A8-11CF-A442-00A0C90A8F39");
inline constexpr Guid kIidShellWindows = parseGuid("85CB6900-4D95-11CF-960C-0080C7F4EE85");
inline constexpr Guid kIidServiceProvider = parseGuid("6D5140C1-7436-11CE-8034-00AA006009FA");
inline constexpr Guid kSidSTopLevelBrowser = parseGuid("4C96BE40-915C-11CF-99D3-00AA004AE837");
inline constexpr Guid kIidShellBrowser = parseGuid("000214E2-0000-0000-C000-000000000046");
inline constexpr Guid kIidShellView = parseGuid("000214E3-0000-0000-C000-000000000046");
inline constexpr Guid kIidShellFolderViewDual = parseGuid("E7A1AF80-4D96-11CF-960C-0080C7F4EE85");
inline constexpr Guid kIidShellDispatch = parseGuid("D8F015C0-C278-11CE-A49E-444553540000");
inline constexpr Guid kIidShellDispatch2 = parseGuid("A4C6892C-3BA9-11D2-9DEA-00C04FB16162");

// A slot we never call: only its position matters.
using Unused = void*;

#define TV_COM_INTERFACE(Name) \
  struct Name##Vtbl;           \
  struct Name {                \
    const Name##Vtbl* vtbl;    \
  }

#define TV_COM_UNKNOWN_SLOTS(Self)                               \
  HResult (*QueryInterface)(Self*, const Guid*, void**);         \
  uint32_t (*AddRef)(Self*);                                     \
  uint32_t (*Release)(Self*)

#define TV_COM_DISPATCH_SLOTS(Self) \
  TV_COM_UNKNOWN_SLOTS(Self);       \
  Unused GetTypeInfoCount;          \
  Unused GetTypeInfo;               \
  Unused GetIDsOfNames;             \
  Unused Invoke

#define TV_COM_OLEWINDOW_SLOTS(Self) \
  TV_COM_UNKNOWN_SLOTS(Self);        \
  Unused GetWindow;                  \
  Unused ContextSensitiveHelp

TV_COM_INTERFACE(Unknown);
TV_COM_INTERFACE(Dispatch);
TV_COM_INTERFACE(ShellWindows);
TV_COM_INTERFACE(ServiceProvider);
TV_COM_INTERFACE(ShellBrowser);
TV_COM_INTERFACE(ShellView);
TV_COM_INTERFACE(ShellFolderViewDual);
TV_COM_INTERFACE(ShellDispatch2);

struct UnknownVtbl {
  TV_COM_UNKNOWN_SLOTS(Unknown);
};

struct DispatchVtbl {
  TV_COM_DISPATCH_SLOTS(Dispatch);
};

// IShellWindows (exdisp.h).
struct ShellWindowsVtbl {
  TV_COM_DISPATCH_SLOTS(ShellWindows);
  Unused get_Count;
  Unused Item;
  Unused _NewEnum;
  Unused Register;
  Unused RegisterPending;
  Unused Revoke;
  Unused OnNavigate;
  Unused OnActivated;
  // location, location root, SWC_* class, [out] window (a LONG), SWFO_*
  // options, [out] the window's automation object.
  HResult (*FindWindowSW)(ShellWindows*, Variant*, Variant*, int32_t, int32_t*, int32_t, Dispatch**);
  Unused OnCreated;
  Unused ProcessAttachDetach;
};

// IServiceProvider (servprov.h).
struct ServiceProviderVtbl {
  TV_COM_UNKNOWN_SLOTS(ServiceProvider);
  HResult (*QueryService)(ServiceProvider*, const Guid*, const Guid*, void**);
};

// IShellBrowser (shobjidl.h), after IOleWindow's two slots.
struct ShellBrowserVtbl {
  TV_COM_OLEWINDOW_SLOTS(ShellBrowser);
  Unused InsertMenusSB;
  Unused SetMenuSB;
  Unused RemoveMenusSB;
  Unused SetStatusTextSB;
  Unused EnableModelessSB;
  Unused TranslateAcceleratorSB;
  Unused BrowseObject;
  Unused GetViewStateStream;
  Unused GetControlWindow;
  Unused SendControlMsg;
  HResult (*QueryActiveShellView)(ShellBrowser*, ShellView**);
  Unused OnViewWindowActive;
  Unused SetToolbarItems;
};

// IShellView (shobjidl.h), after IOleWindow's two slots.
struct ShellViewVtbl {
  TV_COM_OLEWINDOW_SLOTS(ShellView);
  Unused TranslateAccelerator;
  Unused EnableModeless;
  Unused UIActivate;
  Unused Refresh;
  Unused CreateViewWindow;
  Unused DestroyViewWindow;
  Unused GetCurrentInfo;
  Unused AddPropertySheetPages;
  Unused SaveViewState;
  Unused SelectItem;
  // SVGIO_* item, interface, [out] object.
  HResult (*GetItemObject)(ShellView*, uint32_t, const Guid*, void**);
};

// IShellFolderViewDual (shldisp.h).
struct ShellFolderViewDualVtbl {
  TV_COM_DISPATCH_SLOTS(ShellFolderViewDual);
  HResult (*get_Application)(ShellFolderViewDual*, Dispatch**);
  Unused get_Parent;
  Unused get_Folder;
  Unused SelectedItems;
  Unused get_FocusedItem;
  Unused SelectItem;
  Unused PopupItemMenu;
  Unused get_Script;
  Unused get_ViewOptions;
};

// IShellDispatch2 (shldisp.h): IShellDispatch's slots, then its own.
struct ShellDispatch2Vtbl {
  TV_COM_DISPATCH_SLOTS(ShellDispatch2);
  Unused get_Application;
  Unused get_Parent;
  Unused NameSpace;
  Unused BrowseForFolder;
  Unused Windows;
  Unused Open;
  Unused Explore;
  Unused MinimizeAll;
  Unused UndoMinimizeALL;
  Unused FileRun;
  Unused CascadeWindows;
  Unused TileVertically;
  Unused TileHorizontally;
  Unused ShutdownWindows;
  Unused Suspend;
  Unused EjectPC;
  Unused SetTime;
  Unused TrayProperties;
  Unused Help;
  Unused FindFiles;
  Unused FindComputer;
  Unused RefreshMenu;
  Unused ControlPanelItem;
  Unused IsRestricted;
  // file, parameters, folder, verb, show command: the VARIANTs by value.
  HResult (*ShellExecute)(ShellDispatch2*, Bstr, Variant, Variant, Variant, Variant);
  Unused FindPrinter;
  Unused GetSystemInformation;
  Unused ServiceStart;
  Unused ServiceStop;
  Unused IsServiceRunning;
  Unused CanStartStopService;
  Unused ShowBrowserBar;
};

#undef TV_COM_OLEWINDOW_SLOTS
#undef TV_COM_DISPATCH_SLOTS
#undef TV_COM_UNKNOWN_SLOTS
#undef TV_COM_INTERFACE

// ---- every slot at its published index --------------------------------------
#define TV_COM_DISPATCH(V)             \
  TV_COM_UNKNOWN(V);                   \
  TV_COM_SLOT(V, GetTypeInfoCount, 3); \
  TV_COM_SLOT(V, GetTypeInfo, 4);      \
  TV_COM_SLOT(V, GetIDsOfNames, 5);    \
  TV_COM_SLOT(V, Invoke, 6)
#define TV_COM_OLEWINDOW(V)     \
  TV_COM_UNKNOWN(V);            \
  TV_COM_SLOT(V, GetWindow, 3); \
  TV_COM_SLOT(V, ContextSensitiveHelp, 4)

TV_COM_UNKNOWN(UnknownVtbl);
TV_COM_SLOTS(UnknownVtbl, 3);
TV_COM_DISPATCH(DispatchVtbl);
TV_COM_SLOTS(DispatchVtbl, 7);

TV_COM_DISPATCH(ShellWindowsVtbl);
TV_COM_SLOT(ShellWindowsVtbl, get_Count, 7);
TV_COM_SLOT(ShellWindowsVtbl, Item, 8);
TV_COM_SLOT(ShellWindowsVtbl, _NewEnum, 9);
TV_COM_SLOT(ShellWindowsVtbl, Register, 10);
TV_COM_SLOT(ShellWindowsVtbl, RegisterPending, 11);
TV_COM_SLOT(ShellWindowsVtbl, Revoke, 12);
TV_COM_SLOT(ShellWindowsVtbl, OnNavigate, 13);
TV_COM_SLOT(ShellWindowsVtbl, OnActivated, 14);
TV_COM_SLOT(ShellWindowsVtbl, FindWindowSW, 15);
TV_COM_SLOT(ShellWindowsVtbl, OnCreated, 16);
TV_COM_SLOT(ShellWindowsVtbl, ProcessAttachDetach, 17);
TV_COM_SLOTS(ShellWindowsVtbl, 18);

TV_COM_UNKNOWN(ServiceProviderVtbl);
TV_COM_SLOT(ServiceProviderVtbl, QueryService, 3);
TV_COM_SLOTS(ServiceProviderVtbl, 4);

TV_COM_OLEWINDOW(ShellBrowserVtbl);
TV_COM_SLOT(ShellBrowserVtbl, InsertMenusSB, 5);
TV_COM_SLOT(ShellBrowserVtbl, SetMenuSB, 6);
TV_COM_SLOT(ShellBrowserVtbl, RemoveMenusSB, 7);
TV_COM_SLOT(ShellBrowserVtbl, SetStatusTextSB, 8);
TV_COM_SLOT(ShellBrowserVtbl, EnableModelessSB, 9);
TV_COM_SLOT(ShellBrowserVtbl, TranslateAcceleratorSB, 10);
TV_COM_SLOT(ShellBrowserVtbl, BrowseObject, 11);
TV_COM_SLOT(ShellBrowserVtbl, GetViewStateStream, 12);
TV_COM_SLOT(ShellBrowserVtbl, GetControlWindow, 13);
TV_COM_SLOT(ShellBrowserVtbl, SendControlMsg, 14);
TV_COM_SLOT(ShellBrowserVtbl, QueryActiveShellView, 15);
TV_COM_SLOT(ShellBrowserVtbl, OnViewWindowActive, 16);
TV_COM_SLOT(ShellBrowserVtbl, SetToolbarItems, 17);
TV_COM_SLOTS(ShellBrowserVtbl, 18);

TV_COM_OLEWINDOW(ShellViewVtbl);
TV_COM_SLOT(ShellViewVtbl, TranslateAccelerator, 5);
TV_COM_SLOT(ShellViewVtbl, EnableModeless, 6);
TV_COM_SLOT(ShellViewVtbl, UIActivate, 7);
TV_COM_SLOT(ShellViewVtbl, Refresh, 8);
TV_COM_SLOT(ShellViewVtbl, CreateViewWindow, 9);
TV_COM_SLOT(ShellViewVtbl, DestroyViewWindow, 10);
TV_COM_SLOT(ShellViewVtbl, GetCurrentInfo, 11);
TV_COM_SLOT(ShellViewVtbl, AddPropertySheetPages, 12);
TV_COM_SLOT(ShellViewVtbl, SaveViewState, 13);
TV_COM_SLOT(ShellViewVtbl, SelectItem, 14);
TV_COM_SLOT(ShellViewVtbl, GetItemObject, 15);
TV_COM_SLOTS(ShellViewVtbl, 16);

TV_COM_DISPATCH(ShellFolderViewDualVtbl);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_Application, 7);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_Parent, 8);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_Folder, 9);
TV_COM_SLOT(ShellFolderViewDualVtbl, SelectedItems, 10);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_FocusedItem, 11);
TV_COM_SLOT(ShellFolderViewDualVtbl, SelectItem, 12);
TV_COM_SLOT(ShellFolderViewDualVtbl, PopupItemMenu, 13);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_Script, 14);
TV_COM_SLOT(ShellFolderViewDualVtbl, get_ViewOptions, 15);
TV_COM_SLOTS(ShellFolderViewDualVtbl, 16);

TV_COM_DISPATCH(ShellDispatch2Vtbl);
TV_COM_SLOT(ShellDispatch2Vtbl, get_Application, 7);
TV_COM_SLOT(ShellDispatch2Vtbl, get_Parent, 8);
TV_COM_SLOT(ShellDispatch2Vtbl, NameSpace, 9);
TV_COM_SLOT(ShellDispatch2Vtbl, BrowseForFolder, 10);
TV_COM_SLOT(ShellDispatch2Vtbl, Windows, 11);
TV_COM_SLOT(ShellDispatch2Vtbl, Open, 12);
TV_COM_SLOT(ShellDispatch2Vtbl, Explore, 13);
TV_COM_SLOT(ShellDispatch2Vtbl, MinimizeAll, 14);
TV_COM_SLOT(ShellDispatch2Vtbl, UndoMinimizeALL, 15);
TV_COM_SLOT(ShellDispatch2Vtbl, FileRun, 16);
TV_COM_SLOT(ShellDispatch2Vtbl, CascadeWindows, 17);
TV_COM_SLOT(ShellDispatch2Vtbl, TileVertically, 18);
TV_COM_SLOT(ShellDispatch2Vtbl, TileHorizontally, 19);
TV_COM_SLOT(ShellDispatch2Vtbl, ShutdownWindows, 20);
TV_COM_SLOT(ShellDispatch2Vtbl, Suspend, 21);
TV_COM_SLOT(ShellDispatch2Vtbl, EjectPC, 22);
TV_COM_SLOT(ShellDispatch2Vtbl, SetTime, 23);
TV_COM_SLOT(ShellDispatch2Vtbl, TrayProperties, 24);
TV_COM_SLOT(ShellDispatch2Vtbl, Help, 25);
TV_COM_SLOT(ShellDispatch2Vtbl, FindFiles, 26);
TV_COM_SLOT(ShellDispatch2Vtbl, FindComputer, 27);
TV_COM_SLOT(ShellDispatch2Vtbl, RefreshMenu, 28);
TV_COM_SLOT(ShellDispatch2Vtbl, ControlPanelItem, 29);
TV_COM_SLOT(ShellDispatch2Vtbl, IsRestricted, 30);
TV_COM_SLOT(ShellDispatch2Vtbl, ShellExecute, 31);
TV_COM_SLOT(ShellDispatch2Vtbl, FindPrinter, 32);
TV_COM_SLOT(ShellDispatch2Vtbl, GetSystemInformation, 33);
TV_COM_SLOT(ShellDispatch2Vtbl, ServiceStart, 34);
TV_COM_SLOT(ShellDispatch2Vtbl, ServiceStop, 35);
TV_COM_SLOT(ShellDispatch2Vtbl, IsServiceRunning, 36);
TV_COM_SLOT(ShellDispatch2Vtbl, CanStartStopService, 37);
TV_COM_SLOT(ShellDispatch2Vtbl, ShowBrowserBar, 38);
TV_COM_SLOTS(ShellDispatch2Vtbl, 39);

// An interface pointer is the address of a pointer to its table.
static_assert(sizeof(ShellWindows) == sizeof(void*) && offsetof(ShellWindows, vtbl) == 0);

#undef TV_COM_OLEWINDOW
#undef TV_COM_DISPATCH

}  // namespace tv::sys::com
