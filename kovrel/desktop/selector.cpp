/*
 * Builds the rig selector's state and its terminal fallback, independent of any window toolkit.
 * SelectorModel turns RIG_GROUPS into tree rows (maker rows with their model rows below) and maps
 * each model row's id to its model name. Views call open() through the constructor, forward
 * selection, confirm and cancel events, and read back the info line, the OK state, finished() and
 * the chosen name. choose_rig_in_terminal prints the same catalogue with numbers and reads a
 * choice from a stream.
 */
#include "kovrel/desktop/selector.hpp"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "kovrel/base/catalogue.hpp"

namespace kovrel::desktop {
namespace {

// Floors n/2 for either sign, unlike C++ division, which truncates towards zero: 5 gives 2, and -3
// gives -((3 + 1) / 2) = -2, which is floor(-1.5).
int floor_half(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

std::string trim_ascii(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // A string that is empty or only whitespace yields an empty string, which callers read as "no
    // answer".
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

ScreenPoint centred_origin(int screen_width, int screen_height, int width, int height) {
    // Example: a 1921-pixel screen and the 420-pixel window leave 1501 spare pixels, so x is 750
    // and the odd pixel falls to the right.
    return {floor_half(screen_width - width), floor_half(screen_height - height)};
}

std::string selected_info(const std::string& rig) { return fmt::format("Rig s\u00e9lectionn\u00e9 : {}", rig); }

SelectorModel::SelectorModel(std::optional<std::string> current_rig) {
    // Maker and model counters are separate, and the model counter runs across all groups, so
    // model ids are unique: the second group's first model follows the first group's last one.
    int maker_index = 0;
    int model_index = 0;
    for (const auto& group : RIG_GROUPS) {
        const std::string maker_id = fmt::format("maker{}", maker_index++);
        _rows.push_back({maker_id, "", fmt::format("  {}", group.maker), "group", true});
        for (auto model : group.models) {
            const std::string id = fmt::format("rig{}", model_index++);
            _rows.push_back({id, maker_id, fmt::format("    {}", model), "rig", false});
            // Only model rows enter this map. Maker ids are left out, so model_of() returns
            // nothing for them.
            _node_to_rig.emplace(id, std::string(model));
        }
    }
    open(std::move(current_rig));
}

void SelectorModel::open(std::optional<std::string> current_rig) {
    _selected_rig_name.reset();
    _finished = false;
    _default_row.reset();
    // Every entry is compared, so if a name appears twice the default is the id that sorts last as
    // a string ("rig10" sorts before "rig2").
    for (const auto& [row, rig] : _node_to_rig)
        if (current_rig && rig == *current_rig) _default_row = row;
    if (_default_row) {
        _ok_enabled = true;
        _info_var = selected_info(*current_rig);
    } else {
        _ok_enabled = false;
        _info_var.clear();
    }
}

// Returns empty both when there is no selection and when the selected row is a maker row.
std::optional<std::string> SelectorModel::model_of(const std::optional<std::string>& row) const {
    if (!row) return std::nullopt;
    auto it = _node_to_rig.find(*row);
    if (it == _node_to_rig.end()) return std::nullopt;
    return it->second;
}

void SelectorModel::on_select(const std::optional<std::string>& selected_row) {
    if (auto rig = model_of(selected_row)) {
        _info_var = selected_info(*rig);
        _ok_enabled = true;
    } else {
        _info_var.clear();
        _ok_enabled = false;
    }
}

void SelectorModel::on_ok(const std::optional<std::string>& selected_row) {
    if (auto rig = model_of(selected_row)) {
        // A selection that is not a model row leaves both the result and finished unchanged, so
        // the dialog stays open.
        _selected_rig_name = std::move(rig);
        _finished = true;
    }
}

// The result is left as open() reset it, so a cancelled dialog returns no model.
void SelectorModel::cancel() { _finished = true; }

std::optional<std::string> choose_rig_in_terminal(const std::optional<std::string>& current_rig, std::istream& in,
                                                  std::ostream& out) {
    out << SELECTOR_TITLE << "\n\n";
    int number = 0;
    int default_number = 0;
    for (const auto& group : RIG_GROUPS) {
        out << "  " << group.maker << "\n";
        for (auto model : group.models) {
            ++number;
            // Matches exact names only. If the current rig appears twice, the later number is the
            // default.
            if (current_rig && model == *current_rig) default_number = number;
            out << fmt::format("    {:>2}  {}\n", number, model);
        }
    }
    const std::string prompt =
        default_number ? fmt::format("\nNum\u00e9ro du transceiver [Entr\u00e9e : {}] : ", *current_rig)
                       : std::string("\nNum\u00e9ro du transceiver (Entr\u00e9e seule : annuler) : ");
    while (true) {
        out << prompt << std::flush;
        std::string line;
        // End of input, such as Ctrl-D or a closed pipe, cancels. The newline keeps the caller's
        // next output off the prompt line.
        if (!std::getline(in, line)) {
            out << "\n";
            return std::nullopt;
        }
        line = trim_ascii(line);
        if (line.empty()) {
            if (!default_number) return std::nullopt;
            return *current_rig;
        }
        int chosen = 0;
        // At most three plain digits, so stoi cannot overflow or throw. "+5" or "5a" leave chosen
        // at 0 and the prompt repeats, as does "0".
        const bool digits = line.size() <= 3 && line.find_first_not_of("0123456789") == std::string::npos;
        if (digits) chosen = std::stoi(line);
        // Example: "007" becomes 7 and returns all_rigs[6].
        if (chosen >= 1 && chosen <= static_cast<int>(all_rigs.size())) return std::string(all_rigs[chosen - 1]);
        out << fmt::format("Choisissez un num\u00e9ro entre 1 et {}.\n", all_rigs.size());
    }
}

}  // namespace kovrel::desktop
