#include "kovrel/app/launch.hpp"

#include <algorithm>

#include "kovrel/base/catalogue.hpp"

namespace kovrel {

bool has_select_option(std::span<const std::string_view> args) {
    return std::ranges::find(args, std::string_view("--select")) != args.end();
}

const json::Value* configured_rig(const json::Object& cfg) { return cfg.find("rig_name"); }

bool must_select(const json::Value* current_rig, bool select_option) {
    if (select_option) return true;
    return !(current_rig && current_rig->is_string() && is_catalogue_rig(current_rig->as_string()));
}

}  // namespace kovrel
