/*
 * Runs the real Tk selector dialog through run_tk_selector and drives it as a user would. When the
 * window is first shown, run_dialog reads its geometry, texts, styles and row boxes through
 * TclEval into a Shown. A second thread then takes screenshots with ImageMagick and moves and
 * clicks the pointer with xdotool while the Tk loop runs. Once the loop ends, the thread is joined
 * and the model's selected rig name is the result. The tests compare that result, the Tcl answers
 * and the on-screen colours against expected values.
 */
#include "kovrel/desktop/selector_tk.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kovrel/platform/process.hpp"
#include "x11_close_box.hpp"

// The real Tk dialog on the X display (tests run under Xvfb): positions and colours on screen, and
// real pointer and window-manager events from a second thread while the dialog's loop runs.

namespace kovrel::desktop {
namespace {

using namespace std::chrono_literals;

// Screen coordinates of the top-left corner, plus width and height in pixels.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Skips the leading '#'. For example, "#00b4d8" gives r 0, g 180, b 216.
Rgb hex(const char* text) {
    unsigned v = std::stoul(std::string(text + 1), nullptr, 16);
    return {int(v >> 16), int((v >> 8) & 0xff), int(v & 0xff)};
}

// Lets gtest print colours in failure messages as #rrggbb.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

// The whole screen as a PPM from ImageMagick's `import`.
class Screenshot {
public:
    static Screenshot take() {
        auto shot = platform::run_process("import", {"-silent", "-window", "root", "-depth", "8", "ppm:-"}, 20s);
        if (shot.exit_code != 0) throw std::runtime_error("import failed: " + shot.errors);
        std::istringstream in(shot.output);
        std::string magic;
        int max = 0;
        Screenshot s;
        in >> magic >> s._w >> s._h >> max;
        // A binary PPM header ends with one whitespace byte. Consuming it makes the pixel data
        // start on the right byte.
        in.get();
        // Only one byte per channel (maxval 255) is handled.
        if (magic != "P6" || max != 255) throw std::runtime_error("unexpected screenshot format");
        s._data.assign(std::istreambuf_iterator<char>(in), {});
        if (s._data.size() < std::size_t(s._w) * s._h * 3) throw std::runtime_error("short screenshot");
        return s;
    }
    Rgb at(int x, int y) const {
        // Rows are stored top to bottom, 3 bytes per pixel. For example, (2, 1) on a 100-px-wide
        // screen starts at byte (100 + 2) * 3 = 306.
        const auto* p = reinterpret_cast<const std::uint8_t*>(_data.data()) + (std::size_t(y) * _w + x) * 3;
        return {p[0], p[1], p[2]};
    }
    // The colour covering most of the area: the background of a row or a button, whatever its text.
    Rgb dominant(const Rect& r) const {
        std::map<std::tuple<int, int, int>, int> counts;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                auto c = at(x, y);
                ++counts[{c.r, c.g, c.b}];
            }
        // On a tie, max_element keeps the first colour in the map's tuple order.
        auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        auto [red, green, blue] = best->first;
        return {red, green, blue};
    }

private:
    int _w = 0, _h = 0;
    std::string _data;
};

// Throws with xdotool's error output, so a failing step ends the driver and is reported through
// run_dialog.
void xdotool(const std::vector<std::string>& args) {
    auto r = platform::run_process("xdotool", args, 10s);
    if (r.exit_code != 0) throw std::runtime_error("xdotool failed: " + r.errors);
}

void double_click(int x, int y) {
    // Two clicks 80 ms apart register as a double-click. The 0.1 s pause lets the pointer arrive
    // first.
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "--repeat", "2", "--delay",
             "80", "1"});
}

void click(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "1"});
}

// The live window as Tcl sees it, read when it is first shown.
struct Shown {
    std::string title, resizable, info;
    std::vector<std::pair<std::string, std::string>> settings;  // Tcl query, its answer
    Rect window, ok, cancel;
    int screen_w = 0, screen_h = 0;
    // X id of the window-manager frame. Tk prints it as 0x..., which base-16 stoul accepts.
    unsigned long frame = 0;
    // Rows Tk reports as not visible have no entry, so tests assert presence before use.
    std::map<std::string, Rect> rows;  // on-screen rectangles of the rows asked for
    bool ok_disabled = false;
};

