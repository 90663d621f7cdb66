// Writes what the installation carries from the option table, so every option is in each:
//   kvo_service_conf FILE                  the commented default kvo-service.conf
//   kvo_service_conf --man TEMPLATE FILE   kvo-service(8)'s scdoc source, its line
//                                          "@OPTION_TABLE@" replaced by an entry per option
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "service_options.h"

namespace {

using kvo::service::OptionSpec;
using kvo::service::ServiceOptions;

constexpr std::string_view kPlaceholder = "@OPTION_TABLE@\n";

// scdoc reads * and _ as emphasis.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string ManEntries() {
    std::string text;
    for (const OptionSpec& spec : ServiceOptions::Table()) {
        text += "*--" + std::string(spec.name) + "* _" + std::string(spec.value_name) + "_\n\t" +
                Escaped(ServiceOptions::Described(spec)) + "\n\n";
    }
    return text;
}

bool Write(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "kvo_service_conf: cannot write " << file << "\n";
    }
    return static_cast<bool>(out);
}

int WriteManPage(const std::string& template_file, const std::string& file) {
    std::ifstream in(template_file, std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    const auto at = text.find(kPlaceholder);
    if (!in || at == std::string::npos) {
        std::cerr << "kvo_service_conf: " << template_file << " holds no line "
                  << kPlaceholder.substr(0, kPlaceholder.size() - 1) << "\n";
        return 1;
    }
    text.replace(at, kPlaceholder.size(), ManEntries());
    return Write(file, text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--man") {
        return WriteManPage(argv[2], argv[3]);
    }
    if (argc != 2) {
        std::cerr << "usage: kvo_service_conf FILE | --man TEMPLATE FILE\n";
        return 2;
    }
    return Write(argv[1], ServiceOptions::DefaultFile()) ? 0 : 1;
}
