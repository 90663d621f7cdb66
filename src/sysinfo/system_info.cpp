/*
 * Keeps the records of the machine in a deque with a hash index over them, and renders them as
 * XML, JSON and two larger documents. Read clears both containers, lets the parser feed Append,
 * and runs the score exchange last, because that looks up the new records and writes into them.
 * Lookups go through the index, while the group lists walk the deque in reading order. Each
 * rendering fills a member buffer and returns a reference to it, so a caller must copy a text it
 * needs beyond the next call.
 */
#include "sysinfo/system_info.h"

#include <charconv>
#include <functional>
#include <memory>

#include <kvo/values.h>

#include "foundation/error.h"
#include "foundation/log.h"
#include "session/configuration.h"
#include "sysinfo/detection_text.h"
#include "sysinfo/score_exchange.h"
#include "sysinfo/value_id.h"
#include "text_escape.h"

namespace kvo {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
using values::kOs64BitId;
using values::kOsNameId;

// Markup bytes around one record's texts, rounded up, for the buffer reservations.
constexpr std::size_t kXmlBytesPerRecord = 96;
constexpr std::size_t kJsonBytesPerRecord = 80;

// Instance and ResetForTesting share this one pointer. A reset destroys the object, so references
// taken from Instance earlier must not be used afterwards.
std::unique_ptr<SystemInfo>& Slot() {
    static std::unique_ptr<SystemInfo> instance;
    return instance;
}

// An int32 needs at most 11 characters, as in -2147483648, so the 16 bytes always suffice.
void AppendInt(std::string& out, std::int32_t n) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, result.ptr);
}

// The DetectedSystemInfo document around its two snapshot values; the blanks before the
// closing brackets are part of the document its readers know.
constexpr std::string_view kDetectedHead =
    "<DetectedSystemInfo>"
    "<CPUID>0006F7</CPUID>"
    "<CPUPlatformID>1</CPUPlatformID>"
    "<CPUMicrocodeRevision>1A</CPUMicrocodeRevision>"
    "<VideoDeviceRevision>1</VideoDeviceRevision>"
    "<PCHModel>234</PCHModel>"
    "<PCHRevision>2</PCHRevision>"
    "<BoardMfg>Intel</BoardMfg >"
    "<BoardName>DG33TL</BoardName>"
    "<SysBIOSMfg>Intel</SysBIOSMfg>"
    "<SysBIOS>DPP3510J.86A.0293.2007.1002.1519</SysBIOS>"
    "<VBIOS>432</VBIOS>"
    "<OS MajorVersion='123' MinorVersion='123' BuildNumber='123' ServicePackMajor='0' "
    "ServicePackMinor='0' SuiteMask='0' ProductType='0' ";
// Begins with the end tag of the OS element that kDetectedHead opens, so the two only fit together
// with the rest of that start tag between them.
constexpr std::string_view kDetectedTail =
    "</OS>"
    "<MEFirmware></MEFirmware>"
    "<Drivers>"
    "<Driver Type='Video'>5.6.4.3984</Driver>"
    "<Driver Type='INF'>3.4.5.2000</Driver>"
    "</Drivers>"
    "</DetectedSystemInfo >";

}  // namespace

SystemInfo& SystemInfo::Instance() {
    auto& slot = Slot();
    if (!slot) {
        // The constructor is private, which rules out std::make_unique here.
        slot.reset(new SystemInfo());
    }
    return *slot;
}

void SystemInfo::ResetForTesting() {
    Slot().reset();
}

SystemInfo::SystemInfo() = default;
SystemInfo::~SystemInfo() = default;

