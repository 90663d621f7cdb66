// records_doc: writes the detection records document from its template and the vocabulary, or
// checks that the checked-in document is what it would write.
//     records_doc TEMPLATE DOCUMENT          writes DOCUMENT
//     records_doc --check TEMPLATE DOCUMENT  exits 1 when DOCUMENT is not current
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "records_document.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!(file << text) || !file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

int Run(int argc, char** argv) {
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (argc != 3 && !check) {
        std::cerr << "usage: records_doc [--check] TEMPLATE DOCUMENT\n";
        return 2;
    }
    const std::string template_path = argv[check ? 2 : 1];
    const std::string document_path = argv[check ? 3 : 2];
    const std::string document = kvo::records_doc::RecordsDocument(ReadFile(template_path));
    if (!check) {
        WriteFile(document_path, document);
        return 0;
    }
    if (ReadFile(document_path) != document) {
        std::cerr << document_path << " is not current: edit " << template_path
                  << " or kvo/values.h, never the document, then run "
                     "cmake --build BUILD --target detection_records_doc\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "records_doc: " << error.what() << "\n";
        return 2;
    }
}
