// The desktop shell's interfaces we declare by hand (sys/shell_com.h)
// against mingw-w64's own headers: every slot we declare at mingw's offset
// and every table of mingw's length (compile time), the VARIANT record and
// the constants, and the identifiers' bytes against those of mingw's uuid
// library.
#ifdef _WIN32
// mingw's C form of the interfaces: tables of function pointers that name
// every slot.
#define CINTERFACE
#include <windows.h>
#include <exdisp.h>
#include <oaidl.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "sys/shell_com.h"

namespace {

namespace com = tv::sys::com;

// Compares only where the slot lies, not its parameters, which must be kept in step by hand. A
// slot left out shifts those after it by one pointer, so the first message in a run of failures
// points nearest to the mistake. The # operator takes the name as written, so the message shows
// the plain slot name even where the Windows headers define it as a macro.
#define SAME_SLOT(ours, theirs, slot)                                                    \
  static_assert(offsetof(com::ours, slot) == offsetof(theirs, slot), #ours "::" #slot " moved")
// Needed besides the offsets: a slot missing or added at the end of a table moves no other slot
// and shows only in the size.
#define SAME_LENGTH(ours, theirs) static_assert(sizeof(com::ours) == sizeof(theirs), #ours " length differs")
// The three slots every COM table begins with. With 8-byte pointers they lie at 0, 8 and 16, and
// an interface's own slots start at 24. The last line has no semicolon because the place of use
// supplies it.
#define SAME_UNKNOWN(ours, theirs)         \
  SAME_SLOT(ours, theirs, QueryInterface); \
  SAME_SLOT(ours, theirs, AddRef);         \
  SAME_SLOT(ours, theirs, Release)
// For interfaces that scripts can call too: four IDispatch slots follow the three of IUnknown, so
// an interface's own slots start at index 7, which is offset 56 with 8-byte pointers.
#define SAME_DISPATCH(ours, theirs)          \
  SAME_UNKNOWN(ours, theirs);                \
  SAME_SLOT(ours, theirs, GetTypeInfoCount); \
  SAME_SLOT(ours, theirs, GetTypeInfo);      \
  SAME_SLOT(ours, theirs, GetIDsOfNames);    \
  SAME_SLOT(ours, theirs, Invoke)
// Compares values after the usual arithmetic conversions, so a difference in type alone does not
// fail here.
#define SAME_VALUE(ours, theirs) static_assert((ours) == (theirs), #ours " differs from " #theirs)

SAME_UNKNOWN(UnknownVtbl, IUnknownVtbl);
SAME_LENGTH(UnknownVtbl, IUnknownVtbl);
// The two base tables are checked first; the tables below repeat their slots at the front, as C
// has no inheritance to supply them.
SAME_DISPATCH(DispatchVtbl, IDispatchVtbl);
SAME_LENGTH(DispatchVtbl, IDispatchVtbl);

// Seven inherited slots and eleven of its own make 18, or 144 bytes with 8-byte pointers.
SAME_DISPATCH(ShellWindowsVtbl, IShellWindowsVtbl);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, get_Count);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, Item);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, _NewEnum);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, Register);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, RegisterPending);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, Revoke);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, OnNavigate);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, OnActivated);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, FindWindowSW);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, OnCreated);
SAME_SLOT(ShellWindowsVtbl, IShellWindowsVtbl, ProcessAttachDetach);
SAME_LENGTH(ShellWindowsVtbl, IShellWindowsVtbl);

// Derives straight from IUnknown, so QueryService is slot 3 and the table ends after it.
SAME_UNKNOWN(ServiceProviderVtbl, IServiceProviderVtbl);
SAME_SLOT(ServiceProviderVtbl, IServiceProviderVtbl, QueryService);
SAME_LENGTH(ServiceProviderVtbl, IServiceProviderVtbl);

SAME_UNKNOWN(ShellBrowserVtbl, IShellBrowserVtbl);
// GetWindow and ContextSensitiveHelp come from IOleWindow, the base of both the browser and the
// view. They take slots 3 and 4, and the browser's own slots start at 5.
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, GetWindow);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, ContextSensitiveHelp);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, InsertMenusSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, SetMenuSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, RemoveMenusSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, SetStatusTextSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, EnableModelessSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, TranslateAcceleratorSB);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, BrowseObject);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, GetViewStateStream);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, GetControlWindow);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, SendControlMsg);
// Slot 15, at offset 120 with 8-byte pointers: a call through our table reaches it only if all
// fifteen slots before it are declared, used or not.
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, QueryActiveShellView);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, OnViewWindowActive);
SAME_SLOT(ShellBrowserVtbl, IShellBrowserVtbl, SetToolbarItems);
SAME_LENGTH(ShellBrowserVtbl, IShellBrowserVtbl);

