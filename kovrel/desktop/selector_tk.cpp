/*
 * Shows the selector model through Tk, using an embedded Tcl interpreter. Interp owns the
 * interpreter and evaluates scripts or single commands in the global scope. SelectorView registers
 * three Tcl commands that call back into C++, builds the widgets from the model's rows and mirrors
 * the model's state into info_var and the OK button. run_tk_selector starts Tcl and Tk, reporting
 * a failure there as WindowUnavailable. It then builds and settles the view, gives an optional
 * hook the live window and pumps events until the main window is destroyed. Finally it rethrows
 * any error a callback recorded.
 */
#if defined(_WIN32)
#error "The Tk selector view is not built for Windows"
#endif

#include "kovrel/desktop/selector_tk.hpp"

#include <tcl.h>
#include <tk.h>

#include <initializer_list>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kovrel/desktop/selector.hpp"

namespace kovrel::desktop {
namespace {

constexpr const char* WINDOW_BG = "#0e1520";

// One Tcl interpreter, deleted with its window (if still there) when the dialog ends.
class Interp {
public:
    Interp() {
        static std::once_flag tcl_started;
        // Sets up Tcl's encodings (UTF-8 sources and strings) and finds its script library.
        std::call_once(tcl_started, [] { Tcl_FindExecutable(nullptr); });
        _interp = Tcl_CreateInterp();
        if (!_interp) throw WindowUnavailable("Tcl interpreter could not be created");
    }
    ~Interp() { Tcl_DeleteInterp(_interp); }
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* get() const { return _interp; }
    std::string result() const { return Tcl_GetStringResult(_interp); }

