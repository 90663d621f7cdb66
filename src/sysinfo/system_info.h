// The process-wide snapshot of the machine: the records of the latest detection text read, in
// reading order, plus the four documents rendered from it. Each read replaces the records, so
// every document lists the machine once; lookups find the first record with an (id, index)
// through an index kept as records arrive:
//     SystemInfo::Instance().Read(detection_text);
//     const std::string& name = SystemInfo::Instance().GetValue(ValueID("os.name"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sysinfo/value_record.h"

namespace kvo {

class ValueID;

class SystemInfo {
  public:
    static SystemInfo& Instance();
    // Tests only: forgets the process-wide snapshot so the next Instance() starts empty.
    static void ResetForTesting();

    virtual ~SystemInfo();
    SystemInfo(const SystemInfo&) = delete;
    SystemInfo& operator=(const SystemInfo&) = delete;

    // Replaces the records with those of one detection text, then runs the score exchange.
    void Read(std::string_view text);
    // Without replacing or the score exchange: appends the records, returns the number of pieces.
    std::size_t AppendRecords(std::string_view text);

    bool IsEmpty() const { return records_.empty(); }
    std::size_t Count() const { return records_.size(); }
    const std::deque<ValueRecord>& Records() const { return records_; }

    bool Exists(std::string_view id, std::int32_t index) const;
    // The first record with this id and index; raises "Value doesn't exist." when there is none.
    ValueRecord& Find(std::string_view id, std::int32_t index);
    // The first record with this id and index, or null.
    ValueRecord* FindFirst(std::string_view id, std::int32_t index);
    const ValueRecord* FindFirst(std::string_view id, std::int32_t index) const;

    // The value of the first record with the id at index 0, or the empty text (always for a
    // value without an id). The text lives in this operation's buffer until its next call.
    const std::string& GetValue(const ValueID& value_id);
    const std::string& GetValueById(std::string_view id);

    // The documents; each is held in its operation's buffer until that operation's next call.
    const std::string& WriteXML();
    const std::string& WriteJSON();
    const std::string& WriteSessionXML();
    const std::string& WriteDetectedSystemInfo();

  private:
    SystemInfo();

    struct Key {
        std::string_view id;
        std::int32_t index;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    void Append(ValueRecord&& record);
    void Clear();
    void AppendGroups(std::string& out) const;
    // A capacity that holds every record's texts with the markup around them.
    std::size_t EstimateSize(std::size_t per_record) const;

    std::deque<ValueRecord> records_;
    // First record of every (id, index); the key's id views the record's own, unchanging id.
    std::unordered_map<Key, ValueRecord*, KeyHash> first_;
    std::size_t text_bytes_ = 0;

    std::string value_buffer_;
    std::string xml_buffer_;
    std::string json_buffer_;
    std::string session_buffer_;
    std::string detected_buffer_;
};

}  // namespace kvo
