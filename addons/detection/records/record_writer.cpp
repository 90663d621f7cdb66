#include "records/record_writer.h"

namespace kvo::detection {

namespace {

void AppendField(std::string& out, std::string_view field) {
    for (char c : field) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
}

}  // namespace

std::string RecordWriter::Write(const Facts& facts) {
    std::string out;
    for (const Fact& fact : facts) {
        if (fact.value.empty()) {
            continue;
        }
        AppendField(out, fact.key.id);
        out += '\t';
        AppendField(out, fact.key.group);
        out += '\t';
        AppendField(out, fact.key.name);
        out += '\t';
        out += std::to_string(fact.index);
        out += "\t\t\t";
        AppendField(out, fact.value);
        out += '\t';
        AppendField(out, fact.detail);
        out += '\n';
    }
    return out;
}

}  // namespace kvo::detection