// Mixes the index into the id's hash, so that instances of one id, such as index 0 and 1, do not
// all share a hash. It must use the same two fields as Key's equality.
std::size_t SystemInfo::KeyHash::operator()(const Key& key) const {
    std::size_t h = std::hash<std::string_view>()(key.id);
    return h ^ (std::hash<std::int32_t>()(key.index) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

void SystemInfo::Read(std::string_view text) {
    auto scope = logging::Scope::Open("kvo::SystemInfo::Read");
    Clear();
    std::size_t pieces = AppendRecords(text);
    KVO_LOG(logging::kTrace) << "Got records:  " << pieces;
    KVO_LOG(logging::kTrace) << "Read: " << records_.size();
    ScoreExchange::Run(*this);
}

// Records already held stay in place. If a new one repeats an (id, index), it is listed in the
// documents, but lookups still find the earlier one.
std::size_t SystemInfo::AppendRecords(std::string_view text) {
    return DetectionText::Parse(text, [this](ValueRecord&& r) { Append(std::move(r)); });
}

void SystemInfo::Clear() {
    // The index goes first, because its keys view ids that the records own. Every record pointer
    // handed out before is dead after this.
    first_.clear();
    records_.clear();
    text_bytes_ = 0;
}

void SystemInfo::Append(ValueRecord&& record) {
    // A deque does not move its elements when it grows at the end, so the pointers and id views in
    // first_ stay valid. A vector would break them, even for short ids stored inside the string
    // object. The key must therefore view the stored record, not the parameter.
    ValueRecord& stored = records_.emplace_back(std::move(record));
    text_bytes_ += stored.id.size() + stored.group.size() + stored.name.size() +
                   stored.score.size() + stored.value.size();
    // try_emplace leaves an existing entry alone, which is what makes the first record win over
    // later duplicates.
    first_.try_emplace(Key{stored.id, stored.index}, &stored);
}

ValueRecord* SystemInfo::FindFirst(std::string_view id, std::int32_t index) {
    auto it = first_.find(Key{id, index});
    return it == first_.end() ? nullptr : it->second;
}

const ValueRecord* SystemInfo::FindFirst(std::string_view id, std::int32_t index) const {
    auto it = first_.find(Key{id, index});
    return it == first_.end() ? nullptr : it->second;
}

bool SystemInfo::Exists(std::string_view id, std::int32_t index) const {
    return FindFirst(id, index) != nullptr;
}

ValueRecord& SystemInfo::Find(std::string_view id, std::int32_t index) {
    ValueRecord* record = FindFirst(id, index);
    if (record == nullptr) {
        KVO_LOG(logging::kErr) << "Value doesn't exist: " << id;
        throw Error("Value doesn't exist.");
    }
    return *record;
}

// Shares value_buffer_ with GetValueById, so a call of either one overwrites the text the other
// returned.
const std::string& SystemInfo::GetValue(const ValueID& value_id) {
    // A name the vocabulary does not know has no id, and no stray record with an empty id may
    // answer for it.
    if (value_id.Id().empty()) {
        value_buffer_.clear();
        return value_buffer_;
    }
    return GetValueById(value_id.Id());
}

const std::string& SystemInfo::GetValueById(std::string_view id) {
    const ValueRecord* record = FindFirst(id, 0);
    value_buffer_.assign(record == nullptr ? std::string_view() : std::string_view(record->value));
    return value_buffer_;
}

// Ten records with 500 bytes of text at 96 bytes each give 500 + 960 + 256 = 1716. The text sum
// dates from Append, before scores are rewritten, and serves only to reserve: the strings still
// grow when they need more.
std::size_t SystemInfo::EstimateSize(std::size_t per_record) const {
    return text_bytes_ + records_.size() * per_record + 256;
}

void SystemInfo::AppendGroups(std::string& out) const {
    out.append("<groups>");
    for (const ValueRecord& r : records_) {
        out.append("<group id='");
        AppendXmlAttribute(out, r.id, '\'');
        out.append("'><index>");
        AppendInt(out, r.index);
        out.append("</index><score>");
        AppendXmlText(out, r.score);
        out.append("</score>");
        // The cid element is left out while empty, whereas WriteJSON writes the field regardless.
        if (!r.cid.empty()) {
            out.append("<cid>");
            AppendXmlText(out, r.cid);
            out.append("</cid>");
        }
        out.append("<value>");
        AppendXmlText(out, r.value);
        out.append("</value></group>");
    }
    out.append("</groups>");
}

const std::string& SystemInfo::WriteXML() {
    xml_buffer_.clear();
    xml_buffer_.reserve(EstimateSize(kXmlBytesPerRecord));
    AppendGroups(xml_buffer_);
    return xml_buffer_;
}

// Strings are in single quotes, and numbers are quoted too, so this is a script literal rather
// than strict JSON. One record gives
// {'group':[{'id':'71060','name':'os.name','index':'0','score':'','cid':'','value':'Arch Linux
// ARM'}]}; an empty snapshot gives {'group':[]}.
const std::string& SystemInfo::WriteJSON() {
    std::string& out = json_buffer_;
    out.clear();
    out.reserve(EstimateSize(kJsonBytesPerRecord));
    out.append("{'group':[");
    bool first = true;
    for (const ValueRecord& r : records_) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out.append("{'id':'");
        AppendScriptString(out, r.id);
        out.append("','name':'");
        AppendScriptString(out, r.group);
        out.push_back('.');
        AppendScriptString(out, r.name);
        out.append("','index':'");
        AppendInt(out, r.index);
        out.append("','score':'");
        AppendScriptString(out, r.score);
        out.append("','cid':'");
        AppendScriptString(out, r.cid);
        out.append("','value':'");
        AppendScriptString(out, r.value);
        out.append("'}");
    }
    out.append("]}");
    return out;
}

const std::string& SystemInfo::WriteSessionXML() {
    Configuration& settings = Configuration::Instance();
    // Both settings are read before anything is written: a missing one leaves no document.
    const std::string session_id = settings.Get("session_id");
    const std::string computer_id = settings.Get("computer_id");
    std::string& out = session_buffer_;
    out.clear();
    out.reserve(EstimateSize(kXmlBytesPerRecord) + session_id.size() + computer_id.size());
    out.append(kDeclaration);
    out.append("<system><session id=\"");
    AppendXmlAttribute(out, session_id, '"');
    out.append("\"></session><profile id=\"");
    AppendXmlAttribute(out, computer_id, '"');
    out.append("\"></profile>");
    AppendGroups(out);
    out.append("</system>");
    return out;
}

// Only two values come from the snapshot, both at index 0: the 64-bit flag and the system name.
// Without the first the attribute reads false; without the second the OS element has no text.
const std::string& SystemInfo::WriteDetectedSystemInfo() {
    std::string& out = detected_buffer_;
    out.clear();
    out.append(kDeclaration);
    out.append(kDetectedHead);
    if (const ValueRecord* is64 = FindFirst(kOs64BitId, 0)) {
        out.append("Is64Bit='");
        AppendXmlAttribute(out, is64->value, '\'');
        out.append("'");
    } else {
        out.append("Is64Bit='false' ");
    }
    // The head stops inside the OS start tag so that Is64Bit can join its attributes; this closes
    // the tag before the name follows as text.
    out.append(">");
    if (const ValueRecord* os = FindFirst(kOsNameId, 0)) {
        AppendXmlText(out, os->value);
    }
    out.append(kDetectedTail);
    return out;
}

}  // namespace kvo