SAME_UNKNOWN(ShellViewVtbl, IShellViewVtbl);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, GetWindow);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, ContextSensitiveHelp);
// The Windows headers define this name as a macro for its A or W form. Our header is included
// after windows.h, so both tables see the same renaming and offsetof finds the member in each.
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, TranslateAccelerator);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, EnableModeless);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, UIActivate);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, Refresh);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, CreateViewWindow);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, DestroyViewWindow);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, GetCurrentInfo);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, AddPropertySheetPages);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, SaveViewState);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, SelectItem);
SAME_SLOT(ShellViewVtbl, IShellViewVtbl, GetItemObject);
SAME_LENGTH(ShellViewVtbl, IShellViewVtbl);

// A dispatch interface, unlike the view above, so its own slots start at 7 and not at 3.
SAME_DISPATCH(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_Application);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_Parent);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_Folder);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, SelectedItems);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_FocusedItem);
// The view table has a slot of this name too, but there it is slot 14 and here slot 12; the two
// tables can't stand in for each other.
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, SelectItem);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, PopupItemMenu);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_Script);
SAME_SLOT(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl, get_ViewOptions);
SAME_LENGTH(ShellFolderViewDualVtbl, IShellFolderViewDualVtbl);

// The longest table: 7 inherited slots and 32 of its own make 39, or 312 bytes with 8-byte
// pointers.
SAME_DISPATCH(ShellDispatch2Vtbl, IShellDispatch2Vtbl);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, get_Application);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, get_Parent);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, NameSpace);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, BrowseForFolder);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, Windows);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, Open);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, Explore);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, MinimizeAll);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, UndoMinimizeALL);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, FileRun);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, CascadeWindows);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, TileVertically);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, TileHorizontally);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ShutdownWindows);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, Suspend);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, EjectPC);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, SetTime);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, TrayProperties);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, Help);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, FindFiles);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, FindComputer);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, RefreshMenu);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ControlPanelItem);
// The slots up to ControlPanelItem belong to IShellDispatch; those that IShellDispatch2 adds start
// here, at slot 30. A pointer to the older interface must not be called through them.
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, IsRestricted);
// Slot 31, at offset 248 with 8-byte pointers. This name is a Windows macro as well and is renamed
// alike in both tables.
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ShellExecute);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, FindPrinter);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, GetSystemInformation);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ServiceStart);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ServiceStop);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, IsServiceRunning);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, CanStartStopService);
SAME_SLOT(ShellDispatch2Vtbl, IShellDispatch2Vtbl, ShowBrowserBar);
SAME_LENGTH(ShellDispatch2Vtbl, IShellDispatch2Vtbl);

// VARIANT: its size, alignment and where the type and the values lie.
static_assert(sizeof(com::Variant) == sizeof(VARIANT) && alignof(com::Variant) == alignof(VARIANT));
// The type tag tells which of the values below is held, so a reader that looked for it elsewhere
// would take the wrong one.
static_assert(offsetof(com::Variant, vt) == offsetof(VARIANT, vt));
// The values share one union and so one offset, 8, after the tag and three reserved words. Each is
// still checked by itself, as our record could place one of them apart.
static_assert(offsetof(com::Variant, lVal) == offsetof(VARIANT, lVal));
static_assert(offsetof(com::Variant, iVal) == offsetof(VARIANT, iVal));
static_assert(offsetof(com::Variant, scode) == offsetof(VARIANT, scode));
static_assert(offsetof(com::Variant, bstrVal) == offsetof(VARIANT, bstrVal));
// LONG stays 32 bits wide on 64-bit Windows, so int32_t can stand for it in our declarations.
static_assert(sizeof(com::Bstr) == sizeof(BSTR) && sizeof(LONG) == sizeof(int32_t) && sizeof(HRESULT) == 4);

