// kvo detect [--json] [PLUGIN]: loads a detection plug-in (by default libkvo_detection.so in the
// library folder of the installation or build tree), configures it with the --param settings as
// configuration items and prints its records under a header row, one TAB-separated line each with
// the value in the units kvo show uses, or with --json as a JSON array of objects as reported.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "command.h"
#include "dl/libloaderapi.h"
#include "kvo/plugin.h"
#include "loaded_module.h"
#include "value_format.h"

namespace kvo::tool {

namespace {

// The record fields of a detection text line, in their order (sdk/docs/detection_records.md).
constexpr const char* kFields[] = {"id",    "group", "name",  "index",
                                   "score", "aux",   "value", "detail"};

nlohmann::ordered_json RecordJson(const std::string& line) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    std::size_t start = 0;
    for (const char* field : kFields) {
        const std::size_t end = std::min(line.find('\t', start), line.size());
        const std::string text = start <= line.size() ? line.substr(start, end - start) : "";
        const bool number = std::string_view(field) == "index" && !text.empty() &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        record[field] =
            number ? nlohmann::ordered_json(std::stoll(text)) : nlohmann::ordered_json(text);
        start = end + 1;
    }
    return record;
}

void PrintJson(const std::string& text) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            records.push_back(RecordJson(text.substr(start, end - start)));
        }
        start = end + 1;
    }
    std::cout << records.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// A header row naming the fields, then each record with its value in the units kvo show gives it
// (sizes in MB or GB, speeds in MHz or GHz, yes/no for flags).
void PrintText(const std::string& text) {
    std::cout << "ID\tGROUP\tNAME\tINDEX\tSCORE\tAUX\tVALUE\tDETAIL\n";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start) {
            const nlohmann::ordered_json record = RecordJson(text.substr(start, end - start));
            const std::string name =
                record["group"].get<std::string>() + "." + record["name"].get<std::string>();
            const std::string value = record["value"].get<std::string>();
            std::string line;
            for (const auto& [field, cell] : record.items()) {
                const std::string shown =
                    field == "value" && !value.empty()
                        ? display::ValueText(name, value)
                        : (cell.is_string() ? cell.get<std::string>() : cell.dump());
                line += (line.empty() ? "" : "\t") + shown;
            }
            std::cout << line << "\n";
        }
        start = end + 1;
    }
    std::cout << std::flush;
}

int RunDetect(const Arguments& given, const Options& options) {
    Arguments args = given;
    const bool as_json = TakeFlag(args, "--json");
    if (args.size() > 1) {
        throw UsageError("detect takes at most one PLUGIN");
    }
    std::string path = args.empty() ? InstalledPlugin("libkvo_detection.so") : args[0];
    HMODULE module = LoadModule(path);
    auto set_config = Export<KvoSetConfigFunction>(module, "SetConfig");
    auto get_system = Export<KvoGetSystemFunction>(module, "GetSystem");
    if (int code = set_config(PluginConfigDocument(options.params).c_str()); code != 0) {
        throw std::runtime_error("the plug-in refused the configuration (" + std::to_string(code) +
                                 ")");
    }
    const char* text = nullptr;
    if (int code = get_system("", &text); code != 0) {
        throw std::runtime_error("the plug-in failed to detect (" + std::to_string(code) + ")");
    }
    if (as_json) {
        PrintJson(text == nullptr ? "" : text);
    } else {
        PrintText(text == nullptr ? "" : text);
    }
    // The plug-in stays loaded until the process ends, as in the control.
    return 0;
}

const CommandRegistration registration({
    "detect",
    "detect [--json] [PLUGIN]",
    "print what a detection plug-in reports (--param NAME=VALUE become its settings)",
    RunDetect,
});

}  // namespace

}  // namespace kvo::tool