// rootx and rooty are screen coordinates, matching the screenshot's pixels.
Rect rect_of(const TclEval& tcl, const std::string& widget) {
    return {std::stoi(tcl("winfo rootx " + widget)), std::stoi(tcl("winfo rooty " + widget)),
            std::stoi(tcl("winfo width " + widget)), std::stoi(tcl("winfo height " + widget))};
}

Shown read_window(const TclEval& tcl, const std::vector<std::string>& rows) {
    Shown s;
    s.title = tcl("wm title .");
    s.resizable = tcl("wm resizable .");
    s.info = tcl("set info_var");
    s.window = rect_of(tcl, ".");
    s.ok = rect_of(tcl, ".buttons.ok");
    s.cancel = rect_of(tcl, ".buttons.cancel");
    s.screen_w = std::stoi(tcl("winfo screenwidth ."));
    s.screen_h = std::stoi(tcl("winfo screenheight ."));
    s.frame = std::stoul(tcl("wm frame ."), nullptr, 16);
    s.ok_disabled = tcl(".buttons.ok instate disabled") == "1";
    // Each query and its answer are kept in order, so the whole list can be compared at once.
    for (const char* query : {
             ". cget -background",
             "ttk::style theme use",
             "ttk::style lookup TFrame -background",
             "ttk::style lookup Title.TLabel -foreground",
             "lrange [ttk::style lookup Title.TLabel -font] 1 end",
             "ttk::style lookup Sub.TLabel -foreground",
             "lrange [ttk::style lookup Sub.TLabel -font] 1 end",
             "ttk::style lookup Accent.TButton -background",
             "ttk::style lookup Accent.TButton -background active",
             "ttk::style lookup Accent.TButton -background disabled",
             "ttk::style lookup Accent.TButton -foreground disabled",
             "ttk::style lookup Accent.TButton -padding",
             "ttk::style lookup Treeview -fieldbackground",
             "ttk::style lookup Treeview -rowheight",
             "ttk::style lookup Treeview -foreground selected",
             "lrange [.list.tree tag configure group -font] 1 end",
             ".list.tree tag configure group -foreground",
             ".header.title cget -text",
             ".header.sub cget -text",
             ".buttons.ok cget -text",
             ".buttons.cancel cget -text",
             ".list.tree cget -show",
             ".list.tree cget -selectmode",
             ".list.tree cget -yscrollcommand",
             ".list.scroll cget -command",
             "dict get [pack info .header] -pady",
             "dict get [pack info .list] -expand",
             "dict get [pack info .buttons] -pady",
             "dict get [pack info .buttons.ok] -padx",
             ".list.tree item maker0 -text",
             ".list.tree item maker0 -open",
             ".list.tree item rig0 -text",
         })
        s.settings.emplace_back(query, tcl(query));
    const Rect tree = rect_of(tcl, ".list.tree");
    for (const auto& row : rows) {
        std::istringstream box(tcl(".list.tree bbox " + row));
        Rect r;
        // bbox is relative to the tree widget and empty for a row out of view. Adding the tree's
        // root position gives screen coordinates.
        if (box >> r.x >> r.y >> r.w >> r.h) s.rows[row] = {tree.x + r.x, tree.y + r.y, r.w, r.h};
    }
    return s;
}

