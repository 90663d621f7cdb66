#include "value_format.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "kvo/values.h"

namespace kvo::display {

namespace {

// Identifiers that leave the machine only hashed (the detection plug-in's identity hasher).
constexpr std::string_view kHashedValues[] = {"networkdevice.mac", "config.ip"};

// Disk sizes are counted in MB like memory, but read better in GB.
constexpr std::string_view kGigabyteGroup = "harddrive";

const values::Value* Find(std::string_view full_name) {
    for (const values::Value& value : values::kAll) {
        if (full_name.size() == value.group.size() + 1 + value.name.size() &&
            full_name.starts_with(value.group) && full_name[value.group.size()] == '.' &&
            full_name.ends_with(value.name)) {
            return &value;
        }
    }
    return nullptr;
}

bool InGigabytes(const values::Value& value) {
    return value.kind == KVO_KIND_SIZE && value.group == kGigabyteGroup;
}

std::string Gigabytes(double megabytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", megabytes / 1024);
    std::string shown = text;
    if (shown.ends_with(".0")) {
        shown.resize(shown.size() - 2);
    }
    return shown + " GB";
}

std::string FlagText(std::string_view value) {
    if (value == "true") {
        return "yes";
    }
    if (value == "false") {
        return "no";
    }
    return std::string(value);
}

}  // namespace

std::optional<double> Number(std::string_view text) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

bool IsHashed(std::string_view full_name) {
    for (std::string_view hashed : kHashedValues) {
        if (hashed == full_name) {
            return true;
        }
    }
    return false;
}

std::string ValueText(std::string_view full_name, std::string_view value) {
    if (value.empty()) {
        return {};
    }
    if (IsHashed(full_name)) {
        return std::string(value) + " (hashed)";
    }
    const values::Value* entry = Find(full_name);
    if (entry == nullptr) {
        return std::string(value);
    }
    if (entry->kind == KVO_KIND_FLAG) {
        return FlagText(value);
    }
    const std::optional<double> number = Number(value);
    if (!number || entry->unit.empty()) {
        return std::string(value);
    }
    if (InGigabytes(*entry)) {
        return Gigabytes(*number);
    }
    return std::string(value) + " " + std::string(entry->unit);
}

nlohmann::json DisplayRules() {
    nlohmann::json rules = nlohmann::json::object();
    for (const values::Value& value : values::kAll) {
        const std::string name = std::string(value.group) + "." + std::string(value.name);
        if (IsHashed(name)) {
            rules[name] = {{"hashed", true}};
        } else if (value.kind == KVO_KIND_FLAG) {
            rules[name] = {{"flag", true}};
        } else if (InGigabytes(value)) {
            rules[name] = {{"unit", "GB"}, {"per", 1024}};
        } else if (!value.unit.empty()) {
            rules[name] = {{"unit", std::string(value.unit)}};
        }
    }
    return rules;
}

}  // namespace kvo::display
