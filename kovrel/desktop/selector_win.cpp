/*
 * Shows the selector model as a native Win32 window drawn in the same palette as the Tk view.
 * SelectorWindow registers a window class whose procedure reaches on_message through
 * object_window_proc. It creates the frame and child controls sized for the current scale and
 * fills a tree view from the model's rows. Selection changes, double-clicks, the buttons, Escape
 * and the close box go to the model. After each one, show_state() copies the info line and the OK
 * state back and closes the window once the model is finished. run() pumps messages until closed,
 * and show_rig_selector then returns the model's result.
 */
#if !defined(_WIN32)
#error "The Win32 selector view is Windows only"
#endif

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <memory>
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
// Using IDOK and IDCANCEL lets the Enter and Escape handling of IsDialogMessage arrive as the same
// WM_COMMAND as the buttons.
constexpr int ID_OK = IDOK;
constexpr int ID_CANCEL = IDCANCEL;
constexpr int MARGIN = 20;
constexpr int ROW_HEIGHT = 22;
// With no sizing frame or maximise box the window keeps its size. The same style goes to
// AdjustWindowRectExForDpi, so the outer size matches the frame actually created.
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The design's sizes are in pixels at 96 dots per inch; a monitor scaled above 100 % gets them in
// proportion.
int scaled(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

class Font {
public:
    Font(int points, bool bold, UINT dpi) {
        // A negative height asks for that character height in pixels. For example, 10 points at 96
        // dpi give -MulDiv(10, 96, 72) = -13.
        const int height = -::MulDiv(points, static_cast<int>(dpi), 72);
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
        // The height is replaced by the font's full line height, so labels sized from it fit any
        // text in that font.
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
        // Covers the case where a later step throws before close(). close() clears _window, so the
        // window is never destroyed twice. The fonts free themselves through their unique_ptrs.
        if (_window) ::DestroyWindow(_window);
        ::DeleteObject(_background);
    }

    void run() {
        create();
        MSG message;
        // Ends once close() or WM_DESTROY sets _closed, or when GetMessage returns 0 (WM_QUIT) or
        // -1.
        while (!_closed && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Gives Tab movement between the WS_TABSTOP controls, and Enter and Escape, as in a
            // dialog.
            if (::IsDialogMessageW(_window, &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Its window's messages, through object_window_proc.
    LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Messages such as WM_CREATE arrive before CreateWindowExW returns, so the handle is taken
        // from the first one. The _closed test stops late messages from bringing back a handle
        // that close() cleared.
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
            // The only owner-drawn control is the OK button.
            case WM_DRAWITEM: draw_accent(reinterpret_cast<DRAWITEMSTRUCT*>(lparam)); return TRUE;
            case WM_CTLCOLORSTATIC: {
                HDC dc = reinterpret_cast<HDC>(wparam);
                ::SetTextColor(dc, reinterpret_cast<HWND>(lparam) == _title ? TITLE : SUBTLE);
                ::SetBkColor(dc, BACKGROUND);
                // The returned brush paints the static control's backdrop. The title is the only
                // label in the title colour.
                return reinterpret_cast<LRESULT>(_background);
            }
            case WM_ERASEBKGND: {
                // The window class has no background brush, so the window clears its whole client
                // area here.
                RECT all{};
                ::GetClientRect(window, &all);
                ::FillRect(reinterpret_cast<HDC>(wparam), &all, _background);
                return 1;
            }
            case WM_DPICHANGED:
                // HIWORD is the new vertical dpi. Before build_controls there are no controls to
                // lay out, so the message is ignored.
                if (_tree) on_dpi_changed(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
                return 0;
            case WM_CLOSE:
                // The close box becomes a model cancel. DefWindowProc is skipped, so the window is
                // destroyed only through close().
                _model.cancel();
                show_state();
                return 0;
            // Ends the loop even when the window is destroyed by something other than close().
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
        // Sized for the primary monitor, where it opens; a move to another monitor rescales it
        // (WM_DPICHANGED).
        set_dpi(::GetDpiForSystem());
        const SIZE frame = frame_size();
        const auto origin = centred_origin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                           scaled(SELECTOR_WIDTH, _dpi), scaled(SELECTOR_HEIGHT, _dpi));
        // `this` is passed as the creation parameter for object_window_proc to route messages to
        // on_message.
        _window = ::CreateWindowExW(0, L"KovrelSelector", win32::widen(SELECTOR_TITLE).c_str(), STYLE, origin.x,
                                    origin.y, frame.cx, frame.cy, nullptr, nullptr, instance, this);
        if (!_window) throw win32::last_error("rig selector window");
        // Under per-monitor awareness the window's own dpi can differ from the system's. The frame
        // is then resized in place and keeps its position.
        if (const UINT dpi = ::GetDpiForWindow(_window); dpi != _dpi) {
            set_dpi(dpi);
            const SIZE resized = frame_size();
            ::SetWindowPos(_window, nullptr, 0, 0, resized.cx, resized.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        build_controls(instance);
        ::ShowWindow(_window, SW_SHOWNORMAL);
        ::UpdateWindow(_window);
    }

    // The fonts of a dots-per-inch setting; the controls take them in layout().
    void set_dpi(UINT dpi) {
        _dpi = dpi;
        // Replacing a font deletes the previous one while controls may still hold its handle, so
        // layout() has to follow set_dpi before the next paint. The point sizes match the Tk
        // styles.
        _title_font = std::make_unique<Font>(14, true, dpi);
        _sub_font = std::make_unique<Font>(9, false, dpi);
        _accent_font = std::make_unique<Font>(11, true, dpi);
        _tree_font = std::make_unique<Font>(10, false, dpi);
        _group_font = std::make_unique<Font>(9, true, dpi);
    }

    // The outer size for the fixed client area at the current dots per inch.
    SIZE frame_size() const {
        RECT frame{0, 0, scaled(SELECTOR_WIDTH, _dpi), scaled(SELECTOR_HEIGHT, _dpi)};
        ::AdjustWindowRectExForDpi(&frame, STYLE, FALSE, 0, _dpi);
        // Example: at 96 dpi the 420×460 client area grows by the caption and border thickness.
        return {frame.right - frame.left, frame.bottom - frame.top};
    }

    HWND child(const wchar_t* cls, const std::wstring& text, DWORD style, int id, HINSTANCE instance) {
        // Children start at zero size and layout() places them. The id travels in the menu
        // parameter, as Win32 expects for child windows.
        HWND w = ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, _window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (!w) throw win32::last_error("rig selector control");
        return w;
    }

    void build_controls(HINSTANCE instance) {
        const std::wstring title = L"KOVREL";
        const std::wstring subtitle = L"Choisissez votre transceiver / Choose your transceiver";
        const std::wstring ok = win32::widen("\u2713  Valider");
        const std::wstring cancel = L"Annuler";
        _title = child(L"STATIC", TITLE_TEXT, SS_CENTER, 0, instance);
        _subtitle = child(L"STATIC", SUBTITLE_TEXT, SS_CENTER, 0, instance);
        _separator = child(L"STATIC", L"", SS_ETCHEDHORZ, 0, instance);
        _tree = child(WC_TREEVIEWW, L"",
                      WS_TABSTOP | WS_VSCROLL | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT, ID_TREE,
                      instance);
        _info = child(L"STATIC", L"", SS_CENTER, 0, instance);
        _cancel = child(L"BUTTON", CANCEL_TEXT, WS_TABSTOP | BS_PUSHBUTTON, ID_CANCEL, instance);
        // Owner-draw sends its painting to draw_accent. The subclass with id 1 carries `this` so
        // the hover state can be tracked.
        _ok = child(L"BUTTON", ok_text(), WS_TABSTOP | BS_OWNERDRAW, ID_OK, instance);
        ::SetWindowSubclass(_ok, &SelectorWindow::accent_proc, 1, reinterpret_cast<DWORD_PTR>(this));
        TreeView_SetBkColor(_tree, FIELD);
        TreeView_SetTextColor(_tree, ROW_TEXT);
        // layout() sets the row height before the rows are inserted. show_state() runs after
        // fill_tree, so OK reflects the default row.
        layout();
        fill_tree();
        show_state();
    }

    static std::wstring ok_text() { return win32::widen("\u2713  Valider"); }
    static constexpr const wchar_t* TITLE_TEXT = L"KOVREL";
    static constexpr const wchar_t* SUBTITLE_TEXT = L"Choisissez votre transceiver / Choose your transceiver";
    static constexpr const wchar_t* CANCEL_TEXT = L"Annuler";

    // Fonts and places at the current dots per inch: top to bottom, and the button row from the
    // bottom up.
    void layout() {
        auto px = [this](int pixels) { return scaled(pixels, _dpi); };
        // The FALSE argument skips a redraw per control, since the whole window is painted
        // afterwards.
        for (auto [control, font] : {std::pair{_title, _title_font.get()}, {_subtitle, _sub_font.get()},
                                     {_separator, _sub_font.get()}, {_tree, _tree_font.get()}, {_info, _sub_font.get()},
                                     {_cancel, _sub_font.get()}, {_ok, _accent_font.get()}})
            ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font->get()), FALSE);
        TreeView_SetItemHeight(_tree, px(ROW_HEIGHT));

        const int client_width = px(SELECTOR_WIDTH), client_height = px(SELECTOR_HEIGHT);
        const int margin = px(MARGIN);
        const int width = client_width - 2 * margin;
        int y = margin;
        // A centred label wider than the space between the margins (a font whose glyphs grow faster
        // than the scale) may reach into them rather than wrap onto a hidden second line.
        auto place_centred = [&](HWND label, SIZE text, int top) {
            // The width is clamped between the margin width and the client width. At 96 dpi (380
            // between margins, client 420): text 300 wide gets 380 at x 20, text 400 gets 400 at x
            // 10, and text 500 gets 420 at x 0.
            const int label_width = std::min(std::max(width, static_cast<int>(text.cx)), client_width);
            ::MoveWindow(label, (client_width - label_width) / 2, top, label_width, text.cy, FALSE);
        };
        const SIZE title_size = _title_font->text_size(TITLE_TEXT);
        place_centred(_title, title_size, y);
        y += title_size.cy + px(2);
        const SIZE sub_size = _sub_font->text_size(SUBTITLE_TEXT);
        place_centred(_subtitle, sub_size, y);
        // The 10 and 5 mirror the Tk header's bottom padding and the separator's padding.
        y += sub_size.cy + px(10) + px(5);
        ::MoveWindow(_separator, margin, y, width, px(2), FALSE);
        // The separator's 2 pixels, its 5 below, and the list's own top padding of 5.
        y += px(2) + px(5) + px(5);

        const SIZE ok_size = _accent_font->text_size(ok_text());
        // The text height plus the 6-pixel vertical padding of the Tk accent style on each side,
        // plus 4 for the button edge.
        const int button_height = ok_size.cy + 2 * px(6) + px(4);
        // The button row is anchored 15 pixels above the bottom, like the Tk buttons frame.
        const int buttons_top = client_height - px(15) - button_height;
        const int ok_width = ok_size.cx + 2 * px(10) + px(4);
        ::MoveWindow(_ok, client_width - margin - ok_width, buttons_top, ok_width, button_height, FALSE);
        const int cancel_width = _sub_font->text_size(CANCEL_TEXT).cx + 2 * px(16);
        ::MoveWindow(_cancel, client_width - margin - ok_width - px(5) - cancel_width, buttons_top, cancel_width,
                     button_height, FALSE);
        // The info line sits 5 above the buttons, and the tree takes whatever height remains
        // between the separator and the info line.
        const int info_top = buttons_top - px(5) - sub_size.cy;
        ::MoveWindow(_info, margin, info_top, width, sub_size.cy, FALSE);
        ::MoveWindow(_tree, margin, y, width, info_top - px(5) - y, FALSE);
    }

    // The window moved to a monitor of another scale: the suggested frame, new fonts, new places.
    void on_dpi_changed(UINT dpi, const RECT& suggested) {
        // Fonts come before layout, since layout measures text with them. The frame then takes the
        // rectangle Windows suggests, and the invalidation repaints everything at the new scale.
        set_dpi(dpi);
        layout();
        ::SetWindowPos(_window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(_window, nullptr, TRUE);
    }

    void fill_tree() {
        // Maps row ids to tree handles. at() finds a parent because makers precede their models,
        // and throws std::out_of_range for an unknown parent.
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
            // The row's index is stored as item data so draw_row can find the row's tag without a
            // lookup.
            insert.item.lParam = static_cast<LPARAM>(i);
            items[row.id] = TreeView_InsertItem(_tree, &insert);
            _ids[items[row.id]] = row.id;
        }
        for (const auto& row : rows)
            if (row.open) TreeView_Expand(_tree, items.at(row.id), TVE_EXPAND);
        if (const auto& row = _model.default_row()) {
            HTREEITEM item = items.at(*row);
            // _filling keeps this programmatic selection from calling model.on_select. The model
            // already chose this state in open().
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
        // A handle missing from _ids counts as no selection.
        return it == _ids.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    void show_state() {
        ::SetWindowTextW(_info, win32::widen(_model.info_text()).c_str());
        ::EnableWindow(_ok, _model.ok_enabled());
        ::InvalidateRect(_ok, nullptr, TRUE);
        if (_model.finished()) close();
    }

    void close() {
        // Guards against closing twice. DestroyWindow sends WM_DESTROY, and a finished model can
        // reach show_state again.
        if (_closed) return;
        _closed = true;
        ::DestroyWindow(_window);
        _window = nullptr;
        // Wakes the modal loop also when the close came with a sent message, which GetMessage
        // handles without returning.
        ::PostMessageW(nullptr, WM_NULL, 0, 0);
    }

    LRESULT on_notify(NMHDR* header) {
        // Only the tree's notifications are handled. Other controls get 0, the default.
        if (header->hwndFrom != _tree) return 0;
        switch (header->code) {
            case TVN_SELCHANGEDW:
                if (!_filling) _model.on_select(selected_row());
                // show_state still runs while filling, so the view reflects the model either way.
                show_state();
                return 0;
            case NM_DBLCLK:
                // A double-click confirms like OK. On a maker row the model does nothing and the
                // window stays open.
                _model.on_ok(selected_row());
                show_state();
                return 0;
            case NM_CUSTOMDRAW: return draw_row(reinterpret_cast<NMTVCUSTOMDRAW*>(header));
            default: return 0;
        }
    }

    LRESULT draw_row(NMTVCUSTOMDRAW* draw) {
        switch (draw->nmcd.dwDrawStage) {
            // Without this request the control sends no per-item paint stage.
            case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
            case CDDS_ITEMPREPAINT: {
                const auto index = static_cast<std::size_t>(draw->nmcd.lItemlParam);
                // The bounds check guards against item data that did not come from fill_tree.
                const bool group = index < _model.rows().size() && _model.rows()[index].tag == "group";
                if (draw->nmcd.uItemState & CDIS_SELECTED) {
                    // Clearing the selected and focus flags stops the control from using the
                    // system highlight colours instead of the accent ones set here.
                    draw->nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
                    draw->clrText = BACKGROUND;
                    draw->clrTextBk = ACCENT;
                } else {
                    draw->clrText = group ? SUBTLE : ROW_TEXT;
                    draw->clrTextBk = FIELD;
                }
                if (group) {
                    ::SelectObject(draw->nmcd.hdc, _group_font->get());
                    // CDRF_NEWFONT tells the control that a font was selected into its device
                    // context.
                    return CDRF_NEWFONT;
                }
                return CDRF_DODEFAULT;
            }
            default: return CDRF_DODEFAULT;
        }
    }

    void draw_accent(const DRAWITEMSTRUCT* item) {
        const bool disabled = item->itemState & ODS_DISABLED;
        // Disabled takes precedence over hover, so a disabled button never lights up.
        const COLORREF fill = disabled ? ACCENT_DISABLED : (_ok_hot ? ACCENT_ACTIVE : ACCENT);
        HBRUSH brush = ::CreateSolidBrush(fill);
        ::FillRect(item->hDC, &item->rcItem, brush);
        ::DeleteObject(brush);
        ::SetBkMode(item->hDC, TRANSPARENT);
        ::SetTextColor(item->hDC, disabled ? SUBTLE : BACKGROUND);
        HGDIOBJ old = ::SelectObject(item->hDC, _accent_font->get());
        RECT text = item->rcItem;
        const std::wstring label = ok_text();
        ::DrawTextW(item->hDC, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::SelectObject(item->hDC, old);
    }

    // The accent button's look while the pointer is over it.
    static LRESULT CALLBACK accent_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                        DWORD_PTR data) {
        auto* self = reinterpret_cast<SelectorWindow*>(data);
        // Tracking is requested once per entry, so a WM_MOUSELEAVE arrives to clear the hover
        // look. It is repainted without erasing, since draw_accent fills the whole button.
        if (message == WM_MOUSEMOVE && !self->_ok_hot) {
            self->_ok_hot = true;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
            ::TrackMouseEvent(&track);
            ::InvalidateRect(button, nullptr, FALSE);
        } else if (message == WM_MOUSELEAVE) {
            self->_ok_hot = false;
            ::InvalidateRect(button, nullptr, FALSE);
        }
        // Every message still reaches the button's default handling.
        return ::DefSubclassProc(button, message, wparam, lparam);
    }

    SelectorModel& _model;
    // Created with the object and deleted by the destructor. It serves both WM_CTLCOLORSTATIC and
    // WM_ERASEBKGND.
    HBRUSH _background = ::CreateSolidBrush(BACKGROUND);
    UINT _dpi = USER_DEFAULT_SCREEN_DPI;
    std::unique_ptr<Font> _title_font, _sub_font, _accent_font, _tree_font, _group_font;
    HWND _window = nullptr;
    HWND _title = nullptr, _subtitle = nullptr, _separator = nullptr, _tree = nullptr, _info = nullptr;
    HWND _ok = nullptr, _cancel = nullptr;
    // Maps tree handles back to the row ids that the model understands.
    std::map<HTREEITEM, std::string> _ids;
    // True only while fill_tree selects the default row.
    bool _filling = false;
    bool _ok_hot = false;
    bool _closed = false;
};

}  // namespace

// Unlike the Tk path, this has no terminal fallback. An error raised while creating the window
// propagates to the caller.
std::optional<std::string> show_rig_selector(const std::optional<std::string>& current_rig) {
    SelectorModel model(current_rig);
    SelectorWindow window(model);
    window.run();
    return model.selected_rig_name();
}

}  // namespace kovrel::desktop
