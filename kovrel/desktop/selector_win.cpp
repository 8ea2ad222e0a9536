#if !defined(_WIN32)
#error "The Win32 selector view is Windows only"
#endif

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <stdexcept>
#include <string>

#include "kovrel/desktop/selector.hpp"
#include "kovrel/platform/win32.hpp"

namespace kovrel::desktop {
namespace {

namespace win32 = platform::win32;

constexpr COLORREF BACKGROUND = RGB(0x0e, 0x15, 0x20);
constexpr COLORREF TITLE = RGB(0x00, 0xd4, 0xff);
constexpr COLORREF SUBTLE = RGB(0x5a, 0x72, 0x99);
constexpr COLORREF FIELD = RGB(0x14, 0x1e, 0x30);
constexpr COLORREF ROW_TEXT = RGB(0xe8, 0xf0, 0xff);
constexpr COLORREF ACCENT = RGB(0x00, 0xb4, 0xd8);
constexpr COLORREF ACCENT_ACTIVE = RGB(0x38, 0xbd, 0xf8);
constexpr COLORREF ACCENT_DISABLED = RGB(0x2a, 0x3a, 0x58);

constexpr int ID_TREE = 10;
constexpr int ID_OK = IDOK;
constexpr int ID_CANCEL = IDCANCEL;
constexpr int MARGIN = 20;
constexpr int ROW_HEIGHT = 22;

class Font {
public:
    Font(int points, bool bold) {
        HDC screen = ::GetDC(nullptr);
        const int height = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
        ::ReleaseDC(nullptr, screen);
        _font = ::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN,
                              L"Consolas");
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font() { ::DeleteObject(_font); }
    HFONT get() const { return _font; }

    SIZE text_size(const std::wstring& text) const {
        HDC screen = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(screen, _font);
        SIZE size{};
        ::GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(screen, &metrics);
        size.cy = metrics.tmHeight;
        ::SelectObject(screen, old);
        ::ReleaseDC(nullptr, screen);
        return size;
    }

private:
    HFONT _font;
};

// The dialog's window and controls over a SelectorModel, which decides every state; main thread only.
class SelectorWindow {
public:
    explicit SelectorWindow(SelectorModel& model) : _model(model) {}
    SelectorWindow(const SelectorWindow&) = delete;
    SelectorWindow& operator=(const SelectorWindow&) = delete;
    ~SelectorWindow() {
        if (_window) ::DestroyWindow(_window);
        ::DeleteObject(_background);
    }

