/*
 * Connects to the OmniRig automation server through COM late binding and offers its Rig1 object as
 * an OmniRig. connect() first initialises COM on the calling thread. It then creates the server
 * from its ProgID and reads the server's Rig1 property. Both objects go into a ComOmniRig, where
 * each getter or setter becomes one IDispatch call made through Dispatch. ComPtr, Variant and Bstr
 * each own one COM resource and free it when destroyed. A failed HRESULT or a server exception
 * reaches the caller as an OmniRigError built by fail().
 */
#if !defined(_WIN32)
#error "COM automation is Windows only"
#endif

#include "kovrel/rig/omnirig.hpp"

#include <windows.h>
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "kovrel/platform/win32.hpp"

namespace kovrel::rig {
namespace {

namespace win32 = platform::win32;

static_assert(HAS_WIN32);

// Owns one reference to a COM interface.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Adopts p without AddRef, so the caller must hand over a reference it already holds; reset()
    // will Release it.
    explicit ComPtr(T* p) : _p(p) {}
    ComPtr(ComPtr&& other) noexcept : _p(std::exchange(other._p, nullptr)) {}
    // Releases the currently held reference before taking other's. The self-check stops a
    // self-move from releasing the pointer it would then keep.
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            _p = std::exchange(other._p, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    T* get() const { return _p; }
    T* operator->() const { return _p; }
    // Releases any held interface first, then gives the slot to an out-parameter. The reference
    // written there becomes owned by this ComPtr.
    T** put() {
        reset();
        return &_p;
    }
    void reset() {
        if (_p) _p->Release();
        _p = nullptr;
    }

private:
    T* _p = nullptr;
};

// Owns one VARIANT: it starts empty (VT_EMPTY), and VariantClear on destruction frees whatever it
// holds, such as a BSTR or a dispatch reference.
class Variant {
public:
    Variant() { ::VariantInit(&_v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { ::VariantClear(&_v); }
    VARIANT* get() { return &_v; }
    VARIANT& operator*() { return _v; }

private:
    VARIANT _v;
};

class Bstr {
public:
    // Converts UTF-8 to UTF-16 and allocates a length-prefixed BSTR. Passing the length explicitly
    // keeps embedded null characters instead of stopping at the first one.
    explicit Bstr(const std::string& utf8) {
        const std::wstring wide = win32::widen(utf8);
        _s = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!_s) throw OmniRigError("out of memory");
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { ::SysFreeString(_s); }
    BSTR get() const { return _s; }

private:
    BSTR _s = nullptr;
};

// A null BSTR reads as an empty string; otherwise the length comes from the BSTR's prefix, not
// from a terminator.
std::string bstr_text(BSTR s) { return s ? win32::narrow(std::wstring_view(s, ::SysStringLen(s))) : std::string(); }

// The failure's text: the server's own description when it gave one, else the system's text for the
// HRESULT.
[[noreturn]] void fail(HRESULT hr, EXCEPINFO* info = nullptr) {
    std::string text;
    if (info) {
        // A server may defer filling EXCEPINFO; the callback has to run before bstrDescription is
        // read.
        if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
        text = bstr_text(info->bstrDescription);
        // With no description, the server's own scode says more than the generic DISP_E_EXCEPTION,
        // so it replaces hr for the system text.
        if (FAILED(info->scode) && text.empty()) hr = info->scode;
        ::SysFreeString(info->bstrSource);
        ::SysFreeString(info->bstrDescription);
        ::SysFreeString(info->bstrHelpFile);
    }
    // The three EXCEPINFO strings are freed above before throwing, because the caller's EXCEPINFO
    // owns them and nothing else releases them.
    throw OmniRigError(text.empty() ? win32::hresult_text(hr) : text);
}

// Late binding on one automation object: names are looked up at every call (they are few and calls
// are rare), and arguments travel as VARIANTs, last argument first.
class Dispatch {
public:
    explicit Dispatch(ComPtr<IDispatch> object) : _object(std::move(object)) {}

    // Looks up the DISPID of name, then invokes it with flags. args holds count arguments in
    // reverse order; result may be null when nothing is returned.
    void invoke(const wchar_t* name, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (HRESULT hr = _object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr)) fail(hr);
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS params{args, nullptr, count, 0};
        // Automation requires a property put to mark its one argument with the named
        // DISPID_PROPERTYPUT.
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &put_id;
            params.cNamedArgs = 1;
        }
        EXCEPINFO info{};
        UINT bad_arg = 0;
        HRESULT hr = _object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &bad_arg);
        // Only DISP_E_EXCEPTION fills info; every other failure is described from the HRESULT
        // alone.
        if (hr == DISP_E_EXCEPTION) fail(hr, &info);
        if (FAILED(hr)) fail(hr);
    }

    std::int64_t get_number(const wchar_t* name) {
        Variant value;
        invoke(name, DISPATCH_PROPERTYGET, nullptr, 0, value.get());
        Variant number;
        // Coerces whatever type the property returned (VT_I4, a string, and so on) to a 64-bit
        // integer; a value that cannot convert throws.
        if (HRESULT hr = ::VariantChangeType(number.get(), value.get(), 0, VT_I8); FAILED(hr)) fail(hr);
        return (*number).llVal;
    }