// The tags written to and read from vt; a wrong one would make the other side read the union as
// another type.
SAME_VALUE(com::kVtEmpty, VT_EMPTY);
SAME_VALUE(com::kVtI2, VT_I2);
SAME_VALUE(com::kVtI4, VT_I4);
SAME_VALUE(com::kVtBstr, VT_BSTR);
SAME_VALUE(com::kVtError, VT_ERROR);
SAME_VALUE(com::kSOk, S_OK);
// S_FALSE is 1, a success code: a test for failure must look at the sign and not compare with
// S_OK.
SAME_VALUE(com::kSFalse, S_FALSE);
SAME_VALUE(com::kENotImpl, E_NOTIMPL);
SAME_VALUE(com::kENoInterface, E_NOINTERFACE);
SAME_VALUE(com::kEPointer, E_POINTER);
SAME_VALUE(com::kEOutOfMemory, E_OUTOFMEMORY);
SAME_VALUE(com::kEInvalidArg, E_INVALIDARG);
// CoInitializeEx returns this when the thread already has another threading model; that call then
// needs no matching CoUninitialize.
SAME_VALUE(com::kRpcEChangedMode, RPC_E_CHANGED_MODE);
SAME_VALUE(com::kCoENotInitialized, CO_E_NOTINITIALIZED);
SAME_VALUE(com::kRegdbEClassNotReg, REGDB_E_CLASSNOTREG);
SAME_VALUE(com::kClassENoAggregation, CLASS_E_NOAGGREGATION);
SAME_VALUE(com::kCoEServerExecFailure, CO_E_SERVER_EXEC_FAILURE);
// Put in the scode of a VT_ERROR variant, this marks an optional argument as left out.
SAME_VALUE(com::kDispEParamNotFound, DISP_E_PARAMNOTFOUND);
// The COINIT and CLSCTX values are bit flags joined with OR, so a wrong value could switch on
// another option instead of being refused.
SAME_VALUE(com::kCoinitApartmentThreaded, COINIT_APARTMENTTHREADED);
SAME_VALUE(com::kCoinitDisableOle1Dde, COINIT_DISABLE_OLE1DDE);
SAME_VALUE(com::kCoinitSpeedOverMemory, COINIT_SPEED_OVER_MEMORY);
SAME_VALUE(com::kClsctxInprocServer, CLSCTX_INPROC_SERVER);
SAME_VALUE(com::kClsctxLocalServer, CLSCTX_LOCAL_SERVER);
SAME_VALUE(com::kCsidlDesktop, CSIDL_DESKTOP);
SAME_VALUE(com::kSwcExplorer, SWC_EXPLORER);
SAME_VALUE(com::kSwcBrowser, SWC_BROWSER);
SAME_VALUE(com::kSwc3rdParty, SWC_3RDPARTY);
SAME_VALUE(com::kSwcCallback, SWC_CALLBACK);
SAME_VALUE(com::kSwcDesktop, SWC_DESKTOP);
SAME_VALUE(com::kSwfoNeedDispatch, SWFO_NEEDDISPATCH);
SAME_VALUE(com::kSvgioBackground, SVGIO_BACKGROUND);
SAME_VALUE(com::kSvgioTypeMask, SVGIO_TYPE_MASK);

// The identifiers on mingw's side are objects defined in its library, so their bytes are compared
// when the test runs and not by static_assert.
TEST(ShellComIds, MatchMingwsUuidLibrary) {
  struct Case {
    const char* name;
    const tv::Guid& ours;
    const GUID& theirs;
  } cases[] = {
      {"IUnknown", com::kIidUnknown, IID_IUnknown},
      {"IDispatch", com::kIidDispatch, IID_IDispatch},
      {"IOleWindow", com::kIidOleWindow, IID_IOleWindow},
      {"CLSID_ShellWindows", com::kClsidShellWindows, CLSID_ShellWindows},
      {"IShellWindows", com::kIidShellWindows, IID_IShellWindows},
      {"IServiceProvider", com::kIidServiceProvider, IID_IServiceProvider},
      {"SID_STopLevelBrowser", com::kSidSTopLevelBrowser, SID_STopLevelBrowser},
      {"IShellBrowser", com::kIidShellBrowser, IID_IShellBrowser},
      {"IShellView", com::kIidShellView, IID_IShellView},
      {"IShellFolderViewDual", com::kIidShellFolderViewDual, IID_IShellFolderViewDual},
      {"IShellDispatch", com::kIidShellDispatch, IID_IShellDispatch},
      {"IShellDispatch2", com::kIidShellDispatch2, IID_IShellDispatch2},
  };
  // The memcmp below reads sizeof(GUID) bytes from both sides, so ours must not be shorter.
  static_assert(sizeof(tv::Guid) == sizeof(GUID));
  // EXPECT and not ASSERT, so one run names every identifier that differs.
  for (auto& c : cases) EXPECT_EQ(std::memcmp(&c.ours, &c.theirs, sizeof(GUID)), 0) << c.name;
}

}  // namespace
#endif