// Runs the dialog; `drive` runs on a second thread once the window is shown, with what was read.
std::optional<std::string> run_dialog(SelectorModel& model, const std::vector<std::string>& rows,
                                      const std::function<void(const Shown&)>& drive, Shown* seen = nullptr) {
    std::thread driver;
    std::string driver_failure;
    // The callback runs on the Tk side once the window is shown. The driver thread gets only a
    // copy of what was read, never tcl itself.
    run_tk_selector(model, [&](const TclEval& tcl) {
        Shown shown = read_window(tcl, rows);
        if (seen) *seen = shown;
        // A driver that goes wrong must not leave the test hanging in the loop.
        tcl("after 15000 {destroy .}");
        // driver_failure is captured by reference and read only after join. drive and shown are
        // copied, so they outlive the callback.
        driver = std::thread([&driver_failure, drive, shown] {
            try {
                // Leaves time for the window to be drawn before the driver looks or clicks.
                std::this_thread::sleep_for(300ms);
                drive(shown);
            } catch (const std::exception& e) {
                driver_failure = e.what();
            }
        });
    });
    // The thread exists only if the window was shown and the callback ran.
    if (driver.joinable()) driver.join();
    EXPECT_EQ(driver_failure, "");
    // Whatever the clicks or the close did, the answer is read back from the model.
    return model.selected_rig_name();
}

// Returns the tree row id showing the given rig name, or an empty string if none does.
std::string row_of(const SelectorModel& m, const std::string& rig) {
    for (const auto& [row, name] : m.node_to_rig())
        if (name == rig) return row;
    return {};
}

// Shrinks a rectangle on every side. For example, {10, 10, 100, 30} with margin 2 becomes {12, 12,
// 96, 26}, which keeps borders and focus rings out of the colour count.
Rect inner(const Rect& r, int margin) { return {r.x + margin, r.y + margin, r.w - 2 * margin, r.h - 2 * margin}; }

TEST(SelectorDialog, OpensCentredWithTheDefaultSelectedAndValiderReturnsIt) {
    SelectorModel model("FTDX101D");
    const std::string selected = row_of(model, "FTDX101D");
    const std::string other = row_of(model, "FTDX10");
    Shown shown;
    std::optional<Screenshot> shot;
    auto result = run_dialog(
        model, {selected, other},
        [&shot](const Shown& s) {
            shot = Screenshot::take();
            click(s.ok.x + s.ok.w / 2, s.ok.y + s.ok.h / 2);
        },
        &shown);

    EXPECT_EQ(result, "FTDX101D");
    EXPECT_EQ(shown.title, "Kovrel \u2014 S\u00e9lection du transceiver");
    EXPECT_EQ(shown.resizable, "0 0");
    // The window must sit exactly where centred_origin puts it for this screen size.
    const auto origin = centred_origin(shown.screen_w, shown.screen_h);
    EXPECT_EQ(shown.window.x, origin.x);
    EXPECT_EQ(shown.window.y, origin.y);
    EXPECT_EQ(shown.window.w, 420);
    EXPECT_EQ(shown.window.h, 460);
    EXPECT_EQ(shown.info, "Rig s\u00e9lectionn\u00e9 : FTDX101D");
    EXPECT_FALSE(shown.ok_disabled);
    // The last model of the last maker was scrolled into view.
    ASSERT_TRUE(shown.rows.contains(selected));
    ASSERT_TRUE(shown.rows.contains(other));
    // Row height on screen matches the Treeview -rowheight setting of 22.
    EXPECT_EQ(shown.rows[selected].h, 22);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {". cget -background", "#0e1520"},
        {"ttk::style theme use", "clam"},
        {"ttk::style lookup TFrame -background", "#0e1520"},
        {"ttk::style lookup Title.TLabel -foreground", "#00d4ff"},
        {"lrange [ttk::style lookup Title.TLabel -font] 1 end", "14 bold"},
        {"ttk::style lookup Sub.TLabel -foreground", "#5a7299"},
        {"lrange [ttk::style lookup Sub.TLabel -font] 1 end", "9 normal"},
        {"ttk::style lookup Accent.TButton -background", "#00b4d8"},
        {"ttk::style lookup Accent.TButton -background active", "#38bdf8"},
        {"ttk::style lookup Accent.TButton -background disabled", "#2a3a58"},
        {"ttk::style lookup Accent.TButton -foreground disabled", "#5a7299"},
        {"ttk::style lookup Accent.TButton -padding", "10 6"},
        {"ttk::style lookup Treeview -fieldbackground", "#141e30"},
        {"ttk::style lookup Treeview -rowheight", "22"},
        {"ttk::style lookup Treeview -foreground selected", "#0e1520"},
        {"lrange [.list.tree tag configure group -font] 1 end", "9 bold"},
        {".list.tree tag configure group -foreground", "#5a7299"},
        {".header.title cget -text", "KOVREL"},
        {".header.sub cget -text", "Choisissez votre transceiver / Choose your transceiver"},
        {".buttons.ok cget -text", "\u2713  Valider"},
        {".buttons.cancel cget -text", "Annuler"},
        {".list.tree cget -show", "tree"},
        {".list.tree cget -selectmode", "browse"},
        {".list.tree cget -yscrollcommand", ".list.scroll set"},
        {".list.scroll cget -command", ".list.tree yview"},
        {"dict get [pack info .header] -pady", "20 10"},
        {"dict get [pack info .list] -expand", "1"},
        {"dict get [pack info .buttons] -pady", "0 15"},
        {"dict get [pack info .buttons.ok] -padx", "5 0"},
        {".list.tree item maker0 -text", "  Elecraft"},
        {".list.tree item maker0 -open", "1"},
        {".list.tree item rig0 -text", "    Elecraft K3"},
    };
    EXPECT_EQ(shown.settings, expected);

    ASSERT_TRUE(shot);
    // Three pixels in from the window's corner, only the background shows.
    EXPECT_EQ(shot->at(shown.window.x + 3, shown.window.y + 3), hex("#0e1520"));
    // The preselected row is painted in the accent colour, other rows in the field colour.
    EXPECT_EQ(shot->dominant(shown.rows[selected]), hex("#00b4d8"));
    EXPECT_EQ(shot->dominant(shown.rows[other]), hex("#141e30"));
    EXPECT_EQ(shot->dominant(inner(shown.ok, 2)), hex("#00b4d8"));
}