    std::string eval(const std::string& script) {
        // TCL_EVAL_GLOBAL makes variables set by one script, such as kovrel_font, globals that
        // later scripts can read.
        if (Tcl_EvalEx(_interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
            throw std::runtime_error(fmt::format("Tk: {}", result()));
        return result();
    }

    // One command whose words are passed as they are: no Tcl quoting of the data is ever needed.
    std::string call(std::initializer_list<std::string_view> words) {
        std::vector<Tcl_Obj*> objv;
        for (auto w : words) {
            // Each word becomes its own Tcl object, so a row text holding braces, spaces or $
            // reaches Tk literally. The reference keeps each object alive while the command runs.
            objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
            Tcl_IncrRefCount(objv.back());
        }
        const int rc = Tcl_EvalObjv(_interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
        for (auto* o : objv) Tcl_DecrRefCount(o);
        // The interpreter's result is separate from the freed word objects, so it can still be
        // read here for the error message.
        if (rc != TCL_OK) throw std::runtime_error(fmt::format("Tk: {}", result()));
        return result();
    }

private:
    Tcl_Interp* _interp = nullptr;
};

// Forwards the window's events to the model and shows the model's state. Lives on the dialog's thread.
class SelectorView {
public:
    SelectorView(Interp& interp, SelectorModel& model) : _tcl(interp), _model(model) {}

    void build() {
        // The commands are registered before any script names them. `this` is their client data,
        // so the view must outlive the event loop, as it does in run_tk_selector.
        Tcl_CreateObjCommand(_tcl.get(), "kovrel_on_select", &SelectorView::command<&SelectorView::on_select>, this,
                             nullptr);
        Tcl_CreateObjCommand(_tcl.get(), "kovrel_on_ok", &SelectorView::command<&SelectorView::on_ok>, this, nullptr);
        Tcl_CreateObjCommand(_tcl.get(), "kovrel_on_cancel", &SelectorView::command<&SelectorView::on_cancel>, this,
                             nullptr);

        // The window: title, fixed size, centred, dark background.
        const int screen_w = std::stoi(_tcl.eval("winfo screenwidth ."));
        const int screen_h = std::stoi(_tcl.eval("winfo screenheight ."));
        const auto origin = centred_origin(screen_w, screen_h);
        _tcl.call({"wm", "title", ".", SELECTOR_TITLE});
        _tcl.call({"wm", "geometry", ".",
                   fmt::format("{}x{}+{}+{}", SELECTOR_WIDTH, SELECTOR_HEIGHT, origin.x, origin.y)});
        _tcl.eval("wm resizable . 0 0");
        _tcl.call({".", "configure", "-background", WINDOW_BG});
        // The close box goes through the model's cancel, like "Annuler", instead of Tk's default
        // destroy.
        _tcl.eval("wm protocol . WM_DELETE_WINDOW kovrel_on_cancel");

        // Consolas where it is installed; else Inconsolata, drawn to its metrics; else the desktop's
        // fixed-width family.
        _tcl.eval(R"tcl(
            set kovrel_font [font actual TkFixedFont -family]
            foreach family {Inconsolata Consolas} {
                if {$family in [font families]} { set kovrel_font $family }
            }
        )tcl");

        // The clam theme honours the background and foreground options set here. The colours match
        // WINDOW_BG and the Windows view's palette.
        _tcl.eval(R"tcl(
            ttk::style theme use clam
            ttk::style configure TFrame -background #0e1520
            ttk::style configure Title.TLabel -background #0e1520 -foreground #00d4ff \
                -font [list $kovrel_font 14 bold]
            ttk::style configure Sub.TLabel -background #0e1520 -foreground #5a7299 \
                -font [list $kovrel_font 9 normal]
            ttk::style configure Accent.TButton -background #00b4d8 -foreground #0e1520 \
                -font [list $kovrel_font 11 bold] -padding {10 6}
            ttk::style map Accent.TButton \
                -background {disabled #2a3a58 active #38bdf8} \
                -foreground {disabled #5a7299}
            ttk::style configure Treeview -background #141e30 -fieldbackground #141e30 \
                -foreground #e8f0ff -font [list $kovrel_font 10 normal] -rowheight 22
            ttk::style map Treeview -background {selected #00b4d8} -foreground {selected #0e1520}

            ttk::frame .header
            pack .header -fill x -padx 20 -pady {20 10}
            ttk::label .header.title -text KOVREL -style Title.TLabel
            pack .header.title
            ttk::label .header.sub -text "Choisissez votre transceiver / Choose your transceiver" \
                -style Sub.TLabel
            pack .header.sub -pady {2 0}

            ttk::separator .sep -orient horizontal
            pack .sep -fill x -padx 20 -pady 5

            ttk::frame .list
            pack .list -fill both -expand 1 -padx 20 -pady 5
            ttk::treeview .list.tree -show tree -selectmode browse -yscrollcommand {.list.scroll set}
            ttk::scrollbar .list.scroll -orient vertical -command {.list.tree yview}
            pack .list.scroll -side right -fill y
            pack .list.tree -side left -fill both -expand 1
            .list.tree tag configure group -foreground #5a7299 -font [list $kovrel_font 9 bold]
            # Model rows take the tree's own text colour (#e8f0ff). Tk lets a tag's colour win over
            # the selected-row colour, so giving it to the tag would keep selected text light.
            .list.tree tag configure rig
        )tcl");

        // Rows come in model order with each maker before its models, so a parent always exists
        // when its children are inserted. An empty parent inserts at the top level.
        for (const auto& row : _model.rows()) {
            _tcl.call({".list.tree", "insert", row.parent, "end", "-id", row.id, "-text", row.text, "-tags", row.tag,
                       "-open", row.open ? "1" : "0"});
        }
        if (const auto& row = _model.default_row()) {
            _tcl.call({".list.tree", "selection", "set", *row});
            _tcl.call({".list.tree", "focus", *row});
            _tcl.call({".list.tree", "see", *row});
        }

        // OK starts disabled. show_state() then applies the state that open() computed from the
        // default row.
        _tcl.eval(R"tcl(
            ttk::label .info -textvariable info_var -style Sub.TLabel
            pack .info -pady {0 5}
            ttk::frame .buttons
            pack .buttons -fill x -padx 20 -pady {0 15}
            ttk::button .buttons.ok -text "\u2713  Valider" -style Accent.TButton -state disabled \
                -command kovrel_on_ok
            pack .buttons.ok -side right -padx {5 0}
            ttk::button .buttons.cancel -text Annuler -command kovrel_on_cancel
            pack .buttons.cancel -side right
            bind .list.tree <<TreeviewSelect>> kovrel_on_select
            bind .list.tree <Double-Button-1> kovrel_on_ok
        )tcl");
        show_state();
    }

    // Once the window is on screen its rows have a height, so the default row can truly be
    // scrolled into view.
    void settle() {
        // Lays out pending geometry first, so the tree rows have a height before "see" scrolls.
        // The final update handles the events still queued.
        _tcl.eval("update idletasks");
        if (const auto& row = _model.default_row()) _tcl.call({".list.tree", "see", *row});
        _tcl.eval("update");
    }

    const std::string& failure() const { return _failure; }

private:
    using Handler = void (SelectorView::*)();

    template <Handler handler>
    static int command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
        auto* self = static_cast<SelectorView*>(data);
        try {
            (self->*handler)();
        } catch (const std::exception& e) {
            // Exceptions must not cross Tcl's C frames: close the dialog and report after the loop.
            self->_failure = e.what();
            // Destroying the main window ends the loop in run_tk_selector, which then throws the
            // recorded message.
            Tcl_EvalEx(self->_tcl.get(), "destroy .", -1, TCL_EVAL_GLOBAL);
        }
        return TCL_OK;
    }

    std::optional<std::string> selection() {
        _tcl.eval(".list.tree selection");
        Tcl_Obj* list = Tcl_GetObjResult(_tcl.get());
        int count = 0;
        Tcl_Obj** items = nullptr;
        // The tree is in browse mode, so the list holds at most one id. An empty list or one that
        // cannot be parsed means no selection.
        if (Tcl_ListObjGetElements(_tcl.get(), list, &count, &items) != TCL_OK || count == 0) return std::nullopt;
        return std::string(Tcl_GetString(items[0]));
    }

    void on_select() {
        _model.on_select(selection());
        show_state();
    }
    // On a maker row the model stays unfinished and the window stays open. The info line and OK
    // state are left unchanged.
    void on_ok() {
        _model.on_ok(selection());
        close_if_finished();
    }
    void on_cancel() {
        _model.cancel();
        close_if_finished();
    }

    void show_state() {
        // TCL_GLOBAL_ONLY matches the global textvariable of the .info label, so the label updates
        // by itself.
        Tcl_SetVar2(_tcl.get(), "info_var", nullptr, _model.info_text().c_str(), TCL_GLOBAL_ONLY);
        _tcl.call({".buttons.ok", "state", _model.ok_enabled() ? "!disabled" : "disabled"});
    }
    void close_if_finished() {
        if (_model.finished()) _tcl.eval("destroy .");
    }

    Interp& _tcl;
    SelectorModel& _model;
    std::string _failure;
};

}  // namespace

void run_tk_selector(SelectorModel& model, const std::function<void(const TclEval&)>& on_shown) {
    Interp interp;
    // Only start-up failures become WindowUnavailable, which allows the terminal fallback. Errors
    // while building are plain runtime_error and propagate.
    if (Tcl_Init(interp.get()) != TCL_OK) throw WindowUnavailable(fmt::format("Tcl: {}", interp.result()));
    if (Tk_Init(interp.get()) != TCL_OK) throw WindowUnavailable(fmt::format("Tk: {}", interp.result()));

    SelectorView view(interp, model);
    view.build();
    view.settle();
    // Checked because settle()'s update may already have run a callback that destroyed the window.
    if (on_shown && Tk_GetNumMainWindows() > 0) {
        on_shown([&interp](const std::string& script) { return interp.eval(script); });
    }
    while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    if (!view.failure().empty()) throw std::runtime_error(view.failure());
}

}  // namespace kovrel::desktop
