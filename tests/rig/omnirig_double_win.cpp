// A test double of the rig server: an in-process COM server for "OmniRig.OmnirigX" whose `Rig1`
// answers the members Kovrel uses, records every call, and fails a member on request. Tests only.
// It registers itself in HKEY_CLASSES_ROOT through DllRegisterServer, as regsvr32 calls it.
// A test in this process drives it through its exports; a test of another process that loads it
// (kovrel.exe) through two files named by environment variables of that process:
//   OMNIRIG_DOUBLE_CALLS    receives every call, one a line, as it is made;
//   OMNIRIG_DOUBLE_FAILING  is read at every call: each line "Member description" fails that member
//                           with the description as the server's exception text.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// {6C1F4E7A-3B0D-4F8E-9A51-7D2C0B9E4A13}
constexpr CLSID CLSID_DOUBLE = {0x6c1f4e7a, 0x3b0d, 0x4f8e, {0x9a, 0x51, 0x7d, 0x2c, 0x0b, 0x9e, 0x4a, 0x13}};
// Must match CLSID_DOUBLE exactly: DllRegisterServer writes it as the ProgID's CLSID and as the
// key name under CLSID.
constexpr const wchar_t* CLSID_TEXT = L"{6C1F4E7A-3B0D-4F8E-9A51-7D2C0B9E4A13}";
// Also the member name CreateInstance checks, so failing "OmniRig.OmnirigX" fails object creation
// itself.
constexpr const wchar_t* PROGID = L"OmniRig.OmnirigX";

HMODULE g_module = nullptr;

// Process-wide state shared by every object and every export, always accessed under `lock`. All
// Rig objects share `values`, so a Rig from a later Rig1 get sees earlier puts.
struct State {
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::wstring, std::wstring> failing;  // member -> description ("" fails with E_FAIL alone)
    // Starting values a get returns until a put replaces them; omnirig_double_reset leaves them as
    // they stand.
    std::map<std::wstring, LONG> values{{L"Status", 4}, {L"FreqA", 7074000}, {L"FreqB", 7076000}, {L"Mode", 0x08000000}, {L"Split", 0}};
};
State& state() {
    static State s;
    return s;
}

// Two passes: the first call returns the byte count and the second fills a string of that size.
// Passing the length means no null is written.
std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The call returns the length without the null when the value fits, and the size needed when it
// does not. So a value of MAX_PATH characters or more reads as unset.
std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD size = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return size > 0 && size < MAX_PATH ? std::wstring(value, size) : std::wstring();
}

// Opening and closing the file per call lets the other process read each line as it is made.
// Holding the lock across the write keeps lines from two threads whole.
void record(const std::string& call) {
    std::lock_guard guard(state().lock);
    state().calls.push_back(call);
    if (const std::wstring path = environment(L"OMNIRIG_DOUBLE_CALLS"); !path.empty()) {
        if (std::FILE* file = ::_wfopen(path.c_str(), L"ab")) {
            std::fputs((call + "\n").c_str(), file);
            std::fclose(file);
        }
    }
}

// The description the failing file gives `member`, if it names it. A missing file fails nothing.
bool failing_in_file(const std::wstring& member, std::wstring* description) {
    // Re-read at every call, so the failures can change between calls without restarting the
    // process.
    const std::wstring path = environment(L"OMNIRIG_DOUBLE_FAILING");
    if (path.empty()) return false;
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file) return false;
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The name ends at the first space: "FreqB Rig off" gives name "FreqB" and description
        // "Rig off". A line holding the name alone gives an empty description, and so a bare
        // E_FAIL.
        const std::string name = line.substr(0, line.find(' '));
        // Exact, case-sensitive match, unlike the lookup in GetIDsOfNames; blank lines and lines
        // starting with a space name nothing.
        if (name.empty() || utf8(member) != name) continue;
        const std::string rest = name.size() < line.size() ? line.substr(name.size() + 1) : std::string();
        description->assign(rest.begin(), rest.end());  // ASCII descriptions only
        return true;
    }
    return false;
}

// Fails the call when the test asked for it: with the description as the server's exception text.
bool fails(const std::wstring& member, EXCEPINFO* info, HRESULT* hr) {
    // The in-process map set by omnirig_double_fail takes precedence; the file is read only for
    // members absent from it.
    std::wstring description;
    {
        std::lock_guard guard(state().lock);
        auto it = state().failing.find(member);
        if (it != state().failing.end())
            description = it->second;
        else if (!failing_in_file(member, &description))
            return false;
    }
    // A caller passing no EXCEPINFO, as CreateInstance does, gets a bare E_FAIL even when a
    // description was given.
    if (description.empty() || !info) {
        *hr = E_FAIL;
        return true;
    }
    *info = {};
    info->bstrSource = ::SysAllocString(L"OmniRig");
    info->bstrDescription = ::SysAllocString(description.c_str());
    info->scode = E_FAIL;
    *hr = DISP_E_EXCEPTION;
    return true;
}

// IDispatch by names only, as late binding sees it; no type information.
class Object : public IDispatch {
public:
    // Each name's position, counted from 1, is its DISPID.
    explicit Object(std::vector<std::wstring> names) : _names(std::move(names)) {}
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Case-insensitive: in a Rig "freqa" gets DISPID 2. An unknown name gets DISPID_UNKNOWN while
    // the known ones are still filled in, and the call then returns DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (std::size_t k = 0; k < _names.size(); ++k)
                if (::lstrcmpiW(names[i], _names[k].c_str()) == 0) ids[i] = static_cast<DISPID>(k + 1);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

protected:
    // DISPID 2 in a Rig gives "FreqA"; 0, negative ids and ids past the last name give null.
    const std::wstring* name_of(DISPID id) const {
        return id >= 1 && static_cast<std::size_t>(id) <= _names.size() ? &_names[static_cast<std::size_t>(id - 1)]
                                                                       : nullptr;
    }

private:
    std::vector<std::wstring> _names;
    // Starts at 1, the reference of whoever called new; Release deletes the object when it reaches
    // 0.
    std::atomic<ULONG> _refs{1};
};

