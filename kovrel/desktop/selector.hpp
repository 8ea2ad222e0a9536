#pragma once

// The rig selector: a toolkit-free model that decides every state of the dialog, and
// `show_rig_selector`, which shows it with the platform's view.

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovrel::desktop {

inline constexpr const char* SELECTOR_TITLE = "Kovrel \u2014 S\u00e9lection du transceiver";
inline constexpr int SELECTOR_WIDTH = 420;
inline constexpr int SELECTOR_HEIGHT = 460;

struct SelectorRow {
    std::string id;      // the tree's row identifier
    std::string parent;  // empty for the top level
    std::string text;
    std::string tag;     // "group" (maker rows) or "rig" (model rows)
    bool open = false;   // maker rows start open
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// Top-left corner of a window of the given size centred on the screen: the floor of half the free
// space, so an odd extra pixel goes to the right or the bottom (and a negative one is floored too).
ScreenPoint centred_origin(int screen_width, int screen_height, int width = SELECTOR_WIDTH,
                           int height = SELECTOR_HEIGHT);

// The dialog's state. The view shows it and forwards the tree's selection to it; the model decides
// the information line, whether "✓  Valider" is enabled, and when the window must close.
class SelectorModel {
public:
    explicit SelectorModel(std::optional<std::string> current_rig = std::nullopt);

    // A new opening: the result is absent again and the default row is chosen anew.
    void open(std::optional<std::string> current_rig);

    const std::vector<SelectorRow>& rows() const { return _rows; }
    const std::map<std::string, std::string>& node_to_rig() const { return _node_to_rig; }
    // The row of the model equal to `current_rig` exactly (case and spaces included), if any.
    const std::optional<std::string>& default_row() const { return _default_row; }

    const std::string& info_text() const { return _info_var; }
    bool ok_enabled() const { return _ok_enabled; }
    // True once the dialog has ended (confirmed or cancelled): the view destroys its window.
    bool finished() const { return _finished; }
    const std::optional<std::string>& selected_rig_name() const { return _selected_rig_name; }

    // The tree's selection changed; `selected_row` is the selected row, absent when none is.
    void on_select(const std::optional<std::string>& selected_row);
    // "✓  Valider" or a double-click: confirms when the selected row is a model row.
    void on_ok(const std::optional<std::string>& selected_row);
    // "Annuler" or the window's close box.
    void cancel();

private:
    std::optional<std::string> model_of(const std::optional<std::string>& row) const;

    std::vector<SelectorRow> _rows;
    std::map<std::string, std::string> _node_to_rig;
    std::optional<std::string> _default_row;
    std::string _info_var;
    bool _ok_enabled = false;
    bool _finished = false;
    std::optional<std::string> _selected_rig_name;
};

// The selector's information line for a model.
std::string selected_info(const std::string& rig);

// The same choice in a terminal, for when no window can be opened: makers and numbered models, the
// configured model as the default that Enter accepts; an empty answer without a default, or the end
// of input, cancels. A number out of range asks again.
std::optional<std::string> choose_rig_in_terminal(const std::optional<std::string>& current_rig, std::istream& in,
                                                  std::ostream& out);

// Shows the dialog on the calling thread until its window is closed and returns the chosen model
// name, or absent when the user made no choice. Without a window but with a terminal on standard
// input, asks there instead. Throws std::runtime_error when neither is possible or the window fails.
std::optional<std::string> show_rig_selector(const std::optional<std::string>& current_rig);

}  // namespace kovrel::desktop