    ComPtr<IDispatch> get_object(const wchar_t* name) {
        Variant value;
        invoke(name, DISPATCH_PROPERTYGET, nullptr, 0, value.get());
        Variant object;
        if (HRESULT hr = ::VariantChangeType(object.get(), value.get(), 0, VT_DISPATCH); FAILED(hr)) fail(hr);
        // A null dispatch pointer means the server handed back no rig object.
        if (!(*object).pdispVal) throw OmniRigError("OmniRig gave no rig");
        (*object).pdispVal->AddRef();
        // The AddRef just above gives the ComPtr a reference of its own, because object's
        // VariantClear releases the one the VARIANT holds.
        return ComPtr<IDispatch>((*object).pdispVal);
    }

    void put_number(const wchar_t* name, std::int64_t number) {
        Variant value;
        set_integer(*value, number);
        invoke(name, DISPATCH_PROPERTYPUT, value.get(), 1, nullptr);
    }

    void call(const wchar_t* name, VARIANT* args, UINT count) {
        Variant ignored;
        invoke(name, DISPATCH_METHOD, args, count, ignored.get());
    }

    // A 32-bit integer where the value fits, which is what automation servers declare for `long`.
    static void set_integer(VARIANT& v, std::int64_t number) {
        // Example: 14074000 fits a LONG and goes as VT_I4; 5000000000 does not fit and goes as
        // VT_I8.
        if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(number);
        } else {
            v.vt = VT_I8;
            v.llVal = number;
        }
    }

private:
    ComPtr<IDispatch> _object;
};

// Each override is one late-bound property get or put on the rig object; any failure propagates as
// OmniRigError.
class ComOmniRig final : public OmniRig {
public:
    ComOmniRig(Dispatch omnirig, Dispatch rig) : _omnirig(std::move(omnirig)), _rig(std::move(rig)) {}

    std::int64_t get_Status() override { return _rig.get_number(L"Status"); }
    std::int64_t get_FreqA() override { return _rig.get_number(L"FreqA"); }
    std::int64_t get_FreqB() override { return _rig.get_number(L"FreqB"); }
    std::int64_t get_Split() override { return _rig.get_number(L"Split"); }
    std::int64_t get_Mode() override { return _rig.get_number(L"Mode"); }

    void put_FreqA(std::int64_t hz) override { _rig.put_number(L"FreqA", hz); }
    void put_FreqB(std::int64_t hz) override { _rig.put_number(L"FreqB", hz); }
    void put_Mode(std::int64_t rig_mode) override { _rig.put_number(L"Mode", rig_mode); }
    void put_Split(std::int64_t on) override { _rig.put_number(L"Split", on); }

    void SendCustomCommand(const std::string& command, std::int64_t reply_length,
                           const std::string& reply_end) override {
        Bstr text(command), end(reply_end);
        // Zero-initialised, and never passed to VariantClear, because the VARIANTs only borrow the
        // BSTRs that text and end own until the call returns.
        std::array<VARIANT, 3> args{};
        // Last argument first.
        args[0].vt = VT_BSTR;
        args[0].bstrVal = end.get();
        Dispatch::set_integer(args[1], reply_length);
        args[2].vt = VT_BSTR;
        args[2].bstrVal = text.get();
        // With args reversed, the server receives command, reply length, reply end in that order.
        _rig.call(L"SendCustomCommand", args.data(), static_cast<UINT>(args.size()));
    }

private:
    // The server object stays referenced for as long as its rig is used.
    Dispatch _omnirig;
    Dispatch _rig;
};

// CoInitialize returns S_FALSE on a thread already initialised, which FAILED does not count, so
// repeated calls on the same thread pass. If a later step throws, the ComPtr and Dispatch objects
// already made release their references.
std::unique_ptr<OmniRig> connect() {
    // The worker thread becomes a single-threaded apartment for good; it is never uninitialised, as
    // the thread lives as long as the process.
    if (HRESULT hr = ::CoInitialize(nullptr); FAILED(hr)) fail(hr);
    const std::wstring progid = win32::widen(OMNIRIG_PROGID);
    CLSID clsid{};
    if (HRESULT hr = ::CLSIDFromProgID(progid.c_str(), &clsid); FAILED(hr)) fail(hr);
    ComPtr<IDispatch> omnirig;
    // Accepts either an in-process server or one running in a separate process.
    if (HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(omnirig.put()));
        FAILED(hr))
        fail(hr);
    Dispatch server(std::move(omnirig));
    // The server Dispatch is moved into ComOmniRig together with the rig, so the server stays
    // referenced while the rig is used.
    Dispatch rig(server.get_object(L"Rig1"));
    return std::make_unique<ComOmniRig>(std::move(server), std::move(rig));
}

}  // namespace

// The factory is connect itself, so each call makes a fresh COM connection.
OmniRigFactory platform_omnirig_factory() { return connect; }

}  // namespace kovrel::rig