    void run() {
        create();
        MSG message;
        while (!_closed && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (::IsDialogMessageW(_window, &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Its window's messages, through object_window_proc.
    LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (!_window && !_closed) _window = window;
        switch (message) {
            case WM_COMMAND:
                if (LOWORD(wparam) == ID_OK) {
                    _model.on_ok(selected_row());
                    show_state();
                } else if (LOWORD(wparam) == ID_CANCEL) {
                    _model.cancel();
                    show_state();
                }
                return 0;
            case WM_NOTIFY: return on_notify(reinterpret_cast<NMHDR*>(lparam));
            case WM_DRAWITEM: draw_accent(reinterpret_cast<DRAWITEMSTRUCT*>(lparam)); return TRUE;
            case WM_CTLCOLORSTATIC: {
                HDC dc = reinterpret_cast<HDC>(wparam);
                ::SetTextColor(dc, reinterpret_cast<HWND>(lparam) == _title ? TITLE : SUBTLE);
                ::SetBkColor(dc, BACKGROUND);
                return reinterpret_cast<LRESULT>(_background);
            }
            case WM_ERASEBKGND: {
                RECT all{};
                ::GetClientRect(window, &all);
                ::FillRect(reinterpret_cast<HDC>(wparam), &all, _background);
                return 1;
            }
            case WM_CLOSE:
                _model.cancel();
                show_state();
                return 0;
            case WM_DESTROY: _closed = true; return 0;
            default: return ::DefWindowProcW(window, message, wparam, lparam);
        }
    }

private:
    void create() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &win32::object_window_proc<SelectorWindow>;
        window_class.hInstance = instance;
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = L"KovrelSelector";
        // Registered once per process; the background is painted by the window itself (WM_ERASEBKGND),
        // since the brush belongs to this opening only.
        ::RegisterClassExW(&window_class);

        // Fixed size: a caption with a close box, no sizing border, no maximise box.
        constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        RECT frame{0, 0, SELECTOR_WIDTH, SELECTOR_HEIGHT};
        ::AdjustWindowRectEx(&frame, STYLE, FALSE, 0);
        const auto origin = centred_origin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
        _window = ::CreateWindowExW(0, L"KovrelSelector", win32::widen(SELECTOR_TITLE).c_str(), STYLE, origin.x,
                                    origin.y, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    instance, this);
        if (!_window) throw win32::last_error("rig selector window");
        build_controls(instance);
        ::ShowWindow(_window, SW_SHOWNORMAL);
        ::UpdateWindow(_window);
    }

    HWND child(const wchar_t* cls, const std::wstring& text, DWORD style, int id, HINSTANCE instance, HFONT font) {
        HWND w = ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, _window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (!w) throw win32::last_error("rig selector control");
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return w;
    }

    void build_controls(HINSTANCE instance) {
        const std::wstring title = L"KOVREL";
        const std::wstring subtitle = L"Choisissez votre transceiver / Choose your transceiver";
        const std::wstring ok = win32::widen("\u2713  Valider");
        const std::wstring cancel = L"Annuler";
        _title = child(L"STATIC", title, SS_CENTER, 0, instance, _title_font.get());
        _subtitle = child(L"STATIC", subtitle, SS_CENTER, 0, instance, _sub_font.get());
        _separator = child(L"STATIC", L"", SS_ETCHEDHORZ, 0, instance, _sub_font.get());
        _tree = child(WC_TREEVIEWW, L"",
                      WS_TABSTOP | WS_VSCROLL | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT, ID_TREE,
                      instance, _tree_font.get());
        _info = child(L"STATIC", L"", SS_CENTER, 0, instance, _sub_font.get());
        _cancel = child(L"BUTTON", cancel, WS_TABSTOP | BS_PUSHBUTTON, ID_CANCEL, instance, _sub_font.get());
        _ok = child(L"BUTTON", ok, WS_TABSTOP | BS_OWNERDRAW, ID_OK, instance, _accent_font.get());
        ::SetWindowSubclass(_ok, &SelectorWindow::accent_proc, 1, reinterpret_cast<DWORD_PTR>(this));

        // Layout, top to bottom and the button row from the bottom up.
        const int width = SELECTOR_WIDTH - 2 * MARGIN;
        int y = MARGIN;
        const SIZE title_size = _title_font.text_size(title);
        ::MoveWindow(_title, MARGIN, y, width, title_size.cy, FALSE);
        y += title_size.cy + 2;
        const SIZE sub_size = _sub_font.text_size(subtitle);
        ::MoveWindow(_subtitle, MARGIN, y, width, sub_size.cy, FALSE);
        y += sub_size.cy + 10 + 5;
        ::MoveWindow(_separator, MARGIN, y, width, 2, FALSE);
        y += 2 + 5 + 5;

        const SIZE ok_size = _accent_font.text_size(ok);
        const int button_height = ok_size.cy + 2 * 6 + 4;
        const int buttons_top = SELECTOR_HEIGHT - 15 - button_height;
        const int ok_width = ok_size.cx + 2 * 10 + 4;
        ::MoveWindow(_ok, SELECTOR_WIDTH - MARGIN - ok_width, buttons_top, ok_width, button_height, FALSE);
        const int cancel_width = _sub_font.text_size(cancel).cx + 2 * 16;
        ::MoveWindow(_cancel, SELECTOR_WIDTH - MARGIN - ok_width - 5 - cancel_width, buttons_top, cancel_width,
                     button_height, FALSE);
        const int info_top = buttons_top - 5 - sub_size.cy;
        ::MoveWindow(_info, MARGIN, info_top, width, sub_size.cy, FALSE);
        ::MoveWindow(_tree, MARGIN, y, width, info_top - 5 - y, FALSE);

        fill_tree();
        show_state();
    }

    void fill_tree() {
        TreeView_SetBkColor(_tree, FIELD);
        TreeView_SetTextColor(_tree, ROW_TEXT);
        TreeView_SetItemHeight(_tree, ROW_HEIGHT);
        std::map<std::string, HTREEITEM> items;
        const auto& rows = _model.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            std::wstring text = win32::widen(row.text);
            TVINSERTSTRUCTW insert{};
            insert.hParent = row.parent.empty() ? TVI_ROOT : items.at(row.parent);
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT | TVIF_PARAM;
            insert.item.pszText = text.data();
            insert.item.lParam = static_cast<LPARAM>(i);
            items[row.id] = TreeView_InsertItem(_tree, &insert);
            _ids[items[row.id]] = row.id;
        }
        for (const auto& row : rows)
            if (row.open) TreeView_Expand(_tree, items.at(row.id), TVE_EXPAND);
        if (const auto& row = _model.default_row()) {
            HTREEITEM item = items.at(*row);
            _filling = true;
            TreeView_SelectItem(_tree, item);
            TreeView_EnsureVisible(_tree, item);
            _filling = false;
        } else {
            // Inserting into open rows may have scrolled the list; it starts at the top.
            TreeView_EnsureVisible(_tree, TreeView_GetRoot(_tree));
        }
    }

    std::optional<std::string> selected_row() const {
        HTREEITEM item = TreeView_GetSelection(_tree);
        if (!item) return std::nullopt;
        auto it = _ids.find(item);
        return it == _ids.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    void show_state() {
        ::SetWindowTextW(_info, win32::widen(_model.info_text()).c_str());
        ::EnableWindow(_ok, _model.ok_enabled());
        ::InvalidateRect(_ok, nullptr, TRUE);
        if (_model.finished()) close();
    }

    void close() {
        if (_closed) return;
        _closed = true;
        ::DestroyWindow(_window);
        _window = nullptr;
        // Wakes the modal loop also when the close came with a sent message, which GetMessage
        // handles without returning.
        ::PostMessageW(nullptr, WM_NULL, 0, 0);
    }

    LRESULT on_notify(NMHDR* header) {
        if (header->hwndFrom != _tree) return 0;
        switch (header->code) {
            case TVN_SELCHANGEDW:
                if (!_filling) _model.on_select(selected_row());
                show_state();
                return 0;
            case NM_DBLCLK:
                _model.on_ok(selected_row());
                show_state();
                return 0;
            case NM_CUSTOMDRAW: return draw_row(reinterpret_cast<NMTVCUSTOMDRAW*>(header));
            default: return 0;
        }
    }

    LRESULT draw_row(NMTVCUSTOMDRAW* draw) {
        switch (draw->nmcd.dwDrawStage) {
            case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
            case CDDS_ITEMPREPAINT: {
                const auto index = static_cast<std::size_t>(draw->nmcd.lItemlParam);
                const bool group = index < _model.rows().size() && _model.rows()[index].tag == "group";
                if (draw->nmcd.uItemState & CDIS_SELECTED) {
                    draw->nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
                    draw->clrText = BACKGROUND;
                    draw->clrTextBk = ACCENT;
                } else {
                    draw->clrText = group ? SUBTLE : ROW_TEXT;
                    draw->clrTextBk = FIELD;
                }
                if (group) {
                    ::SelectObject(draw->nmcd.hdc, _group_font.get());
                    return CDRF_NEWFONT;
                }
                return CDRF_DODEFAULT;
            }
            default: return CDRF_DODEFAULT;
        }
    }

    void draw_accent(const DRAWITEMSTRUCT* item) {
        const bool disabled = item->itemState & ODS_DISABLED;
        const COLORREF fill = disabled ? ACCENT_DISABLED : (_ok_hot ? ACCENT_ACTIVE : ACCENT);
        HBRUSH brush = ::CreateSolidBrush(fill);
        ::FillRect(item->hDC, &item->rcItem, brush);
        ::DeleteObject(brush);
        ::SetBkMode(item->hDC, TRANSPARENT);
        ::SetTextColor(item->hDC, disabled ? SUBTLE : BACKGROUND);
        HGDIOBJ old = ::SelectObject(item->hDC, _accent_font.get());
        RECT text = item->rcItem;
        const std::wstring label = win32::widen("\u2713  Valider");
        ::DrawTextW(item->hDC, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::SelectObject(item->hDC, old);
    }

    // The accent button's look while the pointer is over it.
    static LRESULT CALLBACK accent_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                        DWORD_PTR data) {
        auto* self = reinterpret_cast<SelectorWindow*>(data);
        if (message == WM_MOUSEMOVE && !self->_ok_hot) {
            self->_ok_hot = true;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
            ::TrackMouseEvent(&track);
            ::InvalidateRect(button, nullptr, FALSE);
        } else if (message == WM_MOUSELEAVE) {
            self->_ok_hot = false;
            ::InvalidateRect(button, nullptr, FALSE);
        }
        return ::DefSubclassProc(button, message, wparam, lparam);
    }

    SelectorModel& _model;
    HBRUSH _background = ::CreateSolidBrush(BACKGROUND);
    Font _title_font{14, true};
    Font _sub_font{9, false};
    Font _accent_font{11, true};
    Font _tree_font{10, false};
    Font _group_font{9, true};
    HWND _window = nullptr;
    HWND _title = nullptr, _subtitle = nullptr, _separator = nullptr, _tree = nullptr, _info = nullptr;
    HWND _ok = nullptr, _cancel = nullptr;
    std::map<HTREEITEM, std::string> _ids;
    bool _filling = false;
    bool _ok_hot = false;
    bool _closed = false;
};

}  // namespace

std::optional<std::string> show_rig_selector(const std::optional<std::string>& current_rig) {
    SelectorModel model(current_rig);
    SelectorWindow window(model);
    window.run();
    return model.selected_rig_name();
}

}  // namespace kovrel::desktop