class Rig final : public Object {
public:
    Rig() : Object({L"Status", L"FreqA", L"FreqB", L"Mode", L"Split", L"SendCustomCommand"}) {}

    // Each accepted call is recorded before the failure check, so a failed member still shows in
    // the log. Calls refused for their flags, argument count or types are not recorded.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        const std::wstring* name = name_of(id);
        if (!name) return DISP_E_MEMBERNOTFOUND;
        HRESULT hr = S_OK;
        if (*name == L"SendCustomCommand") {
            if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
            // The length may be any variant that converts to a 4-byte integer; the command and end
            // text must be strings.
            if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
            // Arguments arrive last first.
            VARIANT& command = params->rgvarg[2];
            VARIANT reply_length;
            ::VariantInit(&reply_length);
            if (command.vt != VT_BSTR || params->rgvarg[0].vt != VT_BSTR ||
                FAILED(::VariantChangeType(&reply_length, &params->rgvarg[1], 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            const std::wstring end(params->rgvarg[0].bstrVal, ::SysStringLen(params->rgvarg[0].bstrVal));
            record("SendCustomCommand(" + utf8(std::wstring(command.bstrVal, ::SysStringLen(command.bstrVal))) + ", " +
                   std::to_string(reply_length.lVal) + ", \"" + utf8(end) + "\")");
            if (fails(*name, info, &hr)) return hr;
            return S_OK;
        }
        // A put must carry one argument named DISPID_PROPERTYPUT, the form COM gives a property
        // put.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTOPTIONAL;
            VARIANT value;
            ::VariantInit(&value);
            // Logged in decimal after conversion: a Mode of 0x00000100 logs "put Mode=256".
            if (FAILED(::VariantChangeType(&value, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
            record("put " + utf8(*name) + "=" + std::to_string(value.lVal));
            // A failed put returns before storing, so the property keeps its earlier value.
            if (fails(*name, info, &hr)) return hr;
            std::lock_guard guard(state().lock);
            state().values[*name] = value.lVal;
            return S_OK;
        }
        if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        record("get " + utf8(*name));
        if (fails(*name, info, &hr)) return hr;
        std::lock_guard guard(state().lock);
        result->vt = VT_I4;
        // Never adds an entry: every Rig name that reaches here has a starting value in State.
        result->lVal = state().values[*name];
        return S_OK;
    }
};

class OmnirigX final : public Object {
public:
    OmnirigX() : Object({L"Rig1"}) {}

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        // Each Rig1 get makes a new Rig whose first reference passes to the caller in the VARIANT.
        if (id != 1 || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        record("get Rig1");
        HRESULT hr = S_OK;
        if (fails(L"Rig1", info, &hr)) return hr;
        result->vt = VT_DISPATCH;
        result->pdispVal = new Rig();
        return S_OK;
    }
};

// A static object, so AddRef and Release return fixed counts and never delete it.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        record("create");
        HRESULT hr = S_OK;
        if (fails(PROGID, nullptr, &hr)) return hr;
        auto* object = new OmnirigX();
        hr = object->QueryInterface(iid, out);
        // Drops the creator's reference once QueryInterface has added the caller's; when
        // QueryInterface fails, this deletes the object.
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

// A null name writes the key's default value. The size counts the terminating null, so 17
// characters give 36 bytes.
LSTATUS set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return status;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid != CLSID_DOUBLE) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

// S_FALSE keeps COM from unloading the DLL, so the static state outlives every object.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(g_module, path, MAX_PATH);
    const std::wstring clsid_key = std::wstring(L"CLSID\\") + CLSID_TEXT;
    // All four writes run while the list is built, before any status is checked; the loop then
    // returns the first failure in that order.
    for (auto status : {set_value(std::wstring(PROGID) + L"\\CLSID", nullptr, CLSID_TEXT),
                        set_value(clsid_key + L"\\ProgID", nullptr, PROGID),
                        set_value(clsid_key + L"\\InprocServer32", nullptr, path),
                        set_value(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment")})
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    return S_OK;
}

// Returns S_OK whatever the deletes report, so it serves when nothing is registered.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, PROGID);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + CLSID_TEXT).c_str());
    return S_OK;
}

// For the tests, in the same process: the calls so far (one per line), and members made to fail.
__declspec(dllexport) int omnirig_double_calls(char* buffer, int size) {
    std::lock_guard guard(state().lock);
    std::string text;
    for (const auto& call : state().calls) text += call + "\n";
    // Copies at most size - 1 bytes and terminates. The full length is returned, so a result of
    // size or more means the text was cut.
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
}

// Clears the log and the failures set by omnirig_double_fail; the failing file and the property
// values are untouched.
__declspec(dllexport) void omnirig_double_reset() {
    std::lock_guard guard(state().lock);
    state().calls.clear();
    state().failing.clear();
}

__declspec(dllexport) void omnirig_double_fail(const wchar_t* member, const wchar_t* description) {
    std::lock_guard guard(state().lock);
    // A null description is stored empty, giving a bare E_FAIL; a later call for the same member
    // replaces the earlier one.
    state().failing[member] = description ? description : L"";
}

}  // extern "C"