TEST(SelectorDialog, WithoutDefaultValiderIsDisabledAndAnnulerGivesNothing) {
    // This lower-case name selects nothing, as the empty info line and the disabled OK button
    // show, unlike "IC-7300" in the close-box test.
    SelectorModel model(std::string("ic-7300"));
    Shown shown;
    std::optional<Screenshot> shot;
    auto result = run_dialog(
        model, {},
        [&shot](const Shown& s) {
            shot = Screenshot::take();
            click(s.cancel.x + s.cancel.w / 2, s.cancel.y + s.cancel.h / 2);
        },
        &shown);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(shown.info, "");
    EXPECT_TRUE(shown.ok_disabled);
    ASSERT_TRUE(shot);
    // A disabled OK button shows the disabled accent colour.
    EXPECT_EQ(shot->dominant(inner(shown.ok, 2)), hex("#2a3a58"));
}

TEST(SelectorDialog, DoubleClickOnAMakerRowStaysOpenAndOnAModelRowReturnsIt) {
    SelectorModel model;
    const std::string maker = model.rows()[5].id;  // "  Icom"
    const std::string rig = row_of(model, "IC-7410");
    Shown shown;
    auto result = run_dialog(
        model, {maker, rig},
        [maker, rig](const Shown& s) {
            const Rect m = s.rows.at(maker), r = s.rows.at(rig);
            // A double-click on a maker row folds it (the tree's own behaviour); a second one
            // unfolds it again, so the model row is back where it was read.
            for (int i = 0; i < 2; ++i) {
                // The 700 ms pause lets the tree finish folding or unfolding before the next
                // double-click.
                double_click(m.x + m.w / 2, m.y + m.h / 2);
                std::this_thread::sleep_for(700ms);
            }
            // A double-click on a model row ends the dialog with that rig.
            double_click(r.x + r.w / 2, r.y + r.h / 2);
        },
        &shown);
    ASSERT_TRUE(shown.rows.contains(maker));
    EXPECT_EQ(result, "IC-7410");
}

TEST(SelectorDialog, CloseBoxAfterASelectionGivesNothing) {
    SelectorModel model("IC-7300");
    // Closing the window through its frame discards the preselected rig. send_close_box returns
    // false when there is no display.
    auto result = run_dialog(model, {}, [](const Shown& s) {
        if (!testing::send_close_box(s.frame)) throw std::runtime_error("no display");
    });
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
}  // namespace kovrel::desktop
